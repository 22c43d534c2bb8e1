// Opening files: what another process's hold on a file does to an open.
#ifndef _WIN32

#include "core/platform/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"

using namespace nxCore::Platform;
using namespace nxTest;

namespace {

void IgnoreSignal(int) {}

} // namespace

// A save of another process holds a lease on the file for the moment of its rewrite: an open for reading
// waits for it, and does not fail for a file that is only busy.
TEST(OpenFile, WaitsForAnotherProcessesLeaseOnTheFile) {
    ASSERT_EQ(geteuid(), 0u) << "a lease on a file needs its owner or root";
    TempFolder folder;
    const std::string path = folder.Path("hosts");
    WriteWholeFile(path, "old");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGIO, IgnoreSignal);
        const int file = open(path.c_str(), O_RDWR);
        const bool leased = file >= 0 && fcntl(file, F_SETLEASE, F_WRLCK) == 0;
        (void)!write(ready[1], leased ? "y" : "n", 1);
        if (!leased)
            std::_Exit(1);
        usleep(200 * 1000);
        (void)!pwrite(file, "new", 3, 0);
        fcntl(file, F_SETLEASE, F_UNLCK);
        std::_Exit(0);
    }
    char leased = 0;
    ASSERT_EQ(read(ready[0], &leased, 1), 1);
    ASSERT_EQ(leased, 'y') << "no lease could be had here";
    const FileHandle file = OpenFile(path.c_str(), FileOpening::Read);
    EXPECT_NE(file, NoFile) << "a leased file counted as one that cannot be read";
    char bytes[4] = {};
    if (file != NoFile) {
        EXPECT_EQ(ReadFile(file, bytes, 3), 3);
        CloseFile(file);
    }
    EXPECT_STREQ(bytes, "new") << "the open did not wait for the lease";
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(ready[1]);
}

#endif
