// Test helper: compares a String's text and checks the invariants of its block on the way.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "core/text/String.h"

namespace nxCore::Testing {

/// The whole text of a String, NUL bytes inside its length included.
inline std::string TextOf(const String& s) {
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

/// Checks that `s` holds exactly `expected` and that its block is consistent: a terminator after the text,
/// the text within the capacity, a capacity of the form 16k + 4 and a live reference count.
inline ::testing::AssertionResult HoldsText(const String& s, const std::string& expected) {
    const int length = s.GetLength();
    if (TextOf(s) != expected)
        return ::testing::AssertionFailure()
               << "holds \"" << TextOf(s) << "\", expected \"" << expected << "\"";
    if (s.GetString()[length] != '\0')
        return ::testing::AssertionFailure() << "no terminator after " << length << " characters";
    if (s.GetCapacity() == 0)
        return s.GetReferenceCount() == 0 && length == 0
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "null String with a count or a length";
    if (s.GetCapacity() % 16 != 4 || length + 1 > s.GetCapacity())
        return ::testing::AssertionFailure() << "length " << length << " in capacity " << s.GetCapacity();
    if (s.GetReferenceCount() < 1)
        return ::testing::AssertionFailure() << "reference count " << s.GetReferenceCount();
    return ::testing::AssertionSuccess();
}

} // namespace nxCore::Testing
