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

// Runs a save of `fixture.New` over the prepared old content in a child that dies without any cleanup
// before or after call `at`.
int SaveAndDie(const fs::path& target, const Fixture& fixture, const RunKind& kind, int at, bool after) {
    pid_t child = fork();
    if (child == 0) {
        const FileStamp stamp = StampOf(target);
        FaultHook hook;
        hook.DenyTemp = kind.InPlace;
        hook.At = at;
        if (after)
            hook.KillAfter = at;
        else
            hook.OnCall = [](FaultHook& self, int number, const SaveCallInfo&) {
                if (number == self.At)
                    std::_Exit(77);
            };
        if (kind.Expecting)
            SaveExpecting(target, fixture.New, fixture.Old, stamp);
        else
            Save(target, fixture.New);
        std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// After a death, the name holds the old or the new file with its metadata; in place, a torn file is
// possible only while the rewrite ran, and then a recovery copy holds the old bytes. A later tidy removes
// every temporary file of the dead process and names a recovery copy, which it keeps.
void CheckAfterDeath(const fs::path& target, const Snapshot& before, const std::string& newContent,
                     bool inPlace) {
    Snapshot after = Take(target);
    EXPECT_EQ(after.Mode, before.Mode);
    EXPECT_EQ(after.Owner, before.Owner);
    EXPECT_EQ(after.Attributes, before.Attributes);
    std::vector<fs::path> left = LeftoversIn(target.parent_path());
    std::vector<fs::path> recoveries = LeftoversIn(CopyFolder());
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
    const size_t lockFiles = fs::exists(LockFileOf(target)) ? 1 : 0;
    EXPECT_EQ(entries, 1 + lockFiles + LeftoversIn(target.parent_path()).size())
        << "leftovers without our name pattern";

    // A copy that a later run would name as the old content holds all of it, wherever the death came. It
    // stays, and is named with what the file holds, until the file holds exactly its bytes.
    std::vector<fs::path> copies;
    for (const fs::path& file : left)
        if (file.extension() == ".orig") {
            EXPECT_EQ(ReadWholeFile(file), before.Content) << "a recovery copy that is not the old content";
            if (after.Content != before.Content)
                copies.push_back(file);
        }
    const Leftovers tidied = TidyLeftovers(target.string().c_str(), Tidying::Remove);
    EXPECT_EQ(tidied.Removed, static_cast<int>(left.size() - copies.size()));
    std::vector<fs::path> kept = LeftoversIn(target.parent_path());
    recoveries = LeftoversIn(CopyFolder());
    kept.insert(kept.end(), recoveries.begin(), recoveries.end());
    EXPECT_EQ(kept, copies) << "the tidy removed a recovery copy or left a temporary file";
    ASSERT_EQ(tidied.Copies.size(), copies.size());
    if (!copies.empty()) {
        EXPECT_EQ(fs::path(tidied.Copies.front().Path), copies.front());
        EXPECT_EQ(tidied.Copies.front().File,
                  after.Content == newContent ? FileBesideCopy::HoldsNewContent : FileBesideCopy::Unknown);
    }
    for (const fs::path& file : kept)
        fs::remove(file);
}

class ReplaceFileContentDeath : public ::testing::TestWithParam<RunKind> {
protected:
    TempFolder Folder;
    fs::path Target = Folder.Path("hosts");
};

int GateToParent = -1;
int GateFromParent = -1;
int RewriteWrites = 0;

} // namespace

TEST_P(ReplaceFileContentDeath, AKillAtAnyCallLeavesTheOldOrTheNewFileAndALaterTidyItsLeftovers) {
    const RunKind kind = GetParam();
    for (const Fixture& fixture : {Fixtures()[1], Fixtures()[2]}) {
        int calls = static_cast<int>(DryRun(Target, fixture, kind).size());
        for (int at = 1; at <= calls; ++at) {
            for (bool after : {false, true}) {
                SCOPED_TRACE(std::string(fixture.Name) + ", killed " + (after ? "after" : "before") +
                             " call " + std::to_string(at));
                Prepare(Target, fixture.Old);
                Snapshot before = Take(Target);
                int status = SaveAndDie(Target, fixture, kind, at, after);
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77) << "status " << status;
                CheckAfterDeath(Target, before, fixture.New, kind.InPlace);
                if (HasFailure())
                    return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, ReplaceFileContentDeath, ::testing::ValuesIn(EveryRunKind()),
                         [](const auto& row) { return NameOf(row.param); });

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
    EXPECT_EQ(LeftoversIn(RootOf(folder)).size(), 1u);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_TRUE(LeftoversIn(RootOf(folder)).empty());
    EXPECT_EQ(ReadWholeFile(target), "old");
}

// A stop before the rewrite begins (the file still holds its old bytes) ends the process and removes what
// the save made, at every moment: the temporary file just made, the recovery copy while it is written and
// once it has its name.
TEST(ReplaceFileContentSignals, AStopBeforeTheRewriteRemovesWhatTheSaveMade) {
    struct Moment {
        const char* Name;
        bool InPlace;
        bool (*Is)(const CallRecord& call);
    };
    static const Moment moments[] = {
        {"the temporary file is made", false,
         [](const CallRecord& call) {
             return call.Call == SaveCall::Open && IsTempName(call.Path) && call.Succeeded;
         }},
        {"the recovery copy is written", true,
         [](const CallRecord& call) {
             return call.Call == SaveCall::Write && call.Path.find(".part") != std::string::npos;
         }},
        {"the recovery copy has its name", true,
         [](const CallRecord& call) {
             return call.Call == SaveCall::Rename && call.Succeeded && IsRecoveryCopy(call.OtherPath);
         }},
    };
    static const Moment* now = nullptr;
    for (const Moment& moment : moments) {
        SCOPED_TRACE(std::string("SIGTERM once ") + moment.Name);
        TempFolder folder;
        fs::path target = folder.Path("hosts");
        WriteWholeFile(target, "old");
        now = &moment;
        pid_t child = fork();
        if (child == 0) {
            FaultHook hook;
            hook.DenyTemp = moment.InPlace;
            hook.AfterCall = [](const CallRecord& call) {
                if (now->Is(call))
                    raise(SIGTERM);
            };
            Save(target, "new");
            std::_Exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
        EXPECT_EQ(ReadWholeFile(target), "old");
        EXPECT_TRUE(LeftoversIn(RootOf(folder)).empty()) << LeftoversIn(RootOf(folder)).front().string();
        EXPECT_TRUE(LeftoversIn(CopyFolder()).empty());
    }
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

// A stop that comes while the in-place rewrite writes waits for the rewrite to end: the file holds the whole
// new content, and only then does the signal end the process. One the process ignores does nothing.
TEST(ReplaceFileContentSignals, SigtermDuringTheInPlaceRewriteWaitsForItsEnd) {
    const Fixture fixture = Fixtures()[3];
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGTERM ignored" : "SIGTERM");
        TempFolder folder;
        fs::path target = folder.Path("hosts");
        WriteWholeFile(target, fixture.Old);
        int toParent[2], fromParent[2];
        ASSERT_EQ(pipe(toParent), 0);
        ASSERT_EQ(pipe(fromParent), 0);
        pid_t child = fork();
        if (child == 0) {
            if (ignored)
                signal(SIGTERM, SIG_IGN);
            GateToParent = toParent[1];
            GateFromParent = fromParent[0];
            RewriteWrites = 0;
            FaultHook hook;
            hook.DenyTemp = true;
            // The first write over the old bytes writes only half of them; before the write of the rest,
            // wait for the signal.
            hook.OnCall = [](FaultHook& self, int number, const SaveCallInfo& call) {
                if (call.Call != SaveCall::Write || fs::path(call.Path).filename() != "hosts")
                    return;
                if (++RewriteWrites == 1) {
                    self.Kind = FaultHook::Mode::Short;
                    self.At = number;
                    self.ShortBytes = call.Size / 2;
                } else if (RewriteWrites == 2) {
                    char go = 0;
                    (void)!write(GateToParent, "w", 1);
                    (void)!read(GateFromParent, &go, 1);
                }
            };
            std::_Exit(Save(target, fixture.New).Status == SaveStatus::Ok ? 0 : 1);
        }
        close(toParent[1]);
        close(fromParent[0]);
        char reached = 0;
        ASSERT_EQ(read(toParent[0], &reached, 1), 1);
        kill(child, SIGTERM);
        (void)!write(fromParent[1], "g", 1);
        close(toParent[0]);
        close(fromParent[1]);
        int status = 0;
        waitpid(child, &status, 0);
        if (ignored)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
        EXPECT_TRUE(ReadWholeFile(target) == fixture.New) << "the rewrite was cut short";
        EXPECT_TRUE(LeftoversIn(RootOf(folder)).empty());
        EXPECT_TRUE(LeftoversIn(CopyFolder()).empty());
    }
}

TEST(ReplaceFileContentSignals, ASaveLeavesTheSignalHandlersAsItFoundThem) {
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "renamed");
        TempFolder folder;
        WriteWholeFile(folder.Path("hosts"), "old");
        struct sigaction before[3] = {}, after[3] = {};
        const int signals[] = {SIGINT, SIGTERM, SIGHUP};
        for (int i = 0; i < 3; ++i)
            sigaction(signals[i], nullptr, &before[i]);
        {
            FaultHook hook;
            hook.DenyTemp = inPlace;
            EXPECT_EQ(Save(folder.Path("hosts"), "new").Status, SaveStatus::Ok);
        }
        for (int i = 0; i < 3; ++i) {
            sigaction(signals[i], nullptr, &after[i]);
            EXPECT_EQ(after[i].sa_handler, before[i].sa_handler) << "signal " << signals[i];
        }
    }
}

class ReplaceFileContentConcurrency : public ::testing::TestWithParam<bool> {};

// Two processes save different contents over and over: each save ends honestly (in place every one
// succeeds, as they take turns; by the rename path one that waited while the other put a new file in place
// fails without writing), and the file is always one of the contents whole.
TEST_P(ReplaceFileContentConcurrency, TwoSaversLeaveOneCompleteContent) {
    const bool inPlace = GetParam();
    TempFolder folder;
    fs::path target = folder.Path("hosts");
    const std::string contents[] = {MakeBytes(20000, 11), MakeBytes(30000, 12)};
    WriteWholeFile(target, contents[0]);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = fork();
        if (children[i] == 0) {
            FaultHook hook;
            hook.DenyTemp = inPlace;
            int dishonest = 0;
            for (int round = 0; round < 50; ++round) {
                const SaveResult result = Save(target, contents[i]);
                const bool waitedForAReplacement = !inPlace && result.Status == SaveStatus::Failed &&
                                                   result.Stage == SaveStage::ReplacedMeanwhile;
                dishonest += result.Status != SaveStatus::Ok && !waitedForAReplacement;
            }
            std::_Exit(dishonest);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    std::string final = ReadWholeFile(target);
    EXPECT_TRUE(final == contents[0] || final == contents[1]) << "a mix of " << final.size() << " bytes";
    EXPECT_TRUE(LeftoversIn(RootOf(folder)).empty());
    EXPECT_TRUE(LeftoversIn(CopyFolder()).empty());
}

INSTANTIATE_TEST_SUITE_P(BothPaths, ReplaceFileContentConcurrency, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "InPlace" : "Renamed"; });

#endif
