// Test helpers: a temporary folder that removes itself, whole-file reads and writes with std streams, and
// buffers filled from and read into strings.
#pragma once

#include "core/io/Buffer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace testing_io {

/// A fresh folder of its own under the system's temporary folder, removed with everything in it on
/// destruction.
class TempFolder {
public:
    TempFolder() {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("nxcore_io_") + test->test_suite_name() + "_" + test->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        // A suffix of its own, as another build may run the same test at the same time; a folder that
        // exists already belongs to someone else and is never reused.
        std::random_device random;
        do {
            Root = std::filesystem::temp_directory_path() /
                   (name + "_" + std::to_string(random()) + "_" + std::to_string(random()));
        } while (!std::filesystem::create_directory(Root));
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    /// Path of an entry of the folder, as 8-bit text.
    std::string Path(const std::string& name) const { return (Root / name).string(); }

private:
    std::filesystem::path Root;
};

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Bytes 0 ... size - 1 of a pattern that does not repeat with the block size.
inline std::string PatternBytes(int size) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (int i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

/// Replaces the buffer's content with `bytes`.
inline void Fill(nxCore::Buffer& buffer, const std::string& bytes) {
    buffer.Clear();
    ASSERT_TRUE(buffer.Append(bytes.data(), static_cast<int>(bytes.size())));
}

/// Every byte the buffer holds.
inline std::string Contents(const nxCore::Buffer& buffer) {
    std::string bytes(static_cast<size_t>(buffer.GetLength()), '\0');
    buffer.Read(0, bytes.data(), -1);
    return bytes;
}

} // namespace testing_io
