// String: block layout, sharing, copy on write and the operations that read, cut and edit text.
#include "core/text/String.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/platform/Text.h"

namespace nxCore {

namespace {

/// What CopyText takes as its maximum when it is given none: 1 GiB, more than any text of the library.
constexpr int UnlimitedCopyLength = 1 << 30;

// The three fields that precede the characters of every block.
struct Header {
    int32_t References;
    int32_t Capacity;
    int32_t Length;
};
static_assert(sizeof(Header) == 12, "the characters follow three 32-bit fields");

// Largest request the capacity rule covers; its arithmetic leaves the 32-bit range beyond it.
constexpr long long MaximumRequest = 2147483636;

// Format tries sizes from 256 up while they stay below this bound, so output is cut at 524,287 characters.
constexpr int FormatSizeLimit = 1048576;

Header* HeaderOf(char* text) {
    return reinterpret_cast<Header*>(text) - 1;
}

const Header* HeaderOf(const char* text) {
    return reinterpret_cast<const Header*>(text) - 1;
}

// Reference counts change only atomically, so blocks may be shared and released across threads.
std::atomic_ref<int32_t> ReferencesOf(const char* text) {
    return std::atomic_ref<int32_t>(const_cast<Header*>(HeaderOf(text))->References);
}

// The length cache of a shared block may be filled in by several readers at once, all with the same value.
std::atomic_ref<int32_t> LengthOf(const char* text) {
    return std::atomic_ref<int32_t>(const_cast<Header*>(HeaderOf(text))->Length);
}

void StoreLength(char* text, int length) {
    LengthOf(text).store(length, std::memory_order_relaxed);
}

// A new block with room for `capacity` character bytes, count 1, holding the empty text; null when the heap
// refuses.
char* AllocateBlock(int capacity) {
    auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + static_cast<size_t>(capacity)));
    if (!header)
        return nullptr;
    header->References = 1;
    header->Capacity = capacity;
    header->Length = 0;
    char* text = reinterpret_cast<char*>(header + 1);
    text[0] = '\0';
    return text;
}

void ReleaseBlock(char* text) {
    if (text && ReferencesOf(text).fetch_sub(1, std::memory_order_acq_rel) == 1)
        std::free(HeaderOf(text));
}

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Membership in a set given as C text; the terminator is not a member.
bool InSet(const char* set, char c) {
    for (; *set; ++set)
        if (*set == c)
            return true;
    return false;
}

bool LiesInside(const char* pointer, const char* block, int capacity) {
    const auto address = reinterpret_cast<uintptr_t>(pointer);
    const auto start = reinterpret_cast<uintptr_t>(block);
    return block && address >= start && address < start + static_cast<uintptr_t>(capacity);
}

} // namespace

int String::CapacityFor(int required) {
    if (required < 5)
        return 4;
    return static_cast<int>(((static_cast<unsigned>(required) + 11u) & ~15u) + 4u);
}

String::String(const char* text) {
    const int length = Platform::TextLength(text);
    if (length == 0 || length >= MaximumRequest)
        return;
    Text = AllocateBlock(CapacityFor(length + 1));
    if (!Text)
        return;
    std::memcpy(Text, text, static_cast<size_t>(length) + 1);
    StoreLength(Text, length);
}

String::String(char character) : Text(AllocateBlock(4)) {
    if (!Text)
        return;
    Text[0] = character;
    Text[1] = '\0';
    StoreLength(Text, 1);
}

String::String(const String& other) noexcept : Text(other.Text) {
    if (Text)
        ReferencesOf(Text).fetch_add(1, std::memory_order_relaxed);
}

String::String(String&& other) noexcept : Text(other.Text) {
    other.Text = nullptr;
}

String::~String() {
    ReleaseBlock(Text);
}

String& String::operator=(const String& other) noexcept {
    if (this == &other)
        return *this;
    char* old = Text;
    Text = other.Text;
    if (Text)
        ReferencesOf(Text).fetch_add(1, std::memory_order_relaxed);
    ReleaseBlock(old);
    return *this;
}

String& String::operator=(String&& other) noexcept {
    if (this == &other)
        return *this;
    ReleaseBlock(Text);
    Text = other.Text;
    other.Text = nullptr;
    return *this;
}

String& String::operator=(const char* text) {
    if (text && text == Text)
        return *this;
    // Built before the old block goes, since the text may lie inside it.
    String replacement(text);
    std::swap(Text, replacement.Text);
    return *this;
}

void String::Empty() {
    ReleaseBlock(Text);
    Text = nullptr;
}

