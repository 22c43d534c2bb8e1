// The behaviour every stream shares, run over each implementation through a small adapter per medium.
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "core/io/BufferStream.h"
#include "core/io/BufferedFileStream.h"
#include "core/io/FileStream.h"
#include "core/io/MemoryStream.h"
#include "tests/support/BufferBytes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"

using namespace nxCore;
using namespace nxTest;

namespace {

// A file in a temporary folder behind a stream of type FileStreamType, made with `streamArguments`. The
// stream is destroyed first: Windows removes no file that is still open, so the folder would stay.
template <typename FileStreamType, int... streamArguments> struct FileMediumOf {
    // Declared before Path, whose initializer already calls Folder.Path.
    TempFolder Folder;
    std::string Path = Folder.Path("medium");
    // The pack may be empty: FileMedium builds its stream from {} and BufferedFileMedium from {4}.
    FileStreamType Stream{streamArguments...};

    bool OpenForReading(const std::string& bytes) {
        Stream.Close(); // Windows lets nobody write a file we hold open
        WriteWholeFile(Path, bytes);
        return Stream.Open(Path.c_str(), false, false);
    }
    bool OpenForWriting() { return Stream.Open(Path.c_str(), true, false); }
    std::string Written() {
        // Closed before the file is read back, so the result does not depend on bytes the stream
        // still holds. The stream can take no more writes after this.
        Stream.Close();
        return ReadWholeFile(Path);
    }
};

using FileMedium = FileMediumOf<FileStream>;
using BufferedFileMedium = FileMediumOf<BufferedFileStream, 4>;

// The stream works on Data through a pointer, so Written can look at the buffer directly and
// leaves the stream open, unlike the file adapter.
struct BufferMedium {
    BufferStream Stream;
    Buffer Data;

    bool OpenForReading(const std::string& bytes) {
        Fill(Data, bytes);
        return Stream.Open(&Data, false);
    }
    bool OpenForWriting() { return Stream.Open(&Data, true); }
    std::string Written() { return Contents(Data); }
};

// Has no OpenForWriting and no Written, which is why WritableMedia leaves it out.
struct MemoryMedium {
    MemoryStream Stream;
    std::string Data;

    bool OpenForReading(const std::string& bytes) {
        // The stream gets a pointer and a length, while the tests pass a temporary string; the
        // copy in Data keeps the bytes alive for the reads that follow OpenForReading.
        Data = bytes;
        return Stream.Open(Data.data(), static_cast<int64_t>(Data.size()));
    }
};

template <typename Medium> class StreamContract : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for every test, so each one starts with a stream that was
    // never opened.
    Medium M;
};

using Media = ::testing::Types<FileMedium, BufferedFileMedium, BufferMedium, MemoryMedium>;
// Each TYPED_TEST of this suite is compiled and run once per type in Media, so an adapter must
// offer every member those tests use.
TYPED_TEST_SUITE(StreamContract, Media);

} // namespace

TYPED_TEST(StreamContract, ReadsInPiecesUntilTheEnd) {
    // The base class depends on the type parameter, so M is found only through this->. The
    // reference to Stream sends the calls through the shared interface rather than the concrete
    // class.
    Stream& stream = this->M.Stream;
    ASSERT_TRUE(this->M.OpenForReading("0123456789"));
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_TRUE(stream.CanRead());
    EXPECT_FALSE(stream.CanWrite());
    EXPECT_EQ(stream.GetSize(), 10);
    EXPECT_EQ(stream.GetPosition(), 0);
    EXPECT_FALSE(stream.IsEndOfStream());

    char bytes[16] = {};
    EXPECT_EQ(stream.Read(bytes, 8), 8);
    EXPECT_EQ(std::string(bytes, 8), "01234567");
    EXPECT_EQ(stream.GetPosition(), 8);
    EXPECT_FALSE(stream.IsEndOfStream());
    // Eight of the ten bytes are gone, so a request for 8 is cut to the 2 that are left and is no
    // error.
    EXPECT_EQ(stream.Read(bytes, 8), 2);
    EXPECT_EQ(std::string(bytes, 2), "89");
    EXPECT_TRUE(stream.IsEndOfStream());
    // At the end a read gives 0; -1 is kept for a stream that refuses to read at all.
    EXPECT_EQ(stream.Read(bytes, 8), 0);
    EXPECT_EQ(stream.Read(bytes, 0), 0);
}

