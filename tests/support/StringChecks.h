// Compares a String's text and checks the invariants of its block on the way.
#pragma once

#include <gtest/gtest.h>
#include <string>

#include "core/text/String.h"

namespace nxTest {

/// The whole text of a String, NUL bytes inside its length included.
std::string TextOf(const nxCore::String& s);

/// Checks that `s` holds exactly `expected` and that its block is consistent: a terminator after the text,
/// the text within the capacity, a capacity of the form 16k + 4 and a live reference count.
::testing::AssertionResult HoldsText(const nxCore::String& s, const std::string& expected);

} // namespace nxTest
