// Print: what reaches standard output at each buffer size boundary, and which heap buffers it takes.
#include "core/process/Print.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/platform/StandardOutput.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/ScopedVariable.h"

using namespace nxCore;
using namespace nxTest;

namespace {

// Array allocations of this program are recorded while a recorder is alive, and those of `refusedFrom`
// bytes or more refused; Print takes its heap buffers as arrays.
class AllocationRecorder;
AllocationRecorder* Recorder = nullptr;

class AllocationRecorder {
public:
    explicit AllocationRecorder(size_t refusedFrom = SIZE_MAX) : RefusedFrom(refusedFrom) { Recorder = this; }
    ~AllocationRecorder() { Recorder = nullptr; }
    AllocationRecorder(const AllocationRecorder&) = delete;
    AllocationRecorder& operator=(const AllocationRecorder&) = delete;

    const size_t RefusedFrom;
    std::vector<size_t> Sizes;
};

// Null when the heap, or the recorder, refuses.
void* AllocateArray(size_t size) noexcept {
    if (AllocationRecorder* recorder = Recorder) {
        Recorder = nullptr; // recording may itself allocate
        recorder->Sizes.push_back(size);
        Recorder = recorder;
        if (size >= recorder->RefusedFrom)
            return nullptr;
    }
    return std::malloc(size ? size : 1);
}

} // namespace

void* operator new[](size_t size) {
    if (void* block = AllocateArray(size))
        return block;
    throw std::bad_alloc();
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return AllocateArray(size);
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block, size_t) noexcept {
    std::free(block);
}

namespace {

std::vector<size_t> HeapSizesUpTo(size_t last) {
    std::vector<size_t> sizes;
    for (size_t size = 512; size <= last; size *= 2)
        sizes.push_back(size);
    return sizes;
}

std::string Message(size_t length) {
    std::string text(length, 'm');
    for (size_t i = 0; i < length; i += 97)
        text[i] = static_cast<char>('a' + i % 26); // so that a shifted or repeated piece shows
    return text;
}

} // namespace

// A message is written whole up to the ceiling and cut beyond it; when the heap refuses a buffer, the message
// is cut to what the last buffer it gave could hold.
TEST(Print, WritesMessagesWholeUpToTheCeilingAndCutsLongerOrRefusedOnes) {
    const struct {
        size_t Length;
        size_t RefusedFrom;
        size_t Written;
        std::vector<size_t> HeapSizes;
    } rows[] = {
        {1, SIZE_MAX, 1, {}},
        {255, SIZE_MAX, 255, {}},
        {256, SIZE_MAX, 256, {512}},
        {511, SIZE_MAX, 511, {512}},
        {512, SIZE_MAX, 512, {512, 1024}},
        {1023, SIZE_MAX, 1023, {512, 1024}},
        {1024, SIZE_MAX, 1024, HeapSizesUpTo(2048)},
        {1048575, SIZE_MAX, 1048575, HeapSizesUpTo(1048576)},
        {1048576, SIZE_MAX, 1048575, HeapSizesUpTo(1048576)},
        {3000000, SIZE_MAX, 1048575, HeapSizesUpTo(1048576)},
        {300, 512, 255, {512}},
        {3000, 1024, 511, {512, 1024}},
        {3000000, 1048576, 524287, HeapSizesUpTo(1048576)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.Length << " characters, refused from " << row.RefusedFrom);
        const std::string message = Message(row.Length);
        CapturedOutput output;
        AllocationRecorder heap(row.RefusedFrom);
        Print("%s", message.c_str());
        const std::vector<size_t> sizes = heap.Sizes;
        const std::string written = output.Take();
        EXPECT_EQ(sizes, row.HeapSizes);
        ASSERT_EQ(written.size(), row.Written);
        EXPECT_TRUE(written == message.substr(0, row.Written));
    }
}

TEST(Print, FormatsEveryAttemptFromTheFirstArgument) {
    const std::string filler(700, 'x');
    CapturedOutput output;
    Print("%d|%s|%d|%c\r\n", 17, filler.c_str(), -4, 'z');
    EXPECT_EQ(output.Take(), "17|" + filler + "|-4|z\r\n");
}

TEST(Print, WritesUpToTheFirstNulAndNothingForAnEmptyMessage) {
    CapturedOutput output;
    Print("ab%ccd", 0);
    Print("%s", "");
    Print("\r\n");
    EXPECT_EQ(output.Take(), std::string("ab\r\n"));
}

#ifndef _WIN32
// The POSIX C library's formatter fails on a wide character that the C locale cannot encode; the Windows
// runtime writes a substitute instead, so there no message fails to render.
TEST(Print, TriesEveryHeapSizeForAMessageThatCannotBeRenderedAndWritesWhatCameBeforeTheError) {
    CapturedOutput output;
    AllocationRecorder heap;
    Print("abc%lsdef", L"\u00e9");
    const std::vector<size_t> sizes = heap.Sizes;
    EXPECT_EQ(sizes, HeapSizesUpTo(1048576));
    EXPECT_EQ(output.Take(), "abc");
}
#endif

#ifndef _WIN32
// A reader that has gone away is a write error like any other: the message is lost, the process goes on.
TEST(Print, AMessageToAPipeWithoutReaderIsLostAndTheProcessGoesOn) {
    Platform::PrepareStandardOutput();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    std::fflush(stdout);
    const int saved = dup(1);
    dup2(ends[1], 1);
    close(ends[1]);
    Print("lost\r\n");
    const int flushed = std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::clearerr(stdout);
    EXPECT_NE(flushed, 0);
}
#endif

// The journal files a line by the priority a "<n>" before it gives: only a stream that systemd connected to
// it (JOURNAL_STREAM names its device and inode, and it is still that file) gets one; any other output is
// exactly what Print writes. Windows has no journal.
TEST(PrintAt, BeginsALineWithItsPriorityOnlyWhereTheStreamIsTheJournal) {
    for (std::FILE* stream : {stdout, stderr}) {
        const struct {
            const char* Name;
            bool Named;
            const char* Other;
            bool Prefixed;
        } rows[] = {
            {"no journal", false, nullptr, false},
            {"the journal is this stream", true, nullptr, true},
            {"the journal is another file", false, "1:2", false},
            {"an unreadable setting", false, "journal", false},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(stream == stdout ? "stdout, " : "stderr, ") + row.Name);
            CapturedOutput output(stream);
            const std::string identity = output.Identity();
            ScopedVariable journal("JOURNAL_STREAM", row.Named ? identity.c_str() : row.Other);
            if (stream == stdout)
                PrintAt(MessageLevel::Error, "failed %d\n", 1);
            else
                PrintErrorAt(MessageLevel::Info, "said %d\n", 2);
#ifdef _WIN32
            const bool prefixed = false;
#else
            const bool prefixed = row.Prefixed;
#endif
            const std::string plain = stream == stdout ? "failed 1\n" : "said 2\n";
            const std::string lead = stream == stdout ? "<3>" : "<6>";
            EXPECT_EQ(output.Take(), prefixed ? lead + plain : plain);
        }
    }
}
