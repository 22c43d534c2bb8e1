// Win32 text services: the user's locale decides equality and case-insensitive order.
#include "core/platform/Text.h"

#include "core/platform/win32/Windows.h"

namespace nxCore::Platform {

namespace {

// FindEqualText calls CompareStringA only at positions where its answer could be CSTR_EQUAL; every match
// it reports is the call's own answer, so the screen below can only take away positions the call would
// have refused. It rests on these rules of a comparison without flags:
//  - The call reads each text, converted from the locale's ANSI code page, as a sequence of sort elements:
//    one for most characters, several for an expanding one (ae for the ligature, ss for the sharp s), none
//    for an ignorable one (the soft hyphen, NUL), one for a group of characters that the locale sorts as a
//    letter of its own (a contraction, as "ch" in Czech). Combining marks only change the diacritic weight
//    of the element before them; hyphen and apostrophe carry only a special weight. Two texts are equal
//    only when their elements carry the same weights on every level: alphabetic, diacritic, case, special.
//  - A plain byte, printable ASCII other than hyphen and apostrophe, is a character of its own in every
//    ANSI code page when no byte of 0x80 or above comes right before it (the lead bytes of double-byte and
//    UTF-8 characters are all 0x80 and above), and gives one element with an alphabetic and a case weight.
//    Two elements made of different characters differ in their alphabetic weight or, for the two cases of one
//    letter, in their case weight (a contraction sorts as a letter of its own, unlike its first letter and
//    unlike any other contraction).
// Let i be the first position at which window and pattern differ, every byte before it plain (and the
// same in both), and both bytes at i plain. Both texts read the same elements up to the one that covers
// position i in the window; the element at that index begins at the same position in the pattern (a
// contraction that begins before i begins in both), but the two are made of different characters: they
// differ at position i or one ends before it. So the alphabetic weights of the two texts agree up to that
// index and differ there, or agree there too and then the case weights, one per element so far, differ
// there: the texts are not equal, whatever follows. Any other window, with a byte that is not plain
// before the first difference or at it, goes to CompareStringA.

bool IsPlain(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x7E && byte != '-' && byte != '\'';
}

// False only for a window that cannot compare equal to the pattern of the same length, by the rules above.
bool MayCompareEqual(const char* window, const char* pattern, int length) {
    for (int i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(window[i]);
        const auto b = static_cast<unsigned char>(pattern[i]);
        if (a != b)
            return !IsPlain(a) || !IsPlain(b);
        if (!IsPlain(a))
            return true;
    }
    return true;
}

} // namespace

int TextLength(const char* text) {
    return text ? lstrlenA(text) : 0;
}

int CompareNoCase(const char* a, const char* b) {
    return lstrcmpiA(a ? a : "", b ? b : "");
}

const char* const TextFileLineEnd = "\r\n";

bool TextEqual(const char* a, const char* b, int count) {
    return count <= 0 || CompareStringA(LOCALE_USER_DEFAULT, 0, a, count, b, count) == CSTR_EQUAL;
}

int FindEqualText(const char* text, int length, const char* pattern, int patternLength) {
    if (patternLength <= 0)
        return length >= 0 ? 0 : -1;
    for (int position = 0; position <= length - patternLength; ++position)
        if (MayCompareEqual(text + position, pattern, patternLength) &&
            TextEqual(text + position, pattern, patternLength))
            return position;
    return -1;
}

} // namespace nxCore::Platform
