// Whole files and texts: loading, saving, the stream copies, appending text and comparison.
#include "core/io/WholeFile.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "core/io/BufferStream.h"
#include "core/io/FileStream.h"
#include "tests/support/BufferBytes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RefusingBuffer.h"
#include "tests/support/TempFolder.h"

using namespace nxCore;
using namespace nxTest;

namespace {

#if defined(_WIN32)
constexpr bool ShareModes = true; // a file open for reading refuses every writer
#else
constexpr bool ShareModes = false;
#endif

/// What another writer does to a file: cut it to nothing and write `bytes` (the platform's own open for
/// writing). False when the system refuses, as Windows does while the file is open for reading.
bool Rewrite(const std::string& path, const std::string& bytes) {
    const Platform::FileHandle file = Platform::OpenFile(path.c_str(), Platform::FileOpening::Create);
    if (file == Platform::NoFile)
        return false;
    const int written = Platform::WriteFile(file, bytes.data(), static_cast<int>(bytes.size()));
    Platform::CloseFile(file);
    return written == static_cast<int>(bytes.size());
}

/// The stamp the file at `path` has now.
Platform::FileStamp StampNow(const std::string& path) {
    Platform::FileStamp stamp;
    const Platform::FileHandle file = Platform::OpenFile(path.c_str(), Platform::FileOpening::Read);
    EXPECT_TRUE(file != Platform::NoFile && Platform::GetFileStamp(file, stamp));
    Platform::CloseFile(file);
    return stamp;
}

/// Whether the buffer holds exactly `bytes`; a failure tells the sizes and the first byte that differs
/// rather than printing both.
testing::AssertionResult HoldsExactly(const Buffer& buffer, const std::string& bytes) {
    const std::string held = Contents(buffer);
    if (held == bytes)
        return testing::AssertionSuccess();
    size_t same = 0;
    while (same < held.size() && same < bytes.size() && held[same] == bytes[same])
        ++same;
    return testing::AssertionFailure()
           << "holds " << held.size() << " bytes, not " << bytes.size() << "; the first " << same << " agree";
}

/// A file stream under a load that changes its file while it is read: during each of the first
/// `RewrittenOpens` reads of the whole file, after its `AfterRead`-th read call, another writer rewrites
/// the file with Version(open); during each of the first `CutOpens` its first read call comes back with
/// half of its bytes and the stream claims its end, as if the file had ended there; on read call `FailAt`
/// of every open it delivers nothing.
class ChangingFile : public FileStream {
public:
    int RewrittenOpens = 0;
    int AfterRead = 1;
    int NewSize = 0;
    int CutOpens = 0;
    int FailAt = 0;
    int Opens = 0;
    std::vector<bool> Rewritten;

    std::string Version(int open) const {
        return std::string(static_cast<size_t>(NewSize), static_cast<char>('a' + open));
    }

    bool Open(const char* path, bool write, bool append) override {
        ++Opens;
        Reads = 0;
        Cut = false;
        Path = path;
        return FileStream::Open(path, write, append);
    }
    int64_t ReadInto(const Platform::ReadRoom* rooms, int count) override {
        if (++Reads == FailAt)
            return 0;
        const int64_t got = FileStream::ReadInto(rooms, count);
        if (Opens <= RewrittenOpens && Reads == AfterRead)
            Rewritten.push_back(Rewrite(Path, Version(Opens)));
        if (Opens <= CutOpens && Reads == 1) {
            Cut = true;
            return got / 2;
        }
        return got;
    }
    bool IsEndOfStream() const override { return Cut || FileStream::IsEndOfStream(); }

private:
    std::string Path;
    int Reads = 0;
    bool Cut = false;
};

/// A stream that hands out zero bytes without end, or until a total, and counts its calls.
class EndlessStream : public Stream {
public:
    explicit EndlessStream(int64_t total = -1, bool deliver = true) : Total(total), Deliver(deliver) {}

