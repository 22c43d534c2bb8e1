// File stamps: the same for an untouched file, different after a write, a replacement or another file.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "core/platform/File.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace nxCore::Platform;
using namespace nxTest;

class FileStampTest : public ::testing::Test {
protected:
    fs::path Write(const char* name, const std::string& bytes) {
        fs::path path = Folder.Path(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    // The stamp of the file at `path`, through an open handle as a load takes it.
    FileStamp StampOf(const fs::path& path) {
        FileStamp stamp;
        const FileHandle file = OpenFile(path.string().c_str(), FileOpening::Read);
        EXPECT_NE(file, NoFile) << path;
        EXPECT_TRUE(GetFileStamp(file, stamp));
        CloseFile(file);
        return stamp;
    }

    TempFolder Folder;
};

TEST_F(FileStampTest, TellsAnUntouchedFileFromAWrittenReplacedOrOtherOne) {
    const fs::path hosts = Write("hosts", "127.0.0.1 localhost\n");
    const FileStamp first = StampOf(hosts);
    EXPECT_EQ(first.Size, 20);
    EXPECT_EQ(StampOf(hosts), first) << "an untouched file";

    EXPECT_NE(StampOf(Write("other", "127.0.0.1 localhost\n")), first) << "another file, same bytes";

    Write("hosts", "127.0.0.1 localhost\n10.0.0.1 nas\n");
    const FileStamp appended = StampOf(hosts);
    EXPECT_NE(appended, first) << "written in place";
    EXPECT_EQ(appended.Id, first.Id);

    fs::rename(Write("new", "10.0.0.1 nas\n127.0.0.1 localhost\n"), hosts);
    EXPECT_NE(StampOf(hosts).Id, first.Id) << "replaced by a rename";
}

} // namespace
