// What saves killed earlier left: the names of our files, and TidyLeftovers, which removes a dead process's
// temporary and backup files and names its recovery copies, and never touches a live process's files.
#include <climits>

#include "core/platform/ReplaceFile.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/platform/detail/ReplaceFileSteps.h"
#include "tests/core/platform/replace/ReplaceTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"

using namespace nxCore::Platform;
using namespace nxTest;
using namespace SaveTest;

namespace {

const unsigned char Random[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// No process has this id (POSIX: above the largest pid there can be; Windows: far above the ids in use).
const detail::ProcessTag Ended = {0x7ffffff0, 1};

// Whether a path TidyLeftovers named is the file; the system may spell the folder differently.
bool Names(const std::string& found, const fs::path& file) {
    std::error_code error;
    return !found.empty() && fs::equivalent(found, file, error);
}

// How this system names a file of ours beside `target`, as the save makes it.
fs::path OwnFileBeside(const fs::path& target, const detail::ProcessTag& process, const char* suffix) {
#ifdef _WIN32
    return detail::OwnFileName(target.parent_path().string() + "\\", target.filename().string(), process,
                               suffix, Random, 259);
#else
    return target.parent_path() /
           detail::OwnFileName(".", target.filename().string(), process, suffix, Random, NAME_MAX);
#endif
}

// A recovery copy, whole or while it is written, where it goes when the folder takes none.
fs::path OwnFileInTheTemporaryFolder(const fs::path& target, const detail::ProcessTag& process,
                                     const char* suffix = ".orig") {
#ifdef _WIN32
    return detail::OwnFileName(RecoveryFolder().string() + "\\", target.filename().string(), process, suffix,
                               Random, 259);
#else
    return RecoveryFolder() /
           detail::OwnFileName(".", target.filename().string(), process, suffix, Random, NAME_MAX);
#endif
}

void Make(const fs::path& file) {
    WriteWholeFile(file, "left behind");
}

class ReplaceFileContentLeftovers : public SaveFolderTest {};

} // namespace

TEST(OwnFileName, IsRecognisedForItsBaseAndNothingElse) {
    const detail::ProcessTag process = {0x1a2b, 0x3c4d5e};
    const std::string base = "hosts";
    for (const char* lead : {".", "C:\\Windows\\System32\\drivers\\etc\\"}) {
        SCOPED_TRACE(lead);
        for (const char* suffix : {".tmp", ".orig", ".part", ".bak"}) {
            const std::string name = detail::OwnFileName(lead, base, process, suffix, Random, 255);
            EXPECT_EQ(name, std::string(lead) + "hosts.1a2b-3c4d5e.0123456789abcdef" + suffix);
            detail::OwnFile found;
            ASSERT_TRUE(detail::ParseOwnFileName(name, lead, base, 255, found)) << name;
            EXPECT_EQ(found.Name, name);
            EXPECT_EQ(found.Suffix, suffix);
            EXPECT_EQ(found.Process.Id, process.Id);
            EXPECT_EQ(found.Process.Started, process.Started);
        }
        const std::string others[] = {
            "hosts.1a2b-3c4d5e.0123456789abcdef.tmp2",      // another suffix
            "hosts.1a2b-3c4d5e.0123456789ABCDEF.tmp",       // upper-case hex
            "hosts.1a2b-3c4d5e.0123456789abcde.tmp",        // 15 random digits
            "hosts.1a2b.0123456789abcdef.tmp",              // no start time
            "hosts.0-3c4d5e.0123456789abcdef.tmp",          // no process has id 0
            "hosts.1a2b-3c4d5e-1.0123456789abcdef.tmp",     // a tag of three numbers
            "hosts.local.1a2b-3c4d5e.0123456789abcdef.tmp", // the file hosts.local's
            "host.1a2b-3c4d5e.0123456789abcdef.tmp",        // the file host's, not shortened
            ".1a2b-3c4d5e.0123456789abcdef.tmp",            // no base
            "hosts.tmp",
        };
        for (const std::string& other : others) {
            detail::OwnFile found;
            EXPECT_FALSE(detail::ParseOwnFileName(lead + other, lead, base, 255, found)) << other;
        }
        detail::OwnFile found;
        EXPECT_FALSE(detail::ParseOwnFileName(
            std::string("X") + lead + "hosts.1a2b-3c4d5e.0123456789abcdef.tmp", lead, base, 255, found))
            << "another lead";
    }
    // A long base is shortened to fit the limit, and the shortened name is still recognised as its.
    const std::string longBase(300, 'h');
    const std::string name = detail::OwnFileName(".", longBase, process, ".tmp", Random, 255);
    EXPECT_EQ(name.size(), 255u);
    detail::OwnFile found;
    EXPECT_TRUE(detail::ParseOwnFileName(name, ".", longBase, 255, found));
    EXPECT_FALSE(detail::ParseOwnFileName(name, ".", longBase.substr(0, 100), 255, found));
}

TEST_F(ReplaceFileContentLeftovers, TemporaryFilesOfAnEndedProcessGoAndItsRecoveryCopyIsNamed) {
    WriteWholeFile(Target, "current");
    const detail::ProcessTag self = detail::OwnProcess();
    const detail::ProcessTag reused = {self.Id,
                                       self.Started + 1}; // this id, but a process that started earlier
    // Copies that were never finished go too, beside the file and in the temporary folder.
    const fs::path removed[] = {OwnFileBeside(Target, Ended, ".tmp"), OwnFileBeside(Target, reused, ".tmp"),
                                OwnFileBeside(Target, Ended, ".part"),
                                OwnFileInTheTemporaryFolder(Target, Ended, ".part")};
    const fs::path copy = OwnFileBeside(Target, Ended, ".orig");
    const fs::path kept[] = {
        copy,
        OwnFileBeside(Target, self, ".tmp"), // this process's own: not ended
        Root / ".hosts.tmp",
        OwnFileBeside(Root / "other", Ended, ".tmp"),
    };
    for (const fs::path& file : removed)
        Make(file);
    for (const fs::path& file : kept)
        Make(file);

    const Leftovers dry = TidyLeftovers(Target.string().c_str(), false);
    EXPECT_EQ(dry.Removed, 0);
    EXPECT_TRUE(Names(dry.RecoveryPath, copy)) << dry.RecoveryPath;
    for (const fs::path& file : removed)
        EXPECT_TRUE(fs::exists(file)) << "a dry run removed " << file.string();

    const Leftovers tidied = TidyLeftovers(Target.string().c_str(), true);
    EXPECT_EQ(tidied.Removed, 4);
    EXPECT_TRUE(Names(tidied.RecoveryPath, copy)) << tidied.RecoveryPath;
    for (const fs::path& file : removed)
        EXPECT_FALSE(fs::exists(file)) << file.string();
    for (const fs::path& file : kept)
        EXPECT_TRUE(fs::exists(file)) << file.string();
    EXPECT_EQ(ReadWholeFile(Target), "current");
}

TEST_F(ReplaceFileContentLeftovers, ARecoveryCopyInTheTemporaryFolderIsNamedAndKept) {
    WriteWholeFile(Target, "current");
    const fs::path copy = OwnFileInTheTemporaryFolder(Target, Ended);
    Make(copy);
    const Leftovers tidied = TidyLeftovers(Target.string().c_str(), true);
    EXPECT_TRUE(Names(tidied.RecoveryPath, copy)) << tidied.RecoveryPath;
    EXPECT_TRUE(fs::exists(copy));
    fs::remove(copy);
    EXPECT_EQ(TidyLeftovers(Target.string().c_str(), true).RecoveryPath, "");
}

TEST_F(ReplaceFileContentLeftovers, ABackupIsRemovedWhileTheFileExistsAndNamedWhenItIsGone) {
    const fs::path backup = OwnFileBeside(Target, Ended, ".bak");
    Make(backup);
    // The file missing: a replacement killed half-way left the old bytes only in the backup.
    Leftovers tidied = TidyLeftovers(Target.string().c_str(), true);
    EXPECT_EQ(tidied.Removed, 0);
    EXPECT_TRUE(Names(tidied.RecoveryPath, backup)) << tidied.RecoveryPath;
    EXPECT_TRUE(fs::exists(backup));
    WriteWholeFile(Target, "current");
    tidied = TidyLeftovers(Target.string().c_str(), true);
    EXPECT_EQ(tidied.Removed, 1);
    EXPECT_EQ(tidied.RecoveryPath, "");
    EXPECT_FALSE(fs::exists(backup));
}

// Another save's replacement empties the name for an instant: a file that is back at the next look is
// not gone, and the backup is only debris.
TEST_F(ReplaceFileContentLeftovers, ABackupIsNotNamedWhenTheFileIsMissingOnlyForAnInstant) {
    const fs::path backup = OwnFileBeside(Target, Ended, ".bak");
    Make(backup);
    static fs::path* comingBack;
    comingBack = &Target;
    FaultHook hook;
    // After the first look at the target, as the backup's maker is looked up.
    hook.OnCall = [](FaultHook&, int, const SaveCallInfo& call) {
        if (call.Call == SaveCall::ProcessState && !fs::exists(*comingBack))
            WriteWholeFile(*comingBack, "current");
    };
    const Leftovers tidied = TidyLeftovers(Target.string().c_str(), true);
    EXPECT_EQ(tidied.RecoveryPath, "");
    EXPECT_EQ(tidied.Removed, 1);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(ReadWholeFile(Target), "current");
}

TEST_F(ReplaceFileContentLeftovers, AFailingCallOnlyMakesItFindLess) {
    WriteWholeFile(Target, "current");
    const fs::path temp = OwnFileBeside(Target, Ended, ".tmp");
    const fs::path copy = OwnFileBeside(Target, Ended, ".orig");
    const fs::path own = OwnFileBeside(Target, detail::OwnProcess(), ".tmp");
    std::vector<CallRecord> calls;
    {
        Make(temp);
        Make(copy);
        Make(own);
        FaultHook hook;
        TidyLeftovers(Target.string().c_str(), true);
        calls = hook.Counted;
    }
    ASSERT_FALSE(calls.empty());
    for (size_t at = 1; at <= calls.size(); ++at) {
        for (FaultHook::Mode mode : {FaultHook::Mode::Fail, FaultHook::Mode::Persistent}) {
            SCOPED_TRACE("call " + std::to_string(at) + " " + calls[at - 1].Function +
                         (mode == FaultHook::Mode::Fail ? " fails once" : " fails from then on"));
            Make(temp);
            Make(copy);
            Make(own);
            FaultHook hook;
            hook.Kind = mode;
            hook.At = static_cast<int>(at);
            hook.Error = ErrorsOf(calls[at - 1].Call).front();
            const Leftovers tidied = TidyLeftovers(Target.string().c_str(), true);
            EXPECT_EQ(tidied.Removed, fs::exists(temp) ? 0 : 1);
            EXPECT_TRUE(fs::exists(copy)) << "a recovery copy was removed";
            EXPECT_TRUE(fs::exists(own)) << "a live process's file was removed";
            EXPECT_TRUE(tidied.RecoveryPath.empty() || Names(tidied.RecoveryPath, copy))
                << tidied.RecoveryPath;
            EXPECT_EQ(ReadWholeFile(Target), "current");
        }
    }
    fs::remove(own);
}

#ifndef _WIN32

// Another process that is still running: its files stay, whatever it left.
TEST_F(ReplaceFileContentLeftovers, AProcessThatStillRunsKeepsItsFiles) {
    WriteWholeFile(Target, "current");
    int toParent[2], fromParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(fromParent), 0);
    pid_t child = fork();
    if (child == 0) {
        const detail::ProcessTag own = detail::OwnProcess();
        (void)!write(toParent[1], &own, sizeof own);
        char done = 0;
        (void)!read(fromParent[0], &done, 1);
        std::_Exit(0);
    }
    detail::ProcessTag running;
    ASSERT_EQ(read(toParent[0], &running, sizeof running), static_cast<ssize_t>(sizeof running));
    EXPECT_EQ(running.Id, static_cast<uint64_t>(child));
    EXPECT_NE(running.Started, 0u) << "no start time from /proc";
    const fs::path temp = OwnFileBeside(Target, running, ".tmp");
    const fs::path copy = OwnFileBeside(Target, running, ".orig");
    Make(temp);
    Make(copy);
    Leftovers tidied = TidyLeftovers(Target.string().c_str(), true);
    EXPECT_EQ(tidied.Removed, 0);
    EXPECT_EQ(tidied.RecoveryPath, "") << "a running save's recovery copy was named";
    EXPECT_TRUE(fs::exists(temp));

    (void)!write(fromParent[1], "d", 1);
    int status = 0;
    waitpid(child, &status, 0);
    tidied = TidyLeftovers(Target.string().c_str(), true);
    EXPECT_EQ(tidied.Removed, 1);
    EXPECT_TRUE(Names(tidied.RecoveryPath, copy)) << tidied.RecoveryPath;
    EXPECT_FALSE(fs::exists(temp));
    for (int end : {toParent[0], toParent[1], fromParent[0], fromParent[1]})
        close(end);
}

#endif