    bool CanRead() const override { return true; }
    bool IsEndOfStream() const override { return Total >= 0 && Given >= Total; }
    int64_t Read(void* /*destination*/, int64_t count) override {
        if (!Deliver)
            return 0;
        const int64_t n = Total >= 0 && Total - Given < count ? Total - Given : count;
        Given += n;
        return n;
    }

private:
    int64_t Total;
    bool Deliver;
    int64_t Given = 0;
};

/// A file stream that records the rooms and the bytes of every read it forwards.
class RecordingFile : public FileStream {
public:
    int64_t ReadInto(const Platform::ReadRoom* rooms, int count) override {
        int64_t room = 0;
        for (int i = 0; i < count; ++i)
            room += rooms[i].Size;
        Rooms.push_back(count);
        Room.push_back(room);
        return FileStream::ReadInto(rooms, count);
    }

    std::vector<int> Rooms;
    std::vector<int64_t> Room;
};

/// A file stream that is never opened yet claims to read: it takes at most `step` bytes per read, without
/// touching them, until a total.
class EndlessFile : public FileStream {
public:
    EndlessFile(int64_t total, int64_t step) : Total(total), Step(step) {}

    bool CanRead() const override { return true; }
    bool IsEndOfStream() const override { return Given >= Total; }
    int64_t ReadInto(const Platform::ReadRoom* rooms, int count) override {
        int64_t n = 0;
        for (int i = 0; i < count; ++i)
            n += rooms[i].Size;
        n = n < Step ? n : Step;
        n = n < Total - Given ? n : Total - Given;
        Given += n;
        return n;
    }

private:
    int64_t Total;
    int64_t Step;
    int64_t Given = 0;
};

/// A buffer whose every block is one shared block, so that a gibibyte costs no memory.
class OneBlockBuffer : public Buffer {
public:
    ~OneBlockBuffer() override { Clear(); }
    void* AllocateBlock() override { return Block; }
    void FreeBlock(void* /*block*/) override {}

private:
    alignas(16) char Block[BufferBlockSize] = {};
};

/// A stream that records the size of every write and stops taking bytes after a total.
class RecordingStream : public Stream {
public:
    explicit RecordingStream(int64_t capacity = INT64_MAX) : Capacity(capacity) {}

    bool CanWrite() const override { return true; }
    int64_t Write(const void* /*source*/, int64_t count) override {
        const int64_t n = count < Capacity - Taken ? count : Capacity - Taken;
        Pieces.push_back(count);
        Taken += n;
        return n;
    }

    std::vector<int64_t> Pieces;

private:
    int64_t Capacity;
    int64_t Taken = 0;
};

} // namespace

TEST(LoadFile, AMissingFileFailsAndLeavesTheBuffer) {
    TempFolder folder;
    Buffer buffer;
    Fill(buffer, "kept");
    EXPECT_FALSE(LoadFile(folder.Path("missing").c_str(), buffer));
    EXPECT_EQ(Contents(buffer), "kept");
    EXPECT_FALSE(LoadFile(String(), buffer));
    EXPECT_FALSE(LoadFile(folder.Path("").c_str(), buffer)) << "a folder is not a file";
}

// A load that fails says at which step, with the system's error code, so that the user can be told why.
TEST(LoadFile, AFailureNamesItsStepAndTheSystemsError) {
    TempFolder folder;
    for (const std::string& path : {folder.Path("missing"), folder.Path("")}) {
        SCOPED_TRACE(path);
        Buffer buffer;
        Platform::FileStamp stamp;
        LoadFailure failure;
        EXPECT_FALSE(LoadFile(path.c_str(), buffer, stamp, failure));
        EXPECT_EQ(failure.Stage, LoadStage::Open);
        EXPECT_NE(failure.SystemError, 0) << "no reason for a file that cannot be opened";
    }
    const std::string path = folder.Path("hosts");
    WriteWholeFile(path, "127.0.0.1 localhost\r\n");
    Buffer buffer;
    Platform::FileStamp stamp;
    LoadFailure failure;
    ASSERT_TRUE(LoadFile(path.c_str(), buffer, stamp, failure));
    EXPECT_EQ(failure.Stage, LoadStage::None);
}