TYPED_TEST(StreamContract, SeekMovesTheNextRead) {
    Stream& stream = this->M.Stream;
    ASSERT_TRUE(this->M.OpenForReading("0123456789"));
    EXPECT_EQ(stream.Seek(4), 4);
    EXPECT_EQ(stream.GetPosition(), 4);
    char bytes[100] = {};
    // From position 4 of 10 bytes, 6 are left however many are asked for.
    EXPECT_EQ(stream.Read(bytes, 100), 6);
    EXPECT_EQ(std::string(bytes, 6), "456789");
    EXPECT_EQ(stream.Seek(0), 0);
    // The read above reached the end, so seeking back has to clear that state as well as move the
    // position.
    EXPECT_FALSE(stream.IsEndOfStream());
    EXPECT_EQ(stream.Read(bytes, 1), 1);
    EXPECT_EQ(bytes[0], '0');
}

TYPED_TEST(StreamContract, AReadStreamRefusesWrites) {
    ASSERT_TRUE(this->M.OpenForReading("abc"));
    EXPECT_EQ(this->M.Stream.Write("x", 1), -1);
}

TYPED_TEST(StreamContract, AnEmptyMediumIsAtItsEnd) {
    Stream& stream = this->M.Stream;
    ASSERT_TRUE(this->M.OpenForReading(""));
    EXPECT_EQ(stream.GetSize(), 0);
    // True before any read: no failed attempt is needed to discover the end.
    EXPECT_TRUE(stream.IsEndOfStream());
    char byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1), 0);
}

TYPED_TEST(StreamContract, ClosingDetachesAndRefusesEverything) {
    Stream& stream = this->M.Stream;
    ASSERT_TRUE(this->M.OpenForReading("abc"));
    stream.Close();
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_FALSE(stream.CanRead());
    EXPECT_FALSE(stream.CanWrite());
    char byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1), -1);
    EXPECT_EQ(stream.Write("x", 1), -1);
    EXPECT_EQ(stream.GetSize(), -1);
    EXPECT_EQ(stream.GetPosition(), -1);
    EXPECT_EQ(stream.Seek(1), -1);
    // A second Close must be harmless, since owners may close a stream that is closed already.
    stream.Close();
    EXPECT_FALSE(stream.IsOpen());
}

TYPED_TEST(StreamContract, ReopeningStartsAfresh) {
    Stream& stream = this->M.Stream;
    ASSERT_TRUE(this->M.OpenForReading("abc"));
    char bytes[4] = {};
    // Leaves the first medium half read, so a position or a byte carried over from "abc" would
    // show after the second open.
    ASSERT_EQ(stream.Read(bytes, 2), 2);
    ASSERT_TRUE(this->M.OpenForReading("xyz"));
    EXPECT_EQ(stream.GetPosition(), 0);
    EXPECT_EQ(stream.Read(bytes, 3), 3);
    EXPECT_EQ(std::string(bytes, 3), "xyz");
}

namespace {

// A suite of its own only to have a shorter type list; M is inherited, and the tests of
// StreamContract are not run again for it.
template <typename Medium> class WritableStreamContract : public StreamContract<Medium> {};
using WritableMedia = ::testing::Types<FileMedium, BufferedFileMedium, BufferMedium>;
TYPED_TEST_SUITE(WritableStreamContract, WritableMedia);

} // namespace

TYPED_TEST(WritableStreamContract, WritesArriveInOrderAndReadsAreRefused) {
    Stream& stream = this->M.Stream;
    ASSERT_TRUE(this->M.OpenForWriting());
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_TRUE(stream.CanWrite());
    EXPECT_FALSE(stream.CanRead());
    char byte = 0;
    // The refused read comes before the writes, so the final content also shows that it left no
    // trace.
    EXPECT_EQ(stream.Read(&byte, 1), -1);
    EXPECT_EQ(stream.Write("abc", 3), 3);
    EXPECT_EQ(stream.Write("defgh", 5), 5);
    // An empty write succeeds with 0, unlike the -1 of a refusal.
    EXPECT_EQ(stream.Write("", 0), 0);
    EXPECT_EQ(this->M.Written(), "abcdefgh");
}