int String::GetLength() const {
    if (!Text)
        return 0;
    int length = LengthOf(Text).load(std::memory_order_relaxed);
    if (length < 0) {
        length = Platform::TextLength(Text);
        LengthOf(Text).store(length, std::memory_order_relaxed);
    }
    return length;
}

char String::GetAt(int position) const {
    return position >= 0 && position < GetLength() ? Text[position] : '\0';
}

const char* String::GetString() const {
    return Text ? Text : "";
}

int String::GetCapacity() const {
    return Text ? HeaderOf(Text)->Capacity : 0;
}

int String::GetReferenceCount() const {
    return Text ? ReferencesOf(Text).load(std::memory_order_acquire) : 0;
}

int String::GetCachedLength() const {
    return Text ? LengthOf(Text).load(std::memory_order_relaxed) : -1;
}

char* String::GetBuffer(int minimum) {
    const int length = GetLength();
    const long long required = minimum > length + 1LL ? minimum : length + 1LL;
    if (required > MaximumRequest)
        return nullptr;
    const int capacity = CapacityFor(static_cast<int>(required));

    if (!Text) {
        Text = AllocateBlock(capacity);
    } else if (ReferencesOf(Text).load(std::memory_order_acquire) == 1) {
        if (HeaderOf(Text)->Capacity < required) {
            void* grown = std::realloc(HeaderOf(Text), sizeof(Header) + static_cast<size_t>(capacity));
            if (!grown)
                return nullptr;
            auto* header = static_cast<Header*>(grown);
            header->Capacity = capacity;
            Text = reinterpret_cast<char*>(header + 1);
        }
    } else {
        char* copy = AllocateBlock(capacity);
        if (!copy)
            return nullptr;
        std::memcpy(copy, Text, static_cast<size_t>(length) + 1);
        ReleaseBlock(Text);
        Text = copy;
    }
    if (!Text)
        return nullptr;
    StoreLength(Text, -1);
    return Text;
}

void String::MakeUnique() {
    if (Text && ReferencesOf(Text).load(std::memory_order_acquire) > 1)
        GetBuffer(HeaderOf(Text)->Capacity);
}

String String::Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    String result = FormatV(format, arguments);
    va_end(arguments);
    return result;
}

String String::FormatV(const char* format, va_list arguments) {
    String result;
    for (int size = 256; size < FormatSizeLimit; size *= 2) {
        char* buffer = result.GetBuffer(size);
        if (!buffer)
            return result;
        va_list copy;
        va_copy(copy, arguments);
        const int written = std::vsnprintf(buffer, static_cast<size_t>(size), format, copy);
        va_end(copy);
        if (written < 0) {
            buffer[0] = '\0'; // the formatter failed; what it left in the buffer has no meaning
            break;
        }
        if (written < size)
            break;
        // Did not fit: keep what fits and try twice the room.
        buffer[size - 1] = '\0';
    }
    return result;
}

int String::Find(char character) const {
    if (!Text)
        return -1;
    const void* found = std::memchr(Text, character, static_cast<size_t>(GetLength()));
    return found ? static_cast<int>(static_cast<const char*>(found) - Text) : -1;
}

int String::Find(const char* text, int start) const {
    if (!Text)
        return -1;
    const int length = GetLength();
    const int from = start < 0 ? 0 : start;
    if (from > length)
        return -1;
    const int found = Platform::FindEqualText(Text + from, length - from, text, Platform::TextLength(text));
    return found < 0 ? -1 : from + found;
}

int String::FindOneOf(const char* set) const {
    if (!Text || !set)
        return -1;
    const int length = GetLength();
    for (int position = 0; position < length; ++position)
        if (InSet(set, Text[position]))
            return position;
    return -1;
}

String String::Mid(int start, int count) const {
    if (!Text)
        return String();
    long long wanted = count;
    if (start < 0) {
        wanted += start;
        start = 0;
    }
    const int length = GetLength();
    const long long take = wanted < length - start ? wanted : length - start;
    if (take < 0)
        return String();
    String result;
    result.AppendCharacters(Text + start, static_cast<int>(take));
    return result;
}

String String::Mid(int start) const {
    return Mid(start, GetLength());
}

String String::Left(int count) const {
    return Mid(0, count);
}

String& String::Append(char character) {
    const int length = GetLength();
    // Fast path: a private block with room writes in place without allocating.
    if (Text && length + 1 < HeaderOf(Text)->Capacity &&
        ReferencesOf(Text).load(std::memory_order_acquire) == 1) {
        Text[length] = character;
        Text[length + 1] = '\0';
        StoreLength(Text, length + 1);
        return *this;
    }
    return AppendCharacters(&character, 1);
}

