// Model-based fuzz target for String and Array<String>: random operation sequences applied to four String
// slots and an array of Strings, and to std::string / std::vector<std::string> models of them.
//
// Input: a sequence of operations, each an operation byte followed by its operands (slots, positions,
// counts, characters and texts). A text operand is C text: it ends at its first NUL, as the String calls
// read it. After every operation every String, slots and array elements alike, must hold exactly its model
// (NUL bytes inside its length included) and keep the block invariants: a terminator after the text, the
// text within a capacity of the form 16k + 4, a length cache that is uncounted or exact, and a reference
// count equal to the number of Strings that hold the block. Copies share their block; a write through
// one of them shows in no other, which the models see, since they never share.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/text/Array.h"
#include "core/text/String.h"
#include "fuzz/FuzzCheck.h"

namespace {

using nxCore::Array;
using nxCore::String;
using nxFuzz::Require;

constexpr int Slots = 4;
// Longer texts are not built: a few self-appends would otherwise double a text past any useful size.
constexpr size_t LongestModel = 1 << 12;
// The largest request GetBuffer grants (String.h).
constexpr long long LargestRequest = 2147483636;

// The operands of the operations, read from the input; zeros once it is used up.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : Data(data), Size(size) {}

    bool More() const { return Position < Size; }
    uint8_t Byte() { return Position < Size ? Data[Position++] : 0; }
    int Slot() { return Byte() % Slots; }

    /// A value from `low` to `high`.
    long long Within(long long low, long long high) {
        const unsigned value = static_cast<unsigned>(Byte()) << 8 | Byte();
        return low + static_cast<long long>(value % static_cast<unsigned long long>(high - low + 1));
    }

    /// A value from `low` to `high`, and now and then one of the extremes of an int.
    long long Between(long long low, long long high) {
        static constexpr int Extremes[] = {INT_MIN, INT_MIN + 1, -1, INT_MAX - 1, INT_MAX};
        const uint8_t pick = Byte();
        return pick >= 256 - std::size(Extremes) ? Extremes[pick - (256 - std::size(Extremes))]
                                                 : Within(low, high);
    }

    /// Up to 31 bytes, NUL bytes included.
    std::string Bytes() {
        const size_t length = Byte() % 32;
        std::string bytes;
        while (bytes.size() < length && More())
            bytes += static_cast<char>(Byte());
        return bytes;
    }

private:
    const uint8_t* Data;
    size_t Size;
    size_t Position = 0;
};

// What a String call reads of a text: the bytes before its first NUL.
std::string CText(const std::string& bytes) {
    return bytes.substr(0, bytes.find('\0'));
}

// The model of a write that leaves the length uncounted: the next count stops at the first NUL.
void Recount(std::string& model) {
    model = CText(model);
}

int Position(size_t found) {
    return found == std::string::npos ? -1 : static_cast<int>(found);
}

