// A save killed at any call, or stopped by SIGTERM, and two processes saving at once (POSIX).
#ifndef _WIN32

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/core/platform/replace/ReplaceTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"

using namespace nxCore::Platform;
using namespace nxTest;
using namespace SaveTest;

namespace {

// Runs a save in a child that dies without any cleanup before or after call `at`.
int SaveAndDie(const fs::path& target, const std::string& content, bool inPlace, int at, bool after) {
    pid_t child = fork();
    if (child == 0) {
        FaultHook hook;
        hook.DenyTemp = inPlace;
        hook.At = at;
        if (after)
            hook.KillAfter = at;
        else
            hook.OnCall = [](FaultHook& self, int number, const SaveCallInfo&) {
                if (number == self.At)
                    std::_Exit(77);
            };
        Save(target, content);
        std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// After a death, the name holds the old or the new file with its metadata; in place, a torn file is
// possible only while the rewrite ran, and then a recovery copy holds the old bytes.
void CheckAfterDeath(const fs::path& target, const Snapshot& before, const std::string& newContent,
                     bool inPlace) {
    Snapshot after = Take(target);
    EXPECT_EQ(after.Mode, before.Mode);
    EXPECT_EQ(after.Owner, before.Owner);
    EXPECT_EQ(after.Attributes, before.Attributes);
    std::vector<fs::path> left = Debris(target.parent_path());
    std::vector<fs::path> recoveries = Debris(RecoveryFolder());
    left.insert(left.end(), recoveries.begin(), recoveries.end());
    if (after.Content != before.Content && after.Content != newContent) {
        EXPECT_TRUE(inPlace) << "a torn file on the rename path";
        bool copied = false;
        for (const fs::path& file : left)
            copied = copied || (file.extension() == ".orig" && ReadWholeFile(file) == before.Content);
        EXPECT_TRUE(copied) << "a torn file without a recovery copy of the old bytes";
    }
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(target.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1 + Debris(target.parent_path()).size()) << "debris without our name pattern";
    for (const fs::path& file : left)
        fs::remove(file);
}

class ReplaceFileContentDeath : public ::testing::TestWithParam<bool> {
protected:
    TempFolder Folder;
    fs::path Target = Folder.Path("hosts");
};

int GateToParent = -1;

} // namespace

TEST_P(ReplaceFileContentDeath, AKillAtAnyCallLeavesTheOldOrTheNewFile) {
    bool inPlace = GetParam();
    for (const Fixture& fixture : {Fixtures()[1], Fixtures()[2]}) {
        int calls = static_cast<int>(DryRun(Target, fixture, inPlace, Prepare).size());
        for (int at = 1; at <= calls; ++at) {
            for (bool after : {false, true}) {
                SCOPED_TRACE(std::string(fixture.Name) + ", killed " + (after ? "after" : "before") +
                             " call " + std::to_string(at));
                Prepare(Target, fixture.Old);
                Snapshot before = Take(Target);
                int status = SaveAndDie(Target, fixture.New, inPlace, at, after);
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77) << "status " << status;
                CheckAfterDeath(Target, before, fixture.New, inPlace);
                if (HasFailure())
                    return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, ReplaceFileContentDeath, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "InPlace" : "Renamed"; });

TEST(ReplaceFileContentSignals, SigtermDuringTheWriteRemovesTheTemporaryFileAndStillKills) {
    TempFolder folder;
    fs::path target = folder.Path("hosts");
    WriteWholeFile(target, "old");
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t child = fork();
    if (child == 0) {
        GateToParent = gate[1];
        FaultHook hook;
        // Block in the write of the temporary file until the signal arrives.
        hook.OnCall = [](FaultHook&, int, const SaveCallInfo& call) {
            if (call.Call == SaveCall::Write && IsTempName(call.Path)) {
                (void)!write(GateToParent, "w", 1);
                for (;;)
                    pause();
            }
        };
        Save(target, "new");
        std::_Exit(0);
    }
    close(gate[1]);
    char reached = 0;
    ASSERT_EQ(read(gate[0], &reached, 1), 1);
    close(gate[0]);
    EXPECT_EQ(Debris(RootOf(folder)).size(), 1u);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_TRUE(Debris(RootOf(folder)).empty());
    EXPECT_EQ(ReadWholeFile(target), "old");
}

TEST(ReplaceFileContentSignals, ASignalTheProcessIgnoresNeitherRemovesTheTemporaryFileNorFailsTheSave) {
    TempFolder folder;
    fs::path target = folder.Path("hosts");
    WriteWholeFile(target, "old");
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGHUP, &ignore, &before);
    FaultHook hook;
    hook.OnCall = [](FaultHook&, int, const SaveCallInfo& call) {
        if (call.Call == SaveCall::Write && IsTempName(call.Path))
            raise(SIGHUP);
    };
    SaveResult result = Save(target, "new");
    sigaction(SIGHUP, &before, nullptr);
    EXPECT_EQ(result.Status, SaveStatus::Ok) << Describe(result);
    EXPECT_EQ(ReadWholeFile(target), "new");
}

TEST(ReplaceFileContentSignals, ASaveLeavesTheSignalHandlersAsItFoundThem) {
    TempFolder folder;
    struct sigaction before = {}, after = {};
    sigaction(SIGTERM, nullptr, &before);
    EXPECT_EQ(Save(folder.Path("hosts"), "new").Status, SaveStatus::Ok);
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(ReplaceFileContentConcurrency, TwoSaversLeaveOneCompleteContent) {
    TempFolder folder;
    fs::path target = folder.Path("hosts");
    const std::string contents[] = {MakeBytes(20000, 11), MakeBytes(30000, 12)};
    WriteWholeFile(target, contents[0]);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = fork();
        if (children[i] == 0) {
            int damaged = 0;
            for (int round = 0; round < 50; ++round)
                damaged += Save(target, contents[i]).Status == SaveStatus::Damaged;
            std::_Exit(damaged);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    std::string final = ReadWholeFile(target);
    EXPECT_TRUE(final == contents[0] || final == contents[1]) << "a mix of " << final.size() << " bytes";
    EXPECT_TRUE(Debris(RootOf(folder)).empty());
}

#endif