TEST(LoadFile, ReplacesTheBufferWithTheFilesBytes) {
    TempFolder folder;
    struct Case {
        int Size;
        int Blocks;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{8192, 1}, Case{8193, 2}, Case{20000, 3}}) {
        SCOPED_TRACE(c.Size);
        const std::string path = folder.Path("file" + std::to_string(c.Size));
        const std::string bytes = PatternBytes(c.Size);
        WriteWholeFile(path, bytes);
        Buffer buffer;
        Fill(buffer, "old data");
        ASSERT_TRUE(LoadFile(path.c_str(), buffer));
        EXPECT_EQ(buffer.GetLength(), c.Size);
        EXPECT_EQ(buffer.GetBlockCount(), c.Blocks);
        EXPECT_EQ(Contents(buffer), bytes);
    }
}

// Another writer cuts the file and writes it anew while it loads: the load reads again and gives the
// new bytes whole with their stamp, never a mix or a prefix; a file that changes during every read fails
// the load. Windows lets no one write a file open for reading, so there the load gives the old bytes.
TEST(LoadFile, AFileRewrittenWhileItLoadsIsReadAgain) {
    TempFolder folder;
    constexpr int OldSize = 5 * BufferBlockSize + 100; // read as 1, 2 and then 4 blocks
    struct Case {
        const char* Name;
        int NewSize;
        int AfterRead;
        int RewrittenOpens;
    };
    for (const Case& c :
         {Case{"cut below what was read", 3000, 2, 1},
          Case{"cut, then written past what was read", 30000, 1, 1}, Case{"grown", 90000, 1, 1},
          Case{"emptied", 0, 1, 1}, Case{"rewritten after the read that found the end", 20000, 3, 1},
          Case{"rewritten during all reads but the last", 30000, 1, LoadAttempts - 1},
          Case{"rewritten during every read", 30000, 1, LoadAttempts}}) {
        SCOPED_TRACE(c.Name);
        const std::string path = folder.Path("hosts");
        WriteWholeFile(path, PatternBytes(OldSize));
        ChangingFile file;
        file.NewSize = c.NewSize;
        file.AfterRead = c.AfterRead;
        file.RewrittenOpens = c.RewrittenOpens;
        Buffer buffer;
        Platform::FileStamp stamp;
        LoadFailure failure;
        const bool loaded = LoadFile(path.c_str(), buffer, stamp, file, failure);
        EXPECT_FALSE(file.IsOpen());
        if (ShareModes) {
            EXPECT_EQ(file.Rewritten, std::vector<bool>{false});
            ASSERT_TRUE(loaded);
            EXPECT_TRUE(HoldsExactly(buffer, PatternBytes(OldSize)));
            EXPECT_EQ(stamp, StampNow(path));
            continue;
        }
        EXPECT_EQ(file.Rewritten, std::vector<bool>(static_cast<size_t>(c.RewrittenOpens), true));
        if (c.RewrittenOpens == LoadAttempts) {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(file.Opens, LoadAttempts);
            EXPECT_EQ(failure.Stage, LoadStage::OvertakenEachRead);
            continue;
        }
        ASSERT_TRUE(loaded);
        EXPECT_EQ(file.Opens, c.RewrittenOpens + 1);
        EXPECT_TRUE(HoldsExactly(buffer, file.Version(c.RewrittenOpens)));
        EXPECT_EQ(stamp, StampNow(path)) << "the stamp of the bytes given";
    }
}

