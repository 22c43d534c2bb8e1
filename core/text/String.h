// String: the library's shared, copy-on-write, NUL-terminated 8-bit text.
//
// A String is one pointer to the first character of a heap block, or null for the empty String. The block
// starts with three signed 32-bit fields, in this order, right before the characters: reference count,
// capacity (character bytes including the terminator's) and cached length (-1 while uncounted).
//
// Sharing: copies share the block and raise its count atomically, so shared text may be copied and released
// on any thread; one String value is used by one thread at a time. Every operation that writes (Append,
// Delete, Replace, TrimRight, GetBuffer, MakeUnique) first gives this String a private block when the block
// is shared, and writes in place only into a block it alone holds; other Strings that shared the block keep
// their text. Operations that can tell nothing will change (Delete or TrimRight with nothing to remove,
// Replace of a character by itself) keep the block shared. Const operations never copy (a shared block's
// length cache may be filled in, with the value every counter computes alike).
//
// Length: construction, Append, Mid and Concat store the exact length, NUL characters appended included;
// GetBuffer, MakeUnique, Format, Delete, Replace and TrimRight leave it uncounted, and the next count stops
// at the first NUL.
//
// Pointers: a pointer from GetBuffer, and the GetString pointer of a String that is written to, are
// invalid after the next operation on that String.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/text/Array.h"

// Lets the compiler check printf-style arguments; the Windows runtime's printf family follows C99 too.
#if defined(__MINGW32__)
#define NX_PRINTF_FORMAT(formatIndex, firstArgument)                                                         \
    __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#elif defined(__GNUC__)
#define NX_PRINTF_FORMAT(formatIndex, firstArgument)                                                         \
    __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define NX_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

namespace nxCore {

class String {
public:
    /// The empty String (a null pointer).
    String() noexcept = default;
    /// A null or empty text gives the empty String; otherwise a new block holding a copy of the text.
    String(const char* text);
    /// A block of capacity 4 holding the one character (NUL included) and a terminator; length 1.
    explicit String(char character);
    String(const String& other) noexcept;
    String(String&& other) noexcept;
    ~String();

    /// Self-assignment changes nothing.
    String& operator=(const String& other) noexcept;
    String& operator=(String&& other) noexcept;
    /// The new text is copied before the old block is released, so text from inside this String's own
    /// block is copied correctly; assigning this String's own GetString pointer changes nothing.
    String& operator=(const char* text);

    /// Releases the block and becomes the empty String.
    void Empty();

    /// The cached length, or the count up to the first NUL (stored in the cache) while uncounted.
    int GetLength() const;
    /// The character at a position, or 0 outside 0 ... length - 1.
    char GetAt(int position) const;
    /// The characters; a constant empty text (never null) for the empty String.
    const char* GetString() const;

    /// Private storage with room for at least max(minimum, length + 1) bytes, text kept, cached length
    /// set to -1. The caller may write characters and a terminator within the capacity. Returns null only
    /// when the heap cannot supply the block or the request exceeds 2,147,483,636 bytes (the String is then
    /// unchanged).
    char* GetBuffer(int minimum);
    /// When the block is shared, a private copy of the same capacity (length left uncounted).
    void MakeUnique();

    /// printf-style formatting with the C runtime's counted formatter (C99 rules on both platforms; the
    /// Windows build uses the runtime's standard-conforming printf family); output past 524,287 characters
    /// is cut. An output the formatter cannot produce (an encoding error) gives the empty text. The length
    /// is left uncounted.
    static String Format(const char* format, ...) NX_PRINTF_FORMAT(1, 2);
    static String FormatV(const char* format, va_list arguments) NX_PRINTF_FORMAT(1, 0);

    // Searching; the empty String answers -1 to every search.

    /// Position of the first occurrence of the character, or -1.
    int Find(char character) const;
    /// First position from `start` (0 or more) at which the text occurs, compared as locale-aware,
    /// case-sensitive text (Platform::TextEqual); -1 when absent or when start > length - text length.
    int Find(const char* text, int start = 0) const;
    /// Position of the first character that belongs to the set, or -1.
    int FindOneOf(const char* set) const;

    // Slicing; each returns a new String and leaves this one unchanged.

    /// Up to `count` characters from `start`; a negative start moves to 0 and shortens the count by as
    /// much. Nothing left: the empty String (null) when start is past the end or the count negative, an
    /// allocated String of length 0 when exactly 0 characters remain.
    String Mid(int start, int count) const;
    /// The characters from `start` to the end.
    String Mid(int start) const;
    /// Mid(0, count).
    String Left(int count) const;

    // Appending, in place; the cached length stays exact. Appending this String to itself, or text that
    // lies inside its own block, gives the doubled text.

    String& Append(char character);
    String& Append(const char* text);
    String& Append(const String& other);

    // Editing in place; each leaves the cached length uncounted when it changes something.

    /// Removes up to `count` characters from `index` (clamped to the text).
    void Delete(int index, int count);
    /// Replaces every `from` before the first NUL by `to`; returns the number replaced.
    int Replace(char from, char to);
    /// Removes the trailing run of space, TAB, LF, VT, FF and CR.
    void TrimRight();

    // Comparing with C text; a null text counts as empty.

    /// -1, 0 or 1, bytes compared as signed 8-bit values, case-sensitive.
    int Compare(const char* text) const;
    /// The platform's case-insensitive order (Platform::CompareNoCase): negative, 0 or positive.
    int CompareNoCase(const char* text) const;

    // Inspection of the block header, for tests and diagnostics; 0 (or -1 for the cache) when empty.

    int GetCapacity() const;
    int GetReferenceCount() const;
    int GetCachedLength() const;

    /// Capacity that the block gets for a request of `required` bytes: 16k + 4, at least `required`.
    static int CapacityFor(int required);

private:
    /// Adds `count` characters (NUL bytes included) after the current text; they must not lie in this block.
    String& AppendCharacters(const char* characters, int count);

    char* Text = nullptr;
};

template <> struct IsRelocatable<String> : std::true_type {};

/// The list of text used throughout the library.
using StringArray = Array<String>;

/// `a` followed by `b`; shares the other operand's block when one of them is empty.
String Concat(const String& a, const String& b);

/// Copies characters of `source` until its NUL or until `maximum` characters (0 means 1,073,741,824) have
/// been copied; a NUL follows only when fewer than the maximum were copied.
void CopyText(const char* source, int maximum, char* destination);

} // namespace nxCore
