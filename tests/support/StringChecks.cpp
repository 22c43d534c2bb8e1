// Compares a String's text and checks the invariants of its block on the way.
#include "tests/support/StringChecks.h"

namespace nxTest {

std::string TextOf(const nxCore::String& s) {
    // Passing the length keeps text behind an inner NUL, where the pointer alone would stop.
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

::testing::AssertionResult HoldsText(const nxCore::String& s, const std::string& expected) {
    const int length = s.GetLength();
    if (TextOf(s) != expected)
        return ::testing::AssertionFailure()
               << "holds \"" << TextOf(s) << "\", expected \"" << expected << "\"";
    // TextOf copies only the counted characters, so the comparison above can't notice a missing
    // terminator.
    if (s.GetString()[length] != '\0')
        return ::testing::AssertionFailure() << "no terminator after " << length << " characters";
    // Must come before the capacity check: 0 % 16 is 0, not 4, so a null String would fail there.
    if (s.GetCapacity() == 0)
        return s.GetReferenceCount() == 0 && length == 0
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "null String with a count or a length";
    // The terminator needs a place too: capacity 20 passes with length 19 and fails with 20.
    if (s.GetCapacity() % 16 != 4 || length + 1 > s.GetCapacity())
        return ::testing::AssertionFailure() << "length " << length << " in capacity " << s.GetCapacity();
    if (s.GetReferenceCount() < 1)
        return ::testing::AssertionFailure() << "reference count " << s.GetReferenceCount();
    return ::testing::AssertionSuccess();
}

} // namespace nxTest