// A read that ends before the size the file had when it was opened is no whole file, even when the stamp
// did not move: the load reads again, and fails when every read ends early. A read that fails while the
// file stays as it was fails the load at once.
TEST(LoadFile, AReadThatEndsEarlyIsReadAgainAndAFailedReadFails) {
    TempFolder folder;
    const std::string path = folder.Path("hosts");
    const std::string bytes = PatternBytes(3 * BufferBlockSize + 7);
    WriteWholeFile(path, bytes);
    struct Case {
        int CutOpens;
        int FailAt;
        bool Loads;
        int Opens;
    };
    for (const Case& c :
         {Case{1, 0, true, 2}, Case{LoadAttempts - 1, 0, true, LoadAttempts},
          Case{LoadAttempts, 0, false, LoadAttempts}, Case{0, 1, false, 1}, Case{0, 2, false, 1}}) {
        SCOPED_TRACE(testing::Message() << "cut " << c.CutOpens << ", fail at " << c.FailAt);
        ChangingFile file;
        file.CutOpens = c.CutOpens;
        file.FailAt = c.FailAt;
        Buffer buffer;
        Platform::FileStamp stamp;
        LoadFailure failure;
        EXPECT_EQ(LoadFile(path.c_str(), buffer, stamp, file, failure), c.Loads);
        EXPECT_EQ(file.Opens, c.Opens);
        if (!c.Loads) {
            EXPECT_EQ(failure.Stage, c.FailAt ? LoadStage::Read : LoadStage::OvertakenEachRead);
        }
        if (c.Loads) {
            EXPECT_TRUE(HoldsExactly(buffer, bytes));
            EXPECT_EQ(stamp, StampNow(path));
        }
    }
}

// A writer holds the file without read sharing for a moment, as a replacement does on Windows: the load
// waits for it. One that keeps holding it makes the load fail after a while rather than wait for good.
TEST(LoadFile, WaitsBrieflyForAWriterThatHoldsTheFile) {
    TempFolder folder;
    const std::string path = folder.Path("hosts");
    WriteWholeFile(path, "0.0.0.0 example\r\n");
    const Platform::FileHandle writer = Platform::OpenFile(path.c_str(), Platform::FileOpening::Append);
    ASSERT_NE(writer, Platform::NoFile);
    Buffer buffer;
    EXPECT_EQ(LoadFile(path.c_str(), buffer), !ShareModes) << "a writer that does not let go";
    std::thread releaser([writer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Platform::CloseFile(writer);
    });
    const bool loaded = LoadFile(path.c_str(), buffer);
    releaser.join();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(Contents(buffer), "0.0.0.0 example\r\n");
}

TEST(SaveFile, ReplacesTheFileAndLoadsBackTheSameBytes) {
    TempFolder folder;
    const std::string path = folder.Path("saved");
    WriteWholeFile(path, "old content that is longer than some of the new ones");
    for (int size : {20000, 0, 8192, 8193, 1}) {
        SCOPED_TRACE(size);
        Buffer buffer;
        Fill(buffer, PatternBytes(size));
        Platform::SaveResult result;
        ASSERT_TRUE(SaveFile(path.c_str(), buffer, result)) << Platform::SaveStageName(result.Stage);
        EXPECT_EQ(result.Status, Platform::SaveStatus::Ok);
        EXPECT_EQ(ReadWholeFile(path), PatternBytes(size));
        Buffer loaded;
        ASSERT_TRUE(LoadFile(path.c_str(), loaded));
        EXPECT_EQ(CompareBuffers(buffer, loaded), 0);
    }
}

TEST(SaveFile, CreatesAMissingFile) {
    TempFolder folder;
    const std::string path = folder.Path("new");
    Buffer buffer;
    Fill(buffer, "fresh\r\n");
    ASSERT_TRUE(SaveFile(path.c_str(), buffer));
    EXPECT_EQ(ReadWholeFile(path), "fresh\r\n");
}

TEST(SaveFile, SavesOnlyTheDataOfABufferWithASpareBlock) {
    TempFolder folder;
    const std::string path = folder.Path("spare");
    Buffer buffer;
    Fill(buffer, PatternBytes(8192));
    int size = 1;
    ASSERT_NE(buffer.GetWritePointer(size), nullptr);
    ASSERT_EQ(buffer.GetBlockCount(), 2);
    ASSERT_TRUE(SaveFile(path.c_str(), buffer));
    EXPECT_EQ(ReadWholeFile(path), PatternBytes(8192));
}

