// FileStream and BufferedFileStream over real files: opening cases, refusals, closed state, 64-bit sizes.
#include "core/io/FileStream.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/io/BufferedFileStream.h"
#include "tests/support/BufferBytes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"

using namespace nxCore;
using namespace nxTest;

namespace {

// Runs the same cases over both stream types, so that gathering writes in memory does not change
// how files are opened, refused, named, sized or closed. The fixture gives each typed case a
// temporary folder and a stream that is not yet open, and these cases close the stream before they
// read a written file back by path. The plain cases at the end use FileStream alone, for its mode,
// its immediate writes and its reads into several rooms. Open takes the path, then whether to
// write, then whether to append.
template <typename FileType> class FileStreams : public ::testing::Test {
protected:
    TempFolder Folder;
    // Declared after Folder so that it is destroyed first, while the folder is still there.
    FileType Stream;
};

using FileTypes = ::testing::Types<FileStream, BufferedFileStream>;
TYPED_TEST_SUITE(FileStreams, FileTypes);

} // namespace

TYPED_TEST(FileStreams, ANewStreamIsClosed) {
    // The fixture base depends on the template parameter, so its members are found only through
    // this.
    TypeParam& stream = this->Stream;
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_FALSE(stream.CapabilityA());
    EXPECT_FALSE(stream.CapabilityB());
    EXPECT_FALSE(stream.CapabilityC());
    EXPECT_FALSE(stream.CapabilityD());
    EXPECT_EQ(stream.GetName(), nullptr);
    EXPECT_FALSE(stream.IsEndOfStream());
    // -1 stands for "no file" and so differs from the 0 of an empty file.
    EXPECT_EQ(stream.GetSize(), -1);
    // There is no file to work on here; the test only requires that both calls return.
    stream.Flush();
    stream.Close();
}

TYPED_TEST(FileStreams, OpeningAMissingFileForReadingFails) {
    TypeParam& stream = this->Stream;
    EXPECT_FALSE(stream.Open(this->Folder.Path("missing").c_str(), false, false));
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.GetName(), nullptr);
    char byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1), -1);
    EXPECT_FALSE(stream.Open(nullptr, false, false));
}

TYPED_TEST(FileStreams, AFailedOpenClosesTheFileOpenBefore) {
    TypeParam& stream = this->Stream;
    const std::string path = this->Folder.Path("present");
    WriteWholeFile(path, "abc");
    ASSERT_TRUE(stream.Open(path.c_str(), false, false));
    // The earlier file is given up even though the new one cannot be opened, so a caller cannot go
    // on using the old one after a failed Open.
    EXPECT_FALSE(stream.Open(this->Folder.Path("missing").c_str(), false, false));
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.GetName(), nullptr);
}

TYPED_TEST(FileStreams, AFolderIsRefusedForReadingAndWriting) {
    TypeParam& stream = this->Stream;
    const std::string folder = this->Folder.Path("");
    for (bool write : {false, true})
        for (bool append : {false, true}) {
            EXPECT_FALSE(stream.Open(folder.c_str(), write, append)) << write << append;
            EXPECT_FALSE(stream.IsOpen());
        }
}

TYPED_TEST(FileStreams, ADeviceIsRefused) {
#if defined(_WIN32)
    const char* device = "NUL";
#else
    const char* device = "/dev/null";
#endif
    TypeParam& stream = this->Stream;
    // The system itself would open the null device like a file, so the refusal has to come from
    // the stream.
    EXPECT_FALSE(stream.Open(device, false, false));
    EXPECT_FALSE(stream.Open(device, true, false));
    EXPECT_FALSE(stream.IsOpen());
}

TYPED_TEST(FileStreams, TheNameIsTheStreamsOwnCopyOfThePath) {
    TypeParam& stream = this->Stream;
    std::string path = this->Folder.Path("named");
    WriteWholeFile(path, "x");
    const std::string expected = path;
    ASSERT_TRUE(stream.Open(path.c_str(), false, false));
    // Overwrites the caller's characters at the same length. A stream that had kept only the
    // pointer would now report question marks.
    path.assign(path.size(), '?');
    ASSERT_NE(stream.GetName(), nullptr);
    EXPECT_EQ(std::string(stream.GetName()), expected);
    stream.Close();
    EXPECT_EQ(stream.GetName(), nullptr);
}

TYPED_TEST(FileStreams, WritingFromScratchCutsTheFileAtOnce) {
    TypeParam& stream = this->Stream;
    const std::string path = this->Folder.Path("cut");
    WriteWholeFile(path, std::string(100, 'o'));
    ASSERT_TRUE(stream.Open(path.c_str(), true, false));
    // The size is asked before any write, so the old 100 bytes must be cut by Open itself and not
    // by the first write or by Close.
    EXPECT_EQ(stream.GetSize(), 0);
    stream.Close();
    EXPECT_EQ(ReadWholeFile(path), "");
}

TYPED_TEST(FileStreams, AppendingWritesAfterTheEnd) {
    TypeParam& stream = this->Stream;
    const std::string path = this->Folder.Path("append");
    WriteWholeFile(path, std::string(100, 'o'));
    ASSERT_TRUE(stream.Open(path.c_str(), true, true));
    EXPECT_EQ(stream.GetPosition(), 100);
    EXPECT_EQ(stream.Write("12345", 5), 5);
    // BufferedFileStream still holds the five bytes in memory here. Without the flush its size
    // would be 100 and not 105.
    stream.Flush();
    EXPECT_EQ(stream.GetSize(), 105);
    stream.Close();
    EXPECT_EQ(ReadWholeFile(path), std::string(100, 'o') + "12345");

    const std::string fresh = this->Folder.Path("fresh");
    // Appending to a file that does not exist creates it, empty and ready for writing.
    ASSERT_TRUE(stream.Open(fresh.c_str(), true, true));
    EXPECT_EQ(stream.GetSize(), 0);
    stream.Close();
    EXPECT_EQ(ReadWholeFile(fresh), "");
}

