// A Buffer filled from a string and read back into one, and a byte pattern for buffers and files.
#pragma once

#include <string>

#include "core/io/Buffer.h"

namespace nxTest {

/// Bytes 0 ... size - 1 of a pattern that does not repeat with the block size.
std::string PatternBytes(int size);

/// Replaces the buffer's content with `bytes`; a buffer that cannot take them fails the running test.
void Fill(nxCore::Buffer& buffer, const std::string& bytes);

/// Every byte the buffer holds; a read that gives fewer than its length fails the running test.
std::string Contents(const nxCore::Buffer& buffer);

} // namespace nxTest