TEST(SaveFile, AMissingFolderOrAFolderAsTargetFails) {
    TempFolder folder;
    Buffer buffer;
    Fill(buffer, "data");
    EXPECT_FALSE(SaveFile(folder.Path("no/such/folder").c_str(), buffer));
    EXPECT_FALSE(SaveFile(String(), buffer));
    Platform::SaveResult result;
    result.Status = Platform::SaveStatus::Ok;
    EXPECT_FALSE(SaveFile(folder.Path("missing/file").c_str(), buffer, result));
    EXPECT_EQ(result.Status, Platform::SaveStatus::Failed);
    const std::string inner = folder.Path("inner");
    std::filesystem::create_directory(inner);
    EXPECT_FALSE(SaveFile(inner.c_str(), buffer));
}

TEST(CopyStreamToBuffer, ARefusingStreamLeavesTheBufferAlone) {
    Buffer buffer;
    Fill(buffer, "kept");
    Stream refusing;
    EXPECT_EQ(CopyStreamToBuffer(buffer, refusing), -1);
    EXPECT_EQ(Contents(buffer), "kept");
}

TEST(CopyStreamToBuffer, AReadOfNothingBeforeTheEndFails) {
    Buffer buffer;
    EndlessStream stuck(-1, false);
    EXPECT_EQ(CopyStreamToBuffer(buffer, stuck), -1);
}

TEST(CopyStreamToBuffer, AMissingBlockFails) {
    RefusingBuffer buffer;
    EndlessStream stream(10);
    EXPECT_EQ(CopyStreamToBuffer(buffer, stream), -1);
}

TEST(CopyStreamToBuffer, StopsAtTheLoadLimitAndFailsWhenMoreIsLeft) {
    {
        OneBlockBuffer buffer;
        EndlessStream exactlyTheLimit(LoadLimit);
        EXPECT_EQ(CopyStreamToBuffer(buffer, exactlyTheLimit), LoadLimit);
    }
    OneBlockBuffer buffer;
    EndlessStream oneByteMore(int64_t{LoadLimit} + 1);
    EXPECT_EQ(CopyStreamToBuffer(buffer, oneByteMore), -1);
    EXPECT_EQ(buffer.GetLength(), LoadLimit) << "no read goes past the limit";
}

// Each full read of a file doubles the next, up to FileReadBlocks blocks; the blocks a last read left
// empty go back.
TEST(CopyStreamToBuffer, ReadsAFileInWideningReads) {
    TempFolder folder;
    constexpr int Block = BufferBlockSize;
    struct Case {
        int Size;
        std::vector<int> Rooms;
    };
    for (const Case& c : {Case{0, {}}, Case{100, {1}}, Case{Block, {1, 2}}, Case{3 * Block, {1, 2, 4}},
                          Case{3 * Block + 1, {1, 2, 4}}, Case{90 * Block + 5, {1, 2, 4, 8, 16, 32, 32}}}) {
        SCOPED_TRACE(c.Size);
        const std::string path = folder.Path("file" + std::to_string(c.Size));
        WriteWholeFile(path, PatternBytes(c.Size));
        RecordingFile file;
        ASSERT_TRUE(file.Open(path.c_str(), false, false));
        Buffer buffer;
        EXPECT_EQ(CopyStreamToBuffer(buffer, file), c.Size);
        EXPECT_EQ(file.Rooms, c.Rooms);
        for (size_t i = 0; i < file.Rooms.size(); ++i)
            EXPECT_EQ(file.Room[i], int64_t{file.Rooms[i]} * Block) << "read " << i;
        EXPECT_EQ(Contents(buffer), PatternBytes(c.Size));
        EXPECT_EQ(buffer.GetBlockCount(), (c.Size + Block - 1) / Block);
    }
}

// Reads that stop short of the end keep the rest of a block for the next one, so the limit falls inside
// a read's rooms.
TEST(CopyStreamToBuffer, AFileStopsAtTheLoadLimitAndFailsWhenMoreIsLeft) {
    constexpr int64_t Step = 100000;
    {
        OneBlockBuffer buffer;
        EndlessFile exactlyTheLimit(LoadLimit, Step);
        EXPECT_EQ(CopyStreamToBuffer(buffer, exactlyTheLimit), LoadLimit);
    }
    OneBlockBuffer buffer;
    EndlessFile oneByteMore(int64_t{LoadLimit} + 1, Step);
    EXPECT_EQ(CopyStreamToBuffer(buffer, oneByteMore), -1);
    EXPECT_EQ(buffer.GetLength(), LoadLimit) << "no read goes past the limit";
}