// A sparse file past 4 GiB: sizes and positions keep their high half.
TYPED_TEST(FileStreams, SizesAndPositionsPastFourGibibytes) {
    TypeParam& stream = this->Stream;
    const std::string path = this->Folder.Path("large");
    // This is 5368709243. Cut to 32 bits it would become 1073741947, so a size or position that
    // loses its high half fails the comparisons below.
    const int64_t far = (int64_t{5} << 30) + 123;
    ASSERT_TRUE(stream.Open(path.c_str(), true, false));
    ASSERT_EQ(stream.Seek(far), far);
    ASSERT_EQ(stream.GetPosition(), far);
    const int written = stream.Write("end", 3);
    stream.Close();
    ASSERT_EQ(written, 3) << "the test folder's file system does not take a byte at 5 GiB";

    ASSERT_TRUE(stream.Open(path.c_str(), false, false));
    EXPECT_EQ(stream.GetSize(), far + 3);
    // Starting one byte past far skips the "e", so two bytes are left and the read of eight comes
    // back short.
    EXPECT_EQ(stream.Seek(far + 1), far + 1);
    EXPECT_FALSE(stream.IsEndOfStream());
    char bytes[8] = {};
    EXPECT_EQ(stream.Read(bytes, 8), 2);
    EXPECT_EQ(std::string(bytes, 2), "nd");
    EXPECT_TRUE(stream.IsEndOfStream());
    // This position has a low half of zero and lies in the gap that was never written, which reads
    // as zeros. The start of the file would read the same, so it is the returned position that
    // shows the high half was kept.
    EXPECT_EQ(stream.Seek(int64_t{1} << 32), int64_t{1} << 32);
    EXPECT_EQ(stream.Read(bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), std::string(4, '\0'));
}

TEST(FileStream, ModeFollowsTheOpening) {
    TempFolder folder;
    const std::string path = folder.Path("mode");
    FileStream stream;
    EXPECT_EQ(stream.GetMode(), FileStream::Closed);
    ASSERT_TRUE(stream.Open(path.c_str(), true, false));
    EXPECT_EQ(stream.GetMode(), FileStream::Writing);
    // Opens again without a Close in between. With write false the stream is for reading, even
    // though append is true.
    ASSERT_TRUE(stream.Open(path.c_str(), false, true));
    EXPECT_EQ(stream.GetMode(), FileStream::Reading);
    EXPECT_EQ(stream.Seek(-1), -1);
    stream.Close();
    EXPECT_EQ(stream.GetMode(), FileStream::Closed);
}

TEST(FileStream, EveryWriteReachesTheFileAtOnce) {
    TempFolder folder;
    const std::string path = folder.Path("direct");
    FileStream stream;
    ASSERT_TRUE(stream.Open(path.c_str(), true, false));
    EXPECT_EQ(stream.Write("abc", 3), 3);
    // Read by path before any flush or close, which is where this class differs from the buffered
    // one.
    EXPECT_EQ(ReadWholeFile(path), "abc");
    EXPECT_EQ(stream.GetSize(), 3);
    EXPECT_EQ(stream.GetPosition(), 3);
}

TEST(FileStream, ReadIntoFillsTheRoomsInOrderUntilTheEnd) {
    TempFolder folder;
    const std::string path = folder.Path("rooms");
    const std::string bytes = "0123456789abcdefghij";
    WriteWholeFile(path, bytes);
    FileStream stream;
    ASSERT_TRUE(stream.Open(path.c_str(), false, false));
    char a[3] = {};
    char b[5] = {};
    char c[8] = {};
    const Platform::ReadRoom rooms[] = {{a, 3}, {b, 5}, {c, 8}};
    // The rooms hold 3 + 5 + 8 = 16 of the 20 bytes, so four are left for the next call.
    EXPECT_EQ(stream.ReadInto(rooms, 3), 16);
    EXPECT_EQ(std::string(a, 3) + std::string(b, 5) + std::string(c, 8), bytes.substr(0, 16));
    // "ghi" goes to a and "j" to the first byte of b. The rest of b and all of c keep what the
    // first call put there, so only the returned count tells which bytes are new.
    EXPECT_EQ(stream.ReadInto(rooms, 3), 4) << "the end cuts the read short";
    EXPECT_EQ(std::string(a, 3) + std::string(b, 1), bytes.substr(16));
    // Zero means the end was reached; -1 is what a closed stream returns.
    EXPECT_EQ(stream.ReadInto(rooms, 3), 0);
    EXPECT_EQ(stream.ReadInto(rooms, 0), 0);

    // Rooms past the limit are left alone.
    stream.Close(); // Windows lets no one write a file open for reading
    const std::string longer = PatternBytes(Platform::ReadRoomLimit + 10);
    WriteWholeFile(path, longer);
    ASSERT_TRUE(stream.Open(path.c_str(), false, false));
    // One room more than the limit, each a single byte of this string. The file is longer than
    // that, so only the limit can stop the read, and the last "-" must survive.
    std::string many(Platform::ReadRoomLimit + 1, '-');
    // The rooms point into many, so that string must not grow or move while they are in use.
    std::vector<Platform::ReadRoom> single;
    for (char& byte : many)
        single.push_back({&byte, 1});
    EXPECT_EQ(stream.ReadInto(single.data(), static_cast<int>(single.size())), Platform::ReadRoomLimit);
    EXPECT_EQ(many, longer.substr(0, Platform::ReadRoomLimit) + "-");

    stream.Close();
    EXPECT_EQ(stream.ReadInto(rooms, 3), -1);
}
