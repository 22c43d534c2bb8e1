// Whole-file reads and writes through the standard library, independent of the file code under test.
#pragma once

#include <filesystem>
#include <string>

namespace nxTest {

/// Makes the file hold exactly `bytes`, creating it or rewriting the same file (so a link or a bind
/// mount keeps pointing at it). A failed write fails the running test.
void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes);

/// Every byte of the file; empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);

} // namespace nxTest
