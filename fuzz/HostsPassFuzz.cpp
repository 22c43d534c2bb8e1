// Fuzz target for the tool's update pass over a hosts text, without files: FindMarkedLines, ResolveLines
// with a scripted resolver (and, in a second round, a scripted probe of the candidates' ports), and
// RebuildHostsText.
//
// Input: the text itself. A text with a NUL byte must be refused by the line search, wherever the NUL
// stands; nothing else is done with it. The lines are split here on their own (a line ends at CR LF, LF or a
// lone CR; a UTF-8 byte-order mark that begins the text belongs to no line) and each one is marked or not by
// the marker rule written out here, which must agree with ParseMarkedLine. Then: every unmarked line comes
// back byte for byte with its line end (on a platform with a line end of its own, with that one); every
// marked line gets the address of the first candidate that counts (the script resolves it and, under the
// probe, answers on the port written after it, if any) and keeps its tail, everything
// from its first blank, tab or "#" on, byte for byte; a byte-order mark at the start stays; the recorded
// changes name exactly the marked lines that changed; and a second pass over the result changes nothing.
#include <algorithm>
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/io/Buffer.h"
#include "core/io/LineScanner.h"
#include "fuzz/FuzzCheck.h"
#include "tool/AliasLine.h"
#include "tool/HostsText.h"
#include "tool/LineLookups.h"

