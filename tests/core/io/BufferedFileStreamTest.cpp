// BufferedFileStream: when gathered bytes reach the file, and what size and position report meanwhile.
#include "core/io/BufferedFileStream.h"

#include <gtest/gtest.h>
#include <string>

#include "tests/support/BufferBytes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"

using namespace nxCore;
using namespace nxTest;

namespace {

// Compares what the stream reports with what the file holds, reading the file by path while the
// stream is still open, so that gathered bytes show up as missing on disk. The fixture opens a
// file for writing before each of its tests. The other tests open their own stream because they
// need a different capacity, lifetime or mode. The small capacity puts the point where the buffer
// fills within reach of short strings.
constexpr int Capacity = 16;

class BufferedFileStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Stream.Open(Path.c_str(), true, false)); }

    std::string OnDisk() const { return ReadWholeFile(Path); }

    TempFolder Folder;
    // The member order matters: the path is built from Folder, and the stream, declared last, is
    // destroyed first, so its final write happens while the folder still exists.
    std::string Path = Folder.Path("buffered");
    BufferedFileStream Stream{Capacity};
};

} // namespace

TEST_F(BufferedFileStreamTest, FewerBytesThanTheCapacityWaitForFlushOrClose) {
    EXPECT_EQ(Stream.Write("hello", 5), 5);
    EXPECT_EQ(OnDisk(), "");
    EXPECT_EQ(Stream.GetPendingCount(), 5);
    Stream.Flush();
    EXPECT_EQ(OnDisk(), "hello");
    EXPECT_EQ(Stream.Write("!", 1), 1);
    Stream.Close();
    EXPECT_EQ(OnDisk(), "hello!");
}

TEST_F(BufferedFileStreamTest, AFullBufferGoesOutAtOnce) {
    const std::string bytes = PatternBytes(Capacity);
    // Reaching the capacity is enough to send the bytes out; the stream does not wait for a
    // seventeenth.
    EXPECT_EQ(Stream.Write(bytes.data(), Capacity), Capacity);
    EXPECT_EQ(Stream.GetPendingCount(), 0);
    EXPECT_EQ(OnDisk(), bytes);
}

TEST_F(BufferedFileStreamTest, ALargeWriteGoesOutInWholeBuffers) {
    const std::string bytes = PatternBytes(Capacity * 5 / 2);
    // 40 bytes make two full buffers of 16 and a rest of 8. The result counts all 40, including
    // the 8 that are only pending.
    EXPECT_EQ(Stream.Write(bytes.data(), static_cast<int64_t>(bytes.size())), Capacity * 5 / 2);
    EXPECT_EQ(OnDisk(), bytes.substr(0, 2 * Capacity));
    EXPECT_EQ(Stream.GetPendingCount(), Capacity / 2);
    Stream.Close();
    EXPECT_EQ(OnDisk(), bytes);
}

TEST_F(BufferedFileStreamTest, AnEmptyWriteChangesNothing) {
    EXPECT_EQ(Stream.Write("x", 0), 0);
    EXPECT_EQ(Stream.Write("x", -4), 0);
    EXPECT_EQ(Stream.GetPendingCount(), 0);
}

TEST_F(BufferedFileStreamTest, SizeAndPositionCountOnlyWhatReachedTheFile) {
    const std::string bytes = PatternBytes(Capacity - 1);
    ASSERT_EQ(Stream.Write(bytes.data(), Capacity - 1), Capacity - 1);
    // Fifteen bytes are accepted but still pending, and neither value includes them. Code that
    // needs the logical end has to flush first.
    EXPECT_EQ(Stream.GetSize(), 0);
    EXPECT_EQ(Stream.GetPosition(), 0);
    Stream.Flush();
    EXPECT_EQ(Stream.GetSize(), Capacity - 1);
    EXPECT_EQ(Stream.GetPosition(), Capacity - 1);
}

TEST_F(BufferedFileStreamTest, SeekWritesPendingBytesWhereTheyWereWritten) {
    ASSERT_EQ(Stream.Write("abcdef", 6), 6);
    // The six pending bytes must go out at offset 0 before the position moves, or they would land
    // at offset 1. XY then replaces the bytes at 1 and 2.
    EXPECT_EQ(Stream.Seek(1), 1);
    ASSERT_EQ(Stream.Write("XY", 2), 2);
    Stream.Close();
    EXPECT_EQ(OnDisk(), "aXYdef");
}

TEST(BufferedFileStreamLifetime, DestructionWritesPendingBytes) {
    TempFolder folder;
    const std::string path = folder.Path("destroyed");
    {
        BufferedFileStream stream(Capacity);
        ASSERT_TRUE(stream.Open(path.c_str(), true, false));
        ASSERT_EQ(stream.Write("kept", 4), 4);
        EXPECT_EQ(ReadWholeFile(path), "");
    }
    EXPECT_EQ(ReadWholeFile(path), "kept");
}

TEST(BufferedFileStreamCapacity, DefaultsTo64KibAndIsAtLeastOne) {
    EXPECT_EQ(BufferedFileStream().GetCapacity(), 64 * 1024);
    EXPECT_EQ(BufferedFileStream(0).GetCapacity(), 1);
    EXPECT_EQ(BufferedFileStream(-7).GetCapacity(), 1);

    TempFolder folder;
    const std::string path = folder.Path("one");
    BufferedFileStream stream(0);
    ASSERT_TRUE(stream.Open(path.c_str(), true, false));
    // A capacity of 0 is raised to 1, so each byte fills the buffer and nothing stays pending.
    EXPECT_EQ(stream.Write("abc", 3), 3);
    EXPECT_EQ(stream.GetPendingCount(), 0);
    EXPECT_EQ(ReadWholeFile(path), "abc");
}

TEST(BufferedFileStreamReading, ReadsTheFileAndRefusesWrites) {
    TempFolder folder;
    const std::string path = folder.Path("read");
    WriteWholeFile(path, "content");
    BufferedFileStream stream(Capacity);
    ASSERT_TRUE(stream.Open(path.c_str(), false, false));
    // A refused write gives -1, which differs from the 0 of an empty write.
    EXPECT_EQ(stream.Write("x", 1), -1);
    char bytes[16] = {};
    EXPECT_EQ(stream.Read(bytes, 16), 7);
    stream.Close();
    EXPECT_EQ(ReadWholeFile(path), "content");
}
