// What saves leave and how a later run tells it apart: the names of a save's own files with the digest
// that copies carry, the stage names, and the tidying of what killed or failed saves left, which removes
// what no one needs and keeps, and names, every copy that may hold the only remaining version of the file.
#include <cstdio>
#include <cstring>

#include "core/platform/ReplaceFile.h"
#include "core/platform/detail/ReplaceFileSteps.h"

namespace nxCore::Platform {

namespace detail {

namespace {

/// The suffixes of our files: the temporary file, the recovery copy and the copy while it is written, and
/// ReplaceFileA's backup.
const char* const OwnFileSuffixes[] = {".tmp", ".orig", ".part", ".bak"};

/// Looks at a missing target takes before it counts as gone, and the pause before each further look.
constexpr int MissingTargetLooks = 4;
constexpr int MissingTargetPauseMilliseconds = 10;
/// Bytes read at a time when a copy is compared with the file.
constexpr int64_t CompareChunkSize = 64 * 1024;

bool IsLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A number of 1 to 16 lower-case hex digits.
bool ParseHex(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 16)
        return false;
    value = 0;
    for (char c : text) {
        if (!IsLowerHex(c))
            return false;
        value = value << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return true;
}

bool EndsWith(const std::string& text, const char* end) {
    const size_t size = std::strlen(end);
    return text.size() >= size && text.compare(text.size() - size, size, end) == 0;
}

// "<id>-<started>" in lower-case hex, the id not 0.
bool ParseProcessTag(const std::string& text, ProcessTag& process) {
    const size_t dash = text.find('-');
    return dash != std::string::npos && ParseHex(text.substr(0, dash), process.Id) &&
           ParseHex(text.substr(dash + 1), process.Started) && process.Id != 0;
}

// Exactly 16 lower-case hex digits ending at `end` in `name`, preceded by a dot after `from`.
bool HexFieldBefore(const std::string& name, size_t end, size_t from, uint64_t& value) {
    if (end < from + 17 || name[end - 17] != '.')
        return false;
    for (size_t i = end - 16; i < end; ++i)
        if (!IsLowerHex(name[i]))
            return false;
    return ParseHex(name.substr(end - 16, 16), value);
}

bool IsCopySuffix(const std::string& suffix) {
    return suffix != ".tmp";
}

uint64_t Rotate(uint64_t value, int bits) {
    return value << bits | value >> (64 - bits);
}

uint64_t Load64(const unsigned char* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

constexpr uint64_t MixA = 0x9e3779b185ebca87u;
constexpr uint64_t MixB = 0xc2b2ae3d27d4eb4fu;

uint64_t MixLane(uint64_t lane, uint64_t word) {
    return Rotate(lane + word * MixB, 31) * MixA;
}

bool SameProcess(const ProcessTag& a, const ProcessTag& b) {
    return a.Id == b.Id && a.Started == b.Started;
}

// --- Comparing the file with a copy -------------------------------------------------------------------

/// What a look at the target beside a copy found.
struct TargetLook {
    bool Readable = false;
    bool HoldsCopy = false; ///< exactly the copy's bytes
    uint64_t Digest = 0;    ///< of what it holds
};

// Reads both files in pieces: whether they hold the same bytes, and the target's digest.
TargetLook CompareTargetWith(const SaveHandle& target, const SaveHandle& copy) {
    TargetLook look;
    std::vector<char> ours(static_cast<size_t>(CompareChunkSize)),
        theirs(static_cast<size_t>(CompareChunkSize));
    ContentDigest digest;
    bool same = true;
    for (int64_t offset = 0;;) {
        const int64_t got = ReadAt(target, offset, ours.data(), CompareChunkSize);
        if (got < 0)
            return look;
        int64_t have = 0;
        while (same && have < got) {
            const int64_t more = ReadAt(copy, offset + have, theirs.data() + have, got - have);
            if (more < 0)
                return look;
            if (more == 0)
                same = false;
            have += more;
        }
        same = same && std::memcmp(ours.data(), theirs.data(), static_cast<size_t>(got)) == 0;
        if (got == 0) {
            char extra = 0;
            same = same && ReadAt(copy, offset, &extra, 1) == 0;
            break;
        }
        digest.Add(ours.data(), static_cast<size_t>(got));
        offset += got;
    }
    look.Readable = true;
    look.HoldsCopy = same;
    look.Digest = digest.Finish();
    return look;
}

// Whether a target that was missing at the first look is still missing at the last: another save's
// ReplaceFileA empties the name for an instant between moving the old file to its backup name and the new
// file to the name.
bool StaysMissing(const char* path) {
    for (int look = 1; look < MissingTargetLooks; ++look) {
        Pause(MissingTargetPauseMilliseconds);
        Target again;
        if (!ResolveTarget(path, again, NewNameProbe::Skip).IsDone() || again.Exists)
            return false;
    }
    return true;
}

/// A file of ours that TidyLeftovers found, and where.
struct FoundFile {
    OwnFile File;
    OwnFileFolder Folder;

    OwnName Name() const { return {Folder, File.Name}; }
};

std::vector<FoundFile> FindOwnFiles(const Target& target) {
    std::vector<FoundFile> found;
    for (OwnFileFolder folder : {OwnFileFolder::Beside, OwnFileFolder::Temporary}) {
        OwnFilePlace place;
        std::vector<std::string> names;
        // The temporary folder's own listing may be long; only the folder of ours in it is looked into, and
        // when there is none, that costs one open.
        if ((folder == OwnFileFolder::Temporary && !OpenCopyFolder(target, CopyFolderUse::Find)) ||
            !PlaceOf(target, folder, place) || !ListOwnFolder(target, folder, names))
            continue;
        for (const std::string& name : names) {
            OwnFile file;
            if (ParseOwnFileName(name, place.Lead, OwnFileBase(target, folder), place.Limit, file) &&
                MayBeOwnFile(target, {folder, name}))
                found.push_back({file, folder});
        }
    }
    return found;
}

// A temporary file that a save left beside its backup holds the new content whole: the replacement had
// begun, which it does only with a finished temporary file.
bool LeftWithBackup(const FoundFile& temp, const std::vector<FoundFile>& found) {
    for (const FoundFile& other : found)
        if (other.Folder == OwnFileFolder::Beside && other.File.Suffix == ".bak" &&
            SameProcess(other.File.Process, temp.File.Process))
            return true;
    return false;
}

/// What to do with a copy: keep it and say what the file holds beside it; remove it, as the file holds
/// exactly its bytes again; or leave it alone, when it cannot be read (a copy that is only a name, on
/// Windows one deleted while another program holds it open, goes by itself).
struct CopyVerdict {
    enum class Action { Keep, Remove, Leave };
    Action Do = Action::Leave;
    KeptCopy Copy;
};

CopyVerdict JudgeCopy(const char* path, const Target& target, const FoundFile& found) {
    CopyVerdict verdict;
    verdict.Copy.Path = FullPathOf(target, found.Name());
    verdict.Copy.HoldsNewContent = found.File.Suffix == ".tmp";
    SaveHandle copy;
    if (!OpenOwnFileToRead(target, found.Name(), copy))
        return verdict;
    verdict.Do = CopyVerdict::Action::Keep;
    if (!target.Exists) {
        verdict.Copy.File = StaysMissing(path) ? FileBesideCopy::Missing : FileBesideCopy::Unknown;
        return verdict;
    }
    SaveHandle file;
    if (!OpenTargetToRead(target, file))
        return verdict;
    const TargetLook look = CompareTargetWith(file, copy);
    if (look.Readable && look.HoldsCopy)
        verdict.Do = CopyVerdict::Action::Remove;
    else if (look.Readable && found.File.HasDigest && look.Digest == found.File.Digest)
        verdict.Copy.File = FileBesideCopy::HoldsNewContent;
    return verdict;
}

} // namespace

void ContentDigest::Add(const void* data, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    Size += size;
    while (size > 0) {
        const size_t take = size < sizeof Tail - TailSize ? size : sizeof Tail - TailSize;
        // Whole blocks go straight from the data; only the ends pass through the tail.
        if (TailSize == 0 && take == sizeof Tail) {
            for (int lane = 0; lane < 4; ++lane)
                Lanes[lane] = MixLane(Lanes[lane], Load64(bytes + 8 * lane));
        } else {
            std::memcpy(Tail + TailSize, bytes, take);
            TailSize += take;
            if (TailSize < sizeof Tail)
                return;
            for (int lane = 0; lane < 4; ++lane)
                Lanes[lane] = MixLane(Lanes[lane], Load64(Tail + 8 * lane));
            TailSize = 0;
        }
        bytes += take;
        size -= take;
    }
}

uint64_t ContentDigest::Finish() const {
    uint64_t hash = Rotate(Lanes[0], 1) + Rotate(Lanes[1], 7) + Rotate(Lanes[2], 12) + Rotate(Lanes[3], 18);
    hash ^= Size * MixA;
    for (size_t i = 0; i < TailSize; ++i)
        hash = Rotate(hash ^ (Tail[i] * MixB), 11) * MixA;
    hash ^= hash >> 33;
    hash *= MixB;
    hash ^= hash >> 29;
    return hash;
}

std::string OwnFileBase(const Target& target, OwnFileFolder folder) {
    if (folder == OwnFileFolder::Beside)
        return target.Base;
    ContentDigest digest;
    digest.Add(target.Path.data(), target.Path.size());
    char tag[18];
    std::snprintf(tag, sizeof tag, "-%016llx", static_cast<unsigned long long>(digest.Finish()));
    return target.Base + tag;
}

std::string OwnFileName(const std::string& lead, const std::string& base, const ProcessTag& process,
                        const char* suffix, const unsigned char (&random)[8], size_t limit,
                        const uint64_t* digest) {
    char tag[2 * 16 + 3];
    std::snprintf(tag, sizeof tag, ".%llx-%llx.", static_cast<unsigned long long>(process.Id),
                  static_cast<unsigned long long>(process.Started));
    char hex[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    char record[18] = "";
    if (digest)
        std::snprintf(record, sizeof record, ".%016llx", static_cast<unsigned long long>(*digest));
    const size_t fixed = lead.size() + std::strlen(tag) + 16 + std::strlen(record) + std::strlen(suffix);
    const size_t room = fixed < limit ? limit - fixed : 1;
    return lead + base.substr(0, room) + tag + hex + record + suffix;
}

bool ParseOwnFileName(const std::string& name, const std::string& lead, const std::string& base, size_t limit,
                      OwnFile& found) {
    const char* suffix = nullptr;
    for (const char* candidate : OwnFileSuffixes)
        if (EndsWith(name, candidate))
            suffix = candidate;
    if (!suffix || name.compare(0, lead.size(), lead) != 0)
        return false;
    // From the right: the digest of a copy (when it carries one), the random part, the process tag, and
    // what is left is the base part.
    size_t end = name.size() - std::strlen(suffix);
    uint64_t field = 0, random = 0;
    bool hasDigest = false;
    if (!HexFieldBefore(name, end, lead.size(), field))
        return false;
    if (IsCopySuffix(suffix) && HexFieldBefore(name, end - 17, lead.size(), random)) {
        hasDigest = true;
        end -= 17;
    }
    const size_t tagEnd = end - 17;
    if (tagEnd <= lead.size())
        return false;
    const size_t tagDot = name.rfind('.', tagEnd - 1);
    if (tagDot == std::string::npos || tagDot <= lead.size())
        return false;
    ProcessTag process;
    if (!ParseProcessTag(name.substr(tagDot + 1, tagEnd - tagDot - 1), process))
        return false;
    // A base part shorter than the base is ours only when it was shortened to fit the limit.
    const std::string part = name.substr(lead.size(), tagDot - lead.size());
    const bool shortened =
        part.size() < base.size() && base.compare(0, part.size(), part) == 0 && name.size() >= limit;
    if (part != base && !shortened)
        return false;
    found.Name = name;
    found.Suffix = suffix;
    found.Process = process;
    found.HasDigest = hasDigest;
    found.Digest = hasDigest ? field : 0;
    return true;
}

} // namespace detail

const char* SaveStageName(SaveStage stage) {
    const auto index = static_cast<size_t>(stage);
    return index < std::size(SaveStageNames) ? SaveStageNames[index].Name : "unknown";
}

Leftovers TidyLeftovers(const char* path, Tidying tidying) {
    Leftovers found;
    detail::Target target;
    if (!path || !*path || !detail::ResolveTarget(path, target, detail::NewNameProbe::Skip).IsDone())
        return found;
    const bool remove = tidying == Tidying::Remove;
    const detail::ProcessTag self = detail::OwnProcess();
    const std::vector<detail::FoundFile> files = detail::FindOwnFiles(target);
    for (const detail::FoundFile& file : files) {
        // This process's own files are left only by a Damaged save or a removal that failed.
        const bool ours = detail::SameProcess(file.File.Process, self);
        if (!ours && !detail::ProcessEnded(file.File.Process))
            continue;
        const bool copy = file.File.Suffix == std::string(".orig") ||
                          file.File.Suffix == std::string(".bak") ||
                          (file.File.Suffix == std::string(".tmp") && detail::LeftWithBackup(file, files));
        // What is not a copy is a temporary file or a copy that was never finished: the file still held the
        // content it was a copy of.
        if (!copy) {
            if (remove && !ours && detail::DeleteOwnFile(target, file.Name()))
                ++found.Removed;
            continue;
        }
        const detail::CopyVerdict verdict = detail::JudgeCopy(path, target, file);
        if (verdict.Do == detail::CopyVerdict::Action::Keep)
            found.Copies.push_back(verdict.Copy);
        else if (verdict.Do == detail::CopyVerdict::Action::Remove && remove &&
                 detail::DeleteOwnFile(target, file.Name()))
            ++found.Removed;
    }
    return found;
}

} // namespace nxCore::Platform