namespace {

using nxCore::Array;
using nxCore::Buffer;
using nxCore::String;
using nxCore::TextFileLineEnd;
using nxFuzz::Require;

constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";

uint32_t HashOf(const char* name) {
    uint32_t hash = 2166136261u; // FNV-1a
    for (; *name; ++name)
        hash = (hash ^ static_cast<unsigned char>(*name)) * 16777619u;
    return hash;
}

// The script: a name whose hash leaves 0 or 3 when divided by 6 does not exist, one that leaves 1 gets no
// answer; any other resolves to the four bytes of its hash. No name is ever sent to a resolver.
Resolution ScriptFor(const char* name, uint8_t bytes[4]) {
    const uint32_t hash = HashOf(name);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(hash >> (8 * i));
    switch (hash % 6) {
    case 0:
    case 3:
        return Resolution::NoSuchName;
    case 1:
        return Resolution::NoAnswer;
    default:
        return Resolution::Found;
    }
}

// ResolveHost's contract as the pass relies on it: 127.0.0.1 in the address unless found.
Resolution ScriptedResolve(const char* name, SocketAddress& address) {
    uint8_t bytes[4];
    const Resolution outcome = ScriptFor(name, bytes);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(&address.Address, outcome == Resolution::Found ? bytes : loopback, 4);
    return outcome;
}

// The IPv6 side of the script: the same outcomes, and sixteen bytes spun out of the name's hash.
Resolution ScriptFor6(const char* name, IPv6Address& address) {
    uint8_t bytes[4];
    const Resolution outcome = ScriptFor(name, bytes);
    uint32_t hash = HashOf(name);
    for (uint8_t& byte : address.Bytes) {
        hash = hash * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(hash >> 16);
    }
    return outcome;
}

Resolution ScriptedResolve6(const char* name, IPv6Address& address) {
    IPv6Address found;
    const Resolution outcome = ScriptFor6(name, found);
    std::memset(&address, 0, sizeof address);
    address.Bytes[15] = 1;
    if (outcome == Resolution::Found)
        address = found;
    return outcome;
}

// The probe's script: a port answers, refuses or stays silent by the hash of the address and the port.
ProbeOutcome ProbeScriptFor(const uint8_t* bytes, size_t count, uint16_t port) {
    uint32_t hash = 2166136261u ^ port;
    for (size_t i = 0; i < count; ++i)
        hash = (hash ^ bytes[i]) * 16777619u;
    switch (hash % 4) {
    case 1:
        return ProbeOutcome::Refused;
    case 2:
        return ProbeOutcome::TimedOut;
    default:
        return ProbeOutcome::Answered;
    }
}

constexpr int ProbeMilliseconds = 250;

ProbeOutcome ScriptedProbe(const LineLookup& found, uint16_t port, int milliseconds) {
    Require(milliseconds == ProbeMilliseconds, "a probe gets the limit of the rule");
    if (found.IPv6)
        return ProbeScriptFor(found.Address6.Bytes, sizeof found.Address6.Bytes, port);
    uint8_t bytes[4];
    std::memcpy(bytes, &found.Address.Address, 4);
    return ProbeScriptFor(bytes, 4, port);
}

// The port rule: text after the one ":" of a name, or after the "]" of a bracketed literal, is a port
// when it is one to five digits of a value from 1 to 65535, and no port otherwise; a bare IPv6 literal
// (two or more ":") has none.
enum class ModelPort { None, Given, Invalid };
ModelPort PortOfText(const std::string& candidate, uint16_t& port) {
    size_t colon = std::string::npos;
    if (!candidate.empty() && candidate[0] == '[') {
        const size_t close = candidate.find(']');
        if (close != std::string::npos && close + 1 < candidate.size() && candidate[close + 1] == ':')
            colon = close + 1;
    } else if (std::count(candidate.begin(), candidate.end(), ':') == 1) {
        colon = candidate.find(':');
    }
    if (colon == std::string::npos)
        return ModelPort::None;
    const std::string digits = candidate.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return ModelPort::Invalid;
    const unsigned long value = std::stoul(digits);
    if (value == 0 || value > 65535)
        return ModelPort::Invalid;
    port = static_cast<uint16_t>(value);
    return ModelPort::Given;
}

std::string DottedText(const uint8_t bytes[4]) {
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

// The family rule: the address field, up to a "%" that begins a zone index, is IPv6 when the system's
// inet_pton reads it.
bool IsIPv6FieldText(const std::string& field, std::string& zone) {
    const size_t percent = field.find('%');
    const std::string address = field.substr(0, percent);
    in6_addr parsed;
    if (address.empty() || inet_pton(AF_INET6, address.c_str(), &parsed) != 1)
        return false;
    zone = percent == std::string::npos ? "" : field.substr(percent + 1);
    return true;
}

// The canonical text as the system's inet_ntop writes it, which is RFC 5952's for every address the script
// gives (it differs only for the old IPv4-compatible ::a.b.c.d, which needs 96 zero bits).
std::string CanonicalText(const IPv6Address& address) {
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, address.Bytes, text, sizeof text) ? text : "";
}

// The marker rule: a "#", the marker somewhere from it on, and a first character other than blank or tab
// that is not "#".
bool IsMarked(const std::string& line) {
    const size_t hash = line.find('#');
    if (hash == std::string::npos || line.find(AliasMarker, hash) == std::string::npos)
        return false;
    return line[line.find_first_not_of(" \t")] != '#';
}

// One line of the text as this target splits it.
struct ModelLine {
    size_t Start = 0; // its first byte, after a byte-order mark that begins the text
    size_t End = 0;   // where its line end begins
    size_t Next = 0;  // where the next line begins
    std::string Text;
    bool Marked = false;
    size_t TailStart = 0;  // marked lines: the first blank, tab or "#"
    std::string Field;     // marked lines: the address the script gives
    std::string Candidate; // marked lines: the candidate that gave it, if one did
    bool HadCandidates = false;
    std::string Unanswered; // marked lines: the candidates that got no answer, joined by ", "
    bool Kept = false;      // marked lines: none counted and some got no answer, so the line stays
    std::vector<std::pair<std::string, ProbeOutcome>> Probes; // marked lines: each candidate probed, in order
    int Number = 0;                                           // from 1
};

// The address a marked line gets: its first candidate that counts, 127.0.0.1 when none does and none got
// no answer, its own when none does and some got no answer, 0.0.0.0 when it has none; on an IPv6 line the
// IPv6 forms of those (::1, ::), followed by the field's zone index when it has one. Without the probe a
// candidate counts when it resolves; under it, one written with a port also has to answer on it, and one
// whose port is no port never counts and is not looked up.
void LookUp(const MarkedLine& parsed, bool probing, ModelLine& line) {
    std::string zone;
    const bool ipv6 = IsIPv6FieldText(line.Text.substr(0, line.TailStart), zone);
    Require(parsed.IPv6 == ipv6, "the address field tells the line's family");
    const std::string zoneText = ipv6 && !zone.empty() ? "%" + zone : "";
    line.HadCandidates = parsed.Candidates.GetSize() > 0;
    if (ipv6)
        line.Field = (line.HadCandidates ? "::1" : "::") + zoneText;
    else
        line.Field = line.HadCandidates ? "127.0.0.1" : "0.0.0.0";
    for (const String& candidate : parsed.Candidates) {
        uint16_t port = 0;
        const ModelPort hasPort = probing ? PortOfText(candidate.GetString(), port) : ModelPort::None;
        if (hasPort == ModelPort::Invalid) {
            line.Probes.emplace_back(candidate.GetString(), ProbeOutcome::NoPort);
            continue;
        }
        uint8_t bytes[4];
        IPv6Address bytes6;
        const Resolution outcome =
            ipv6 ? ScriptFor6(candidate.GetString(), bytes6) : ScriptFor(candidate.GetString(), bytes);
        if (outcome == Resolution::Found && hasPort == ModelPort::Given) {
            const ProbeOutcome probe = ipv6 ? ProbeScriptFor(bytes6.Bytes, sizeof bytes6.Bytes, port)
                                            : ProbeScriptFor(bytes, 4, port);
            line.Probes.emplace_back(candidate.GetString(), probe);
            if (probe != ProbeOutcome::Answered)
                continue;
        }
        if (outcome == Resolution::Found) {
            line.Field = ipv6 ? CanonicalText(bytes6) + zoneText : DottedText(bytes);
            line.Candidate = candidate.GetString();
            return;
        }
        if (outcome == Resolution::NoAnswer)
            line.Unanswered += (line.Unanswered.empty() ? "" : ", ") + std::string(candidate.GetString());
    }
    line.Kept = !line.Unanswered.empty();
    if (line.Kept)
        line.Field = line.Text.substr(0, line.TailStart);
}

std::vector<ModelLine> SplitText(const std::string& text, size_t mark, bool probing) {
    std::vector<ModelLine> lines;
    for (size_t start = 0; start < text.size();) {
        ModelLine line;
        line.Start = start == 0 ? mark : start;
        line.End = text.find_first_of("\r\n", line.Start);
        if (line.End == std::string::npos)
            line.End = text.size();
        const bool crLf = text.compare(line.End, 2, "\r\n") == 0;
        line.Next = line.End == text.size() ? line.End : line.End + (crLf ? 2 : 1);
        line.Text = text.substr(line.Start, line.End - line.Start);
        line.Number = static_cast<int>(lines.size()) + 1;
        line.Marked = IsMarked(line.Text);
        MarkedLine parsed;
        Require(ParseMarkedLine(String(line.Text.c_str()), parsed) == line.Marked,
                "ParseMarkedLine follows the marker rule");
        if (line.Marked) {
            line.TailStart = line.Text.find_first_of(" \t#");
            Require(parsed.TailStart == static_cast<int>(line.TailStart),
                    "the address field ends at the first blank, tab or #");
            LookUp(parsed, probing, line);
        }
        start = line.Next;
        lines.push_back(line);
    }
    return lines;
}

bool Changes(const ModelLine& line) {
    return line.Marked && line.Field + line.Text.substr(line.TailStart) != line.Text;
}

std::string BytesOf(const Buffer& buffer) {
    std::string bytes(static_cast<size_t>(buffer.GetLength()), '\0');
    Require(buffer.Read(0, bytes.data(), buffer.GetLength()) == buffer.GetLength(), "a buffer reads back");
    return bytes;
}

void Fill(Buffer& buffer, const std::string& bytes) {
    Require(buffer.Append(bytes.data(), static_cast<int>(bytes.size())), "a buffer takes the text");
}

// One pass over a text as the tool runs it, lookups one line after the other, with the probe or without.
struct Pass {
    Array<HostsLine> Lines;
    Buffer Rebuilt;
    bool Differs = false;
    TextChanges Changes;
};

void Run(const Buffer& text, bool probing, Pass& pass) {
    Require(FindMarkedLines(text, pass.Lines) == TextScan::Found, "FindMarkedLines succeeds");
    const ProbeRule probe = probing ? ProbeRule{ScriptedProbe, ProbeMilliseconds} : ProbeRule{};
    ResolveLines(pass.Lines, ScriptedResolve, 1, ScriptedResolve6, probe);
    Require(RebuildHostsText(text, pass.Lines, pass.Rebuilt, pass.Differs, pass.Changes),
            "RebuildHostsText succeeds");
    Require(pass.Differs || pass.Rebuilt.GetLength() == 0, "a text that needs no change is not copied");
}

void CheckFoundLines(const Array<HostsLine>& found, const std::vector<ModelLine>& lines, size_t length) {
    int index = 0;
    for (const ModelLine& line : lines) {
        if (!line.Marked)
            continue;
        Require(index < found.GetSize(), "FindMarkedLines finds every marked line");
        const HostsLine& hostsLine = found.GetAt(index++);
        Require(hostsLine.Start == static_cast<int>(line.Start) &&
                    hostsLine.End == static_cast<int>(line.End),
                "a marked line is found where it lies");
        Require(line.End == length ? hostsLine.Next >= static_cast<int>(length)
                                   : hostsLine.Next == static_cast<int>(line.Next),
                "a marked line knows where the next line begins");
        Require(line.Text == hostsLine.Text.GetString(), "a marked line's text is its bytes");
    }
    Require(index == found.GetSize(), "FindMarkedLines finds only marked lines");
}

// Walks the result line by line against the lines of the loaded text.
void CheckResult(const std::string& text, const std::string& result, const std::vector<ModelLine>& lines,
                 size_t mark) {
    Require(result.compare(0, mark, ByteOrderMark, mark) == 0, "a byte-order mark at the start stays");
    size_t position = mark;
    for (const ModelLine& line : lines) {
        const std::string lineEnd =
            TextFileLineEnd ? std::string(TextFileLineEnd) : text.substr(line.End, line.Next - line.End);
        if (!line.Marked) {
            const std::string whole = line.Text + lineEnd;
            Require(result.compare(position, whole.size(), whole) == 0,
                    "an unmarked line comes back byte for byte with its line end");
            position += whole.size();
            continue;
        }
        Require(result.compare(position, line.Field.size(), line.Field) == 0,
                "a marked line gets the address of its first candidate that counts, or keeps its own");
        position += line.Field.size();
        const std::string tail = line.Text.substr(line.TailStart) + lineEnd;
        Require(result.compare(position, tail.size(), tail) == 0,
                "a marked line keeps its tail byte for byte with its line end");
        position += tail.size();
    }
    Require(position == result.size(), "nothing follows the last line");
}

bool SameProbes(const ModelLine& line, const Array<ProbeNote>& probes) {
    if (probes.GetSize() != static_cast<int>(line.Probes.size()))
        return false;
    for (int i = 0; i < probes.GetSize(); ++i) {
        const ProbeNote& probe = probes.GetAt(i);
        if (line.Probes[i].first != probe.Candidate.GetString() || line.Probes[i].second != probe.Outcome ||
            probe.Milliseconds != ProbeMilliseconds)
            return false;
    }
    return true;
}

void CheckChanges(const Buffer& loaded, TextChanges& changes, const std::vector<ModelLine>& lines) {
    NumberChangedLines(loaded, changes);
    int index = 0;
    bool otherLineEnds = false;
    for (const ModelLine& line : lines) {
        otherLineEnds = otherLineEnds || line.Next - line.End != 2;
        if (!Changes(line))
            continue;
        Require(index < changes.Lines.GetSize(), "every changed marked line is recorded");
        const LineChange& change = changes.Lines.GetAt(index++);
        Require(change.Start == static_cast<int>(line.Start) && change.Number == line.Number,
                "a change names its line");
        Require(line.Text.substr(0, line.TailStart) == change.OldField.GetString(),
                "a change records the old address field");
        Require(line.Field == change.NewAddress.GetString(), "a change records the new address");
        Require(line.Candidate == change.Candidate.GetString() && line.HadCandidates == change.HadCandidates,
                "a change records the candidate that gave the address");
        Require(SameProbes(line, change.Probes), "a change records its candidates' probes in order");
    }
    Require(index == changes.Lines.GetSize(), "only changed marked lines are recorded");
    index = 0;
    for (const ModelLine& line : lines) {
        if (!line.Marked || !line.Kept)
            continue;
        Require(index < changes.Kept.GetSize(), "every kept marked line is recorded");
        const KeptLine& kept = changes.Kept.GetAt(index++);
        Require(kept.Start == static_cast<int>(line.Start) && kept.Number == line.Number,
                "a kept line names its line");
        Require(line.Field == kept.Field.GetString() && line.Unanswered == kept.Unanswered.GetString(),
                "a kept line records its field and the candidates that got no answer");
        Require(SameProbes(line, kept.Probes), "a kept line records its candidates' probes in order");
    }
    Require(index == changes.Kept.GetSize(), "only kept marked lines are recorded");
    Require(changes.LineEnds == (TextFileLineEnd != nullptr && otherLineEnds),
            "line ends change only where the platform gives every line its own");
}

// The pass over the text, checked against the model, and a second pass over its result.
void CheckPasses(const std::string& text, size_t mark, bool probing) {
    const std::vector<ModelLine> lines = SplitText(text, mark, probing);
    Buffer loaded;
    Fill(loaded, text);
    Pass first;
    Run(loaded, probing, first);
    CheckFoundLines(first.Lines, lines, text.size());
    const std::string result = first.Differs ? BytesOf(first.Rebuilt) : text;
    Require(first.Differs == (result != text), "the pass tells whether the text changed");
    CheckResult(text, result, lines, mark);
    CheckChanges(loaded, first.Changes, lines);

    Buffer rebuilt;
    Fill(rebuilt, result);
    Pass second;
    Run(rebuilt, probing, second);
    Require(!second.Differs && second.Changes.Lines.GetSize() == 0, "a second pass changes nothing");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) {
        Buffer holdsNul;
        Fill(holdsNul, text);
        Array<HostsLine> found;
        Require(FindMarkedLines(holdsNul, found) == TextScan::HoldsNul, "a text with a NUL byte is refused");
        return 0;
    }
    const size_t mark = text.compare(0, 3, ByteOrderMark) == 0 ? 3 : 0;
    for (const bool probing : {false, true})
        CheckPasses(text, mark, probing);
    return 0;
}
