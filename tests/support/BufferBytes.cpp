// A Buffer filled from a string and read back into one, and a byte pattern for buffers and files.
#include "tests/support/BufferBytes.h"

#include <gtest/gtest.h>

namespace nxTest {

std::string PatternBytes(int size) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (int i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

void Fill(nxCore::Buffer& buffer, const std::string& bytes) {
    buffer.Clear();
    ASSERT_TRUE(buffer.Append(bytes.data(), static_cast<int>(bytes.size())));
}

std::string Contents(const nxCore::Buffer& buffer) {
    std::string bytes(static_cast<size_t>(buffer.GetLength()), '\0');
    EXPECT_EQ(buffer.Read(0, bytes.data(), -1), buffer.GetLength());
    return bytes;
}

} // namespace nxTest
