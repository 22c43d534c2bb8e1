// SaveFile: the buffer's bytes replace the file's, through the platform's safe replacement.
#include <gtest/gtest.h>
#include <string>

#include "core/io/WholeFile.h"
#include "tests/support/BufferBytes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"

using namespace nxCore;
using namespace nxTest;

TEST(SaveFile, ReplacesTheFileAndLoadsBackTheSameBytes) {
    TempFolder folder;
    const std::string path = folder.Path("saved");
    WriteWholeFile(path, "old content that is longer than some of the new ones");
    // The sizes sit around the 8192-byte block: 8192 fills one block exactly, 8193 needs a second
    // and 20000 needs three. Their order matters too: 0 after 20000 and 1 after 8193 show that no
    // tail of a longer file survives a shorter save.
    for (int size : {20000, 0, 8192, 8193, 1}) {
        SCOPED_TRACE(size);
        Buffer buffer;
        Fill(buffer, PatternBytes(size));
        Platform::SaveResult result;
        ASSERT_TRUE(SaveFile(path.c_str(), buffer, result)) << Platform::SaveStageName(result.Stage);
        EXPECT_EQ(result.Status, Platform::SaveStatus::Ok);
        // Checked without LoadFile first, so that an error which saving and loading share cannot
        // cancel itself out.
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
    // The first block is exactly full, so room for one more byte takes a second block. No data
    // goes into it, and the save must follow the length, not the block count.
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
    // Preset to Ok, so that Failed below can only come from the save itself.
    result.Status = Platform::SaveStatus::Ok;
    EXPECT_FALSE(SaveFile(folder.Path("missing/file").c_str(), buffer, result));
    EXPECT_EQ(result.Status, Platform::SaveStatus::Failed);
    const std::string inner = folder.Path("inner");
    // Here the parent exists and the target itself is the folder.
    std::filesystem::create_directory(inner);
    EXPECT_FALSE(SaveFile(inner.c_str(), buffer));
}