String& String::Append(const char* text) {
    if (!text)
        return *this;
    if (GetLength() == 0) {
        *this = text;
        return *this;
    }
    if (LiesInside(text, Text, HeaderOf(Text)->Capacity)) {
        // GetBuffer may move or replace the block the text lies in; append a copy instead.
        const String copy(text);
        return Append(copy);
    }
    return AppendCharacters(text, Platform::TextLength(text));
}

String& String::Append(const String& other) {
    const int otherLength = other.GetLength();
    if (otherLength == 0)
        return *this;
    if (!Text) {
        *this = other;
        return *this;
    }
    if (&other == this) {
        // Appending to itself: copy the first half once the buffer has room for both.
        const int length = GetLength();
        if (length + static_cast<long long>(length) + 1 > MaximumRequest)
            return *this;
        char* buffer = GetBuffer(2 * length + 1);
        if (!buffer)
            return *this;
        std::memcpy(buffer + length, buffer, static_cast<size_t>(length));
        buffer[2 * length] = '\0';
        StoreLength(buffer, 2 * length);
        return *this;
    }
    // `other` holds its own reference, so its block stays valid while this String takes a private copy.
    return AppendCharacters(other.Text, otherLength);
}

String& String::AppendCharacters(const char* characters, int count) {
    const int length = GetLength();
    if (length + static_cast<long long>(count) + 1 > MaximumRequest)
        return *this;
    char* buffer = GetBuffer(length + count + 1);
    if (!buffer)
        return *this;
    std::memcpy(buffer + length, characters, static_cast<size_t>(count));
    buffer[length + count] = '\0';
    StoreLength(buffer, length + count);
    return *this;
}

void String::Delete(int index, int count) {
    if (!Text || count <= 0)
        return;
    const int length = GetLength();
    if (index < 0) {
        count += index; // count is positive here, so this cannot overflow
        index = 0;
    }
    if (count > INT_MAX - index)
        count = INT_MAX - index;
    if (index + count >= length)
        count = length - index;
    if (count <= 0)
        return;
    char* buffer = GetBuffer(0);
    if (!buffer)
        return;
    std::memmove(buffer + index, buffer + index + count, static_cast<size_t>(length - index - count));
    buffer[length - count] = '\0';
}

int String::Replace(char from, char to) {
    if (!Text || from == to)
        return 0;
    char* buffer = GetBuffer(0);
    if (!buffer)
        return 0;
    int replaced = 0;
    for (char* c = buffer; *c; ++c) {
        if (*c == from) {
            *c = to;
            ++replaced;
        }
    }
    return replaced;
}

void String::TrimRight() {
    if (!Text)
        return;
    const int length = GetLength();
    int end = length;
    while (end > 0 && IsBlank(Text[end - 1]))
        --end;
    if (end < length)
        Delete(end, length - end);
}

// The cases with an empty side, shared by both comparisons; answers false when both sides hold text.
static bool CompareEmptySides(const String& string, const char* text, int& result) {
    const bool stringEmpty = string.GetLength() == 0;
    const bool textEmpty = !text || !*text;
    if (!stringEmpty && !textEmpty)
        return false;
    result = stringEmpty == textEmpty ? 0 : (stringEmpty ? -1 : 1);
    return true;
}

int String::Compare(const char* text) const {
    int result = 0;
    if (CompareEmptySides(*this, text, result) || text == Text)
        return result;
    for (int i = 0;; ++i) {
        const auto mine = static_cast<signed char>(Text[i]);
        const auto theirs = static_cast<signed char>(text[i]);
        if (mine == theirs) {
            if (mine == 0)
                return 0;
            continue;
        }
        // The shorter text is smaller, whatever the other's byte; otherwise bytes count as signed values.
        if (mine == 0)
            return -1;
        if (theirs == 0)
            return 1;
        return mine < theirs ? -1 : 1;
    }
}

int String::CompareNoCase(const char* text) const {
    int result = 0;
    if (CompareEmptySides(*this, text, result))
        return result;
    return Platform::CompareNoCase(Text, text);
}

String Concat(const String& a, const String& b) {
    if (a.GetCapacity() == 0)
        return b;
    if (b.GetCapacity() == 0)
        return a;
    String result(a);
    result.Append(b);
    return result;
}

void CopyText(const char* source, int maximum, char* destination) {
    if (maximum <= 0)
        maximum = UnlimitedCopyLength;
    if (!source)
        source = "";
    int copied = 0;
    while (copied < maximum && source[copied] != '\0') {
        destination[copied] = source[copied];
        ++copied;
    }
    if (copied < maximum)
        destination[copied] = '\0';
}

} // namespace nxCore
