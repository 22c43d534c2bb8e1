// Text services of the platform: C-string length, locale-aware equality and search, case-insensitive order.
#pragma once

namespace nxCore::Platform {

/// Number of bytes before the first NUL; 0 for a null pointer. POSIX counts at most INT_MAX.
int TextLength(const char* text);

/// Case-insensitive order of two NUL-terminated texts: negative, 0 or positive. A null pointer counts as
/// the empty text. Windows uses the user's locale rules (lstrcmpiA); POSIX compares bytes with ASCII letters
/// folded to lower case, so non-ASCII bytes compare by value there.
int CompareNoCase(const char* a, const char* b);

/// True when the first `count` bytes of `a` and `b` are equal text, letter case counting. Windows asks the
/// user's locale (CompareStringA, LOCALE_USER_DEFAULT, no flags; only CSTR_EQUAL is a match), which can
/// treat some distinct byte sequences as equal; POSIX compares bytes. A count of 0 or less is equal.
bool TextEqual(const char* a, const char* b, int count);

/// The first position p from 0 to length - patternLength at which TextEqual(text + p, pattern,
/// patternLength) holds, or -1 when there is none (a pattern longer than the text included). Neither text
/// needs a NUL: only the bytes counted are read, any NUL among them included. A pattern
/// length of 0 or less is found at 0 unless the length is negative. Windows reaches the answers of the
/// per-position CompareStringA loop with the call only where a match is possible; POSIX searches bytes.
int FindEqualText(const char* text, int length, const char* pattern, int patternLength);

/// The line end a program gives the lines of a text file it rewrites: "\r\n" on Windows, where every
/// line gets it; null on POSIX, where each line keeps the line end it had.
extern const char* const TextFileLineEnd;

} // namespace nxCore::Platform