int Sign(int value) {
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

// Compare's order: the shorter text is smaller whatever the other's byte, other bytes as signed values.
int CompareModel(const std::string& a, const std::string& b) {
    for (size_t i = 0;; ++i) {
        const auto x = static_cast<signed char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<signed char>(i < b.size() ? b[i] : 0);
        if (x != y)
            return x == 0 ? -1 : y == 0 ? 1 : x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
}

// CompareNoCase by the POSIX rule: bytes by value, ASCII letters folded to lower case.
int CompareNoCaseModel(const std::string& a, const std::string& b) {
    const auto fold = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
    };
    for (size_t i = 0;; ++i) {
        const int x = i < a.size() ? fold(a[i]) : 0;
        const int y = i < b.size() ? fold(b[i]) : 0;
        if (x != y || x == 0)
            return Sign(x - y);
    }
}

// Mid's rule: a negative start moves to 0 and shortens the count by as much; nothing left is the empty
// String when the start is past the end or the count negative, an allocated String of length 0 when
// exactly 0 characters remain. `allocated` tells which.
std::string MidModel(const std::string& model, bool hasBlock, long long start, long long count,
                     bool& allocated) {
    allocated = false;
    if (!hasBlock)
        return {};
    if (start < 0) {
        count += start;
        start = 0;
    }
    const long long length = static_cast<long long>(model.size());
    const long long take = count < length - start ? count : length - start;
    if (take < 0)
        return {};
    allocated = true;
    return model.substr(static_cast<size_t>(start), static_cast<size_t>(take));
}

class Machine {
public:
    void Step(Reader& in);
    void Check() const;

private:
    void Append(Reader& in);
    void Edit(Reader& in);
    void WriteThroughBuffer(Reader& in);
    void Slice(Reader& in);
    void Search(Reader& in) const;
    void ArrayStep(Reader& in);

    String Real[Slots];
    std::string Model[Slots];
    Array<String> Items;
    std::vector<std::string> ItemModels;
};

void Machine::Step(Reader& in) {
    switch (in.Byte() % 6) {
    case 0:
        Append(in);
        break;
    case 1:
        Edit(in);
        break;
    case 2:
        WriteThroughBuffer(in);
        break;
    case 3:
        Slice(in);
        break;
    case 4:
        Search(in);
        break;
    default:
        ArrayStep(in);
        break;
    }
}

void Machine::Append(Reader& in) {
    const int a = in.Slot();
    const int b = in.Slot();
    String& s = Real[a];
    std::string& model = Model[a];
    switch (in.Byte() % 5) {
    case 0: {
        const char c = static_cast<char>(in.Byte());
        s.Append(c);
        model += c;
        break;
    }
    case 1: {
        const std::string text = in.Bytes();
        s.Append(text.c_str());
        model += CText(text);
        break;
    }
    case 2: {
        // Real[b] may be this very String: appending a String to itself doubles it.
        if (model.size() + Model[b].size() > LongestModel)
            return;
        s.Append(Real[b]);
        model += Model[b];
        break;
    }
    case 3: {
        // Text that lies in a String's own block, or in the block of one that shares it.
        const size_t from = static_cast<size_t>(in.Within(0, static_cast<long long>(Model[b].size())));
        if (model.size() + Model[b].size() > LongestModel)
            return;
        const std::string appended = CText(Model[b].substr(from));
        s.Append(Real[b].GetString() + from);
        model += appended;
        break;
    }
    default: {
        if (model.size() + Model[b].size() > LongestModel)
            return;
        const String result = nxCore::Concat(Real[b], s);
        const std::string concatenated = Model[b] + model;
        if (Real[b].GetCapacity() == 0)
            Require(result.GetString() == s.GetString(), "Concat shares the other block when one is empty");
        else if (s.GetCapacity() == 0)
            Require(result.GetString() == Real[b].GetString(),
                    "Concat shares the other block when one is empty");
        s = result;
        model = concatenated;
        break;
    }
    }
}

void Machine::Edit(Reader& in) {
    const int a = in.Slot();
    const int b = in.Slot();
    String& s = Real[a];
    std::string& model = Model[a];
    const long long length = static_cast<long long>(model.size());
    switch (in.Byte() % 9) {
    case 0: {
        const std::string text = in.Bytes();
        s = text.c_str();
        model = CText(text);
        break;
    }
    case 1: {
        const char* before = Real[b].GetString();
        s = Real[b];
        model = Model[b];
        if (Real[b].GetCapacity() != 0)
            Require(s.GetString() == before, "a copy shares the block");
        break;
    }
    case 2:
        // Moving a String into itself changes nothing.
        s = std::move(Real[b]);
        if (a != b) {
            model = Model[b];
            Model[b].clear();
        }
        break;
    case 3: {
        // Text from inside the block itself (or a block it shares) is copied before the old block goes;
        // a String's own pointer changes nothing.
        const size_t from = static_cast<size_t>(in.Within(0, static_cast<long long>(Model[b].size())));
        const bool ownPointer = from == 0 && Real[b].GetString() == s.GetString() && s.GetCapacity() != 0;
        const std::string assigned = CText(Model[b].substr(from));
        s = Real[b].GetString() + from;
        if (!ownPointer)
            model = assigned;
        break;
    }
    case 4: {
        const long long index = in.Between(-8, length + 8);
        long long count = in.Between(-8, length + 8);
        const char* block = s.GetString();
        s.Delete(static_cast<int>(index), static_cast<int>(count));
        long long start = index;
        if (start < 0) {
            count += start;
            start = 0;
        }
        if (start + count > length)
            count = length - start;
        if (count <= 0) {
            Require(s.GetString() == block, "a Delete of nothing keeps the block");
            return;
        }
        model.erase(static_cast<size_t>(start), static_cast<size_t>(count));
        Recount(model);
        break;
    }
    case 5: {
        const char from = static_cast<char>(in.Byte());
        const char to = static_cast<char>(in.Byte() % 4 == 0 ? 0 : in.Byte());
        const char* block = s.GetString();
        const int replaced = s.Replace(from, to);
        if (from == to) {
            Require(replaced == 0 && s.GetString() == block, "Replace of a character by itself does nothing");
            return;
        }
        // Every `from` before the first NUL; a NUL written in their place ends the text there.
        int expected = 0;
        for (char& c : model) {
            if (c == '\0')
                break;
            if (c == from) {
                c = to;
                ++expected;
            }
        }
        Require(replaced == expected, "Replace counts what it replaced");
        if (s.GetCapacity() != 0)
            Recount(model);
        break;
    }
    case 6: {
        const char* block = s.GetString();
        s.TrimRight();
        const size_t end = model.find_last_not_of(" \t\n\v\f\r");
        const size_t kept = end == std::string::npos ? 0 : end + 1;
        if (kept == model.size()) {
            Require(s.GetString() == block, "a TrimRight with nothing to remove keeps the block");
            return;
        }
        model.erase(kept);
        Recount(model);
        break;
    }
    case 7: {
        const char* block = s.GetString();
        const int capacity = s.GetCapacity();
        const bool shared = s.GetReferenceCount() > 1;
        s.MakeUnique();
        if (shared) {
            Require(s.GetString() != block && s.GetCapacity() == capacity,
                    "MakeUnique copies a shared block with its capacity");
            Recount(model);
        } else {
            Require(s.GetString() == block, "MakeUnique keeps a private block");
        }
        break;
    }
    default: {
        const std::string text = in.Bytes();
        s = String::Format("%s", text.c_str());
        model = CText(text);
        break;
    }
    }
}

void Machine::WriteThroughBuffer(Reader& in) {
    const int a = in.Slot();
    String& s = Real[a];
    std::string& model = Model[a];
    const long long length = static_cast<long long>(model.size());
    if (in.Byte() % 16 == 0) {
        // Beyond what the capacity rule covers: refused, and nothing changes.
        const String before = s;
        const int references = s.GetReferenceCount();
        Require(s.GetBuffer(in.Byte() % 2 ? INT_MAX : static_cast<int>(LargestRequest + 1)) == nullptr,
                "GetBuffer refuses a request beyond the rule");
        Require(s.GetString() == before.GetString() && s.GetReferenceCount() == references,
                "a refused GetBuffer changes nothing");
        return;
    }
    const long long minimum = in.Within(-4, length + 40);
    const int capacityBefore = s.GetCapacity();
    const bool wasPrivate = s.GetReferenceCount() == 1;
    const char* block = s.GetString();
    char* buffer = s.GetBuffer(static_cast<int>(minimum));
    Require(buffer != nullptr, "GetBuffer grants a small request");
    const long long required = minimum > length + 1 ? minimum : length + 1;
    Require(s.GetCapacity() >= required, "GetBuffer gives room for the request");
    if (wasPrivate && capacityBefore >= required)
        Require(buffer == block && s.GetCapacity() == capacityBefore, "a private block with room is kept");
    Require(s.GetCachedLength() == -1, "GetBuffer leaves the length uncounted");
    // Bytes written from a position within the old text, then a terminator, all within the capacity.
    const size_t from = static_cast<size_t>(in.Within(0, length));
    std::string written = in.Bytes();
    const size_t room = static_cast<size_t>(s.GetCapacity()) - 1 - from;
    if (written.size() > room)
        written.resize(room);
    std::memcpy(buffer + from, written.data(), written.size());
    buffer[from + written.size()] = '\0';
    model = CText(model.substr(0, from) + written);
}

void Machine::Slice(Reader& in) {
    const int a = in.Slot();
    const int c = in.Slot();
    const String& s = Real[a];
    const std::string model = Model[a];
    const long long length = static_cast<long long>(model.size());
    long long start = 0;
    long long count = length;
    String result;
    switch (in.Byte() % 3) {
    case 0:
        start = in.Between(-8, length + 8);
        count = in.Between(-8, length + 8);
        result = s.Mid(static_cast<int>(start), static_cast<int>(count));
        break;
    case 1:
        start = in.Between(-8, length + 8);
        result = s.Mid(static_cast<int>(start));
        break;
    default:
        count = in.Between(-8, length + 8);
        result = s.Left(static_cast<int>(count));
        break;
    }
    bool allocated = false;
    const std::string expected = MidModel(model, s.GetCapacity() != 0, start, count, allocated);
    Require((result.GetCapacity() != 0) == allocated, "a slice of nothing is empty or allocated by the rule");
    Real[c] = std::move(result);
    Model[c] = expected;
}

void Machine::Search(Reader& in) const {
    const int a = in.Slot();
    const String& s = Real[a];
    const std::string& model = Model[a];
    const long long length = static_cast<long long>(model.size());
    switch (in.Byte() % 6) {
    case 0: {
        const char c = static_cast<char>(in.Byte());
        Require(s.Find(c) == Position(model.find(c)), "Find(char) finds the first one");
        break;
    }
    case 1: {
        const std::string text = CText(in.Bytes());
        const long long start = in.Between(-4, length + 4);
        // The empty String answers -1 even to an empty text; a text of length 0 finds it at the start.
        int expected = -1;
        if (s.GetCapacity() != 0) {
            const size_t from = start < 0 ? 0 : static_cast<size_t>(start);
            expected = from > model.size() ? -1 : Position(model.find(text, from));
        }
        Require(s.Find(text.c_str(), static_cast<int>(start)) == expected, "Find(text) finds the first one");
        break;
    }
    case 2: {
        const std::string set = CText(in.Bytes());
        Require(s.FindOneOf(set.c_str()) == Position(model.find_first_of(set)),
                "FindOneOf finds the first one");
        break;
    }
    case 3: {
        const int position = static_cast<int>(in.Between(-4, length + 4));
        const char expected =
            position >= 0 && position < length ? model[static_cast<size_t>(position)] : '\0';
        Require(s.GetAt(position) == expected, "GetAt gives the character or 0");
        break;
    }
    default: {
        // Comparisons read both sides as C text; a String with a NUL inside its length has no single
        // C-text reading, so it is left out.
        const std::string text = CText(in.Bytes());
        if (model.find('\0') != std::string::npos)
            break;
        Require(s.Compare(text.c_str()) == CompareModel(model, text), "Compare orders as signed bytes");
        Require(Sign(s.CompareNoCase(text.c_str())) == CompareNoCaseModel(model, text),
                "CompareNoCase folds ASCII letters");
        break;
    }
    }
}

void Machine::ArrayStep(Reader& in) {
    const int a = in.Slot();
    const long long size = Items.GetSize();
    switch (in.Byte() % 6) {
    case 0:
        Require(Items.Add(Real[a]) == static_cast<int>(size), "Add gives the new index");
        ItemModels.push_back(Model[a]);
        break;
    case 1: {
        if (size == 0)
            return;
        // An element of the array itself, added while the storage may move.
        const int i = static_cast<int>(in.Within(0, size - 1));
        Require(Items.Add(Items.GetAt(i)) == static_cast<int>(size), "Add of an own element");
        ItemModels.push_back(ItemModels[static_cast<size_t>(i)]);
        break;
    }
    case 2: {
        const long long count = in.Within(-2, size + 40);
        Require(Items.SetSize(static_cast<int>(count)), "SetSize succeeds");
        ItemModels.resize(count < 0 ? 0 : static_cast<size_t>(count));
        break;
    }
    case 3:
        if (size == 0)
            return;
        {
            const int i = static_cast<int>(in.Within(0, size - 1));
            Items.GetAt(i) = Real[a];
            ItemModels[static_cast<size_t>(i)] = Model[a];
        }
        break;
    case 4:
        if (size == 0)
            return;
        {
            const int i = static_cast<int>(in.Within(0, size - 1));
            Real[a] = Items.GetAt(i);
            Model[a] = ItemModels[static_cast<size_t>(i)];
        }
        break;
    default:
        if (size == 0)
            return;
        {
            // A write through an element that may share its block with a slot.
            const int i = static_cast<int>(in.Within(0, size - 1));
            const char c = static_cast<char>(in.Byte());
            Items.GetAt(i).Append(c);
            ItemModels[static_cast<size_t>(i)] += c;
        }
        break;
    }
}

void CheckString(const String& s, const std::string& model, const std::map<const char*, int>& holders) {
    const int cached = s.GetCachedLength();
    Require(cached == -1 || cached == static_cast<int>(model.size()),
            "the length cache is exact or uncounted");
    const int length = s.GetLength();
    Require(std::string(s.GetString(), static_cast<size_t>(length)) == model, "a String holds its model");
    Require(s.GetString()[length] == '\0', "a terminator follows the text");
    if (s.GetCapacity() == 0) {
        Require(length == 0 && s.GetReferenceCount() == 0, "the empty String has no block");
        return;
    }
    Require(s.GetCapacity() % 16 == 4 && length < s.GetCapacity(), "the text lies within a 16k + 4 capacity");
    Require(s.GetReferenceCount() == holders.at(s.GetString()),
            "the reference count is the number of Strings that hold the block");
}

void Machine::Check() const {
    Require(Items.GetSize() == static_cast<int>(ItemModels.size()), "the array has its model's size");
    std::map<const char*, int> holders;
    for (const String& s : Real)
        if (s.GetCapacity() != 0)
            ++holders[s.GetString()];
    for (const String& s : Items)
        if (s.GetCapacity() != 0)
            ++holders[s.GetString()];
    for (int i = 0; i < Slots; ++i)
        CheckString(Real[i], Model[i], holders);
    for (int i = 0; i < Items.GetSize(); ++i)
        CheckString(Items.GetAt(i), ItemModels[static_cast<size_t>(i)], holders);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    Machine machine;
    while (in.More()) {
        machine.Step(in);
        machine.Check();
    }
    return 0;
}