TEST(CopyStreamToBuffer, ReadsABoundedBufferStream) {
    Buffer source;
    Fill(source, PatternBytes(20000));
    BufferStream stream;
    ASSERT_TRUE(stream.Open(&source, false, 100, 19000));
    Buffer copy;
    EXPECT_EQ(CopyStreamToBuffer(copy, stream), 18900);
    EXPECT_EQ(Contents(copy), PatternBytes(20000).substr(100, 18900));
}

TEST(CopyBufferToStream, WritesOnePiecePerBlock) {
    Buffer buffer;
    Fill(buffer, PatternBytes(20000));
    RecordingStream stream;
    EXPECT_EQ(CopyBufferToStream(buffer, stream), 20000);
    EXPECT_EQ(stream.Pieces, (std::vector<int64_t>{8192, 8192, 3616}));
}

TEST(CopyBufferToStream, AWriteOfNothingEndsTheCopy) {
    Buffer buffer;
    Fill(buffer, PatternBytes(20000));
    RecordingStream full(10000);
    EXPECT_EQ(CopyBufferToStream(buffer, full), 10000);
    EXPECT_EQ(full.Pieces, (std::vector<int64_t>{8192, 8192, 6384}));
    Stream refusing;
    EXPECT_EQ(CopyBufferToStream(buffer, refusing), -1);
}

TEST(CopyBufferToStream, FillsAFileThroughAStream) {
    TempFolder folder;
    const std::string path = folder.Path("copied");
    Buffer buffer;
    Fill(buffer, PatternBytes(20000));
    FileStream file;
    ASSERT_TRUE(file.Open(path.c_str(), true, false));
    EXPECT_EQ(CopyBufferToStream(buffer, file), 20000);
    file.Close();
    EXPECT_EQ(ReadWholeFile(path), PatternBytes(20000));
}

TEST(AppendText, AppendsTheBytesWithoutTheNul) {
    Buffer buffer;
    EXPECT_TRUE(AppendText(nullptr, buffer));
    EXPECT_TRUE(AppendText("", buffer));
    EXPECT_EQ(buffer.GetLength(), 0);
    EXPECT_EQ(buffer.GetBlockCount(), 0);
    EXPECT_TRUE(AppendText("ab", buffer));
    EXPECT_TRUE(AppendText("c", buffer));
    EXPECT_EQ(Contents(buffer), "abc");
}

TEST(AppendText, ReportsTextThatDidNotFit) {
    RefusingBuffer buffer;
    EXPECT_FALSE(AppendText("line", buffer));
    EXPECT_TRUE(AppendText("", buffer));
}

TEST(CompareBuffers, LengthDecidesFirstThenUnsignedBytes) {
    struct Case {
        std::string A;
        std::string B;
        int Order;
    };
    const std::string big = PatternBytes(20000);
    std::string bigChanged = big;
    bigChanged[16385] = static_cast<char>(bigChanged[16385] + 1);
    for (const Case& c :
         {Case{"abc", "abd", -1}, Case{"abd", "abc", 1}, Case{"abcd", "abd", 1}, Case{"", "", 0},
          Case{"\x80", "\x7f", 1}, Case{"\x7f", "\xff", -1}, Case{"ab", "abc", -1}, Case{big, big, 0},
          Case{big, bigChanged, -1}, Case{bigChanged, big, 1}}) {
        SCOPED_TRACE(c.A.substr(0, 8) + " vs " + c.B.substr(0, 8));
        Buffer a;
        Buffer b;
        Fill(a, c.A);
        Fill(b, c.B);
        EXPECT_EQ(CompareBuffers(a, b), c.Order);
    }
}
