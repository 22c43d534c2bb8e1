// Safe replacement of a file: the plain outcomes, and a fault injected at every call of both save paths.
#include "core/platform/ReplaceFile.h"

#include <chrono>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "tests/core/platform/replace/ReplaceTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"

using namespace nxCore::Platform;
using namespace nxTest;
using namespace SaveTest;

namespace {

// Every write of the save reports fewer bytes than asked, at each interesting count; the loop must go on
// after a short count and fail cleanly on a count of zero.
void ShortWriteAtEveryByte(const fs::path& target, const Fixture& fixture, const RunKind& kind) {
    // An undisturbed run gives the list of calls, and a call's place in it is where the fault is
    // set in the later runs. Places count from 1, the vector from 0, hence the at - 1.
    std::vector<CallRecord> calls = DryRun(target, fixture, kind);
    for (size_t at = 1; at <= calls.size(); ++at) {
        if (calls[at - 1].Call != SaveCall::Write)
            continue;
        int64_t size = calls[at - 1].Size;
        // Counts are always below the size, since a full write is no fault. A write of 3 bytes is
        // cut to 0, 1 and 2; one of 100 bytes keeps only 0 and 1 from its first piece, as 4095 and
        // more lie past its end. A write of size zero gives no runs.
        std::vector<int64_t> counts;
        if (size <= 64)
            for (int64_t k = 0; k < size; ++k)
                counts.push_back(k);
        else
            // One write may take many pieces: the count stops inside and at the end of each one.
            for (int64_t piece = 0; piece < size; piece += PieceSize)
                for (int64_t k : {0, 1, 4095, 4096, 8191})
                    if (piece + k < size)
                        counts.push_back(piece + k);
        for (int64_t k : counts) {
            SCOPED_TRACE(std::string(fixture.Name) + ", " + Describe(kind) + ", write " + std::to_string(at) +
                         " of " + std::to_string(size) + " writes only " + std::to_string(k));
            FaultHook hook;
            hook.Kind = FaultHook::Mode::Short;
            hook.At = static_cast<int>(at);
            hook.ShortBytes = k;
            SaveResult result = RunOnce(target, fixture, hook, Prepare, kind);
            // A recovery copy that cannot be written is only a lost safety net.
            bool recoveryCopy = IsRecoveryCopy(calls[at - 1].Path);
            // Any progress must let the save finish. A count of zero must end it, or the loop
            // would ask for ever, except on the recovery copy, whose loss does not stop the save.
            if (k > 0 || recoveryCopy)
                EXPECT_EQ(result.Status, SaveStatus::Ok) << "a short write did not continue";
            else
                EXPECT_NE(result.Status, SaveStatus::Ok) << "a write of nothing was taken for progress";
            // Stops at the first broken case, as the following counts would mostly repeat the same
            // report.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// Each test runs once for every RunKind, and goes through all the fixtures itself.
class ReplaceFileContentFaults : public ::testing::TestWithParam<RunKind> {
protected:
    TempFolder Folder;
    // Built from Folder, which therefore has to be declared first.
    fs::path Target = Folder.Path("hosts");
};

class ReplaceFileContentTest : public SaveFolderTest {};

} // namespace

TEST_P(ReplaceFileContentFaults, EveryCallFailingLeavesTheOldFileOrGivesTheNewOne) {
    for (const Fixture& fixture : Fixtures())
        FaultAtEveryCall(Target, fixture, GetParam());
}

TEST_P(ReplaceFileContentFaults, ShortWritesContinueAndAWriteOfNothingFails) {
    for (const Fixture& fixture : Fixtures())
        ShortWriteAtEveryByte(Target, fixture, GetParam());
}

// The test names take their ending from NameOf, so it must give each kind a different name made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(BothPaths, ReplaceFileContentFaults, ::testing::ValuesIn(EveryRunKind()),
                         [](const auto& row) { return NameOf(row.param); });

TEST_F(ReplaceFileContentTest, CreatesAMissingFileAndEveryFaultLeavesNoneOrTheWholeFile) {
    std::string content = MakeBytes(20000, 7);
    // Kept outside the block, whose end destroys the recording hook before the loop sets up hooks
    // of its own.
    std::vector<CallRecord> calls;
    {
        FaultHook hook;
        ASSERT_EQ(Save(Target, content).Status, SaveStatus::Ok);
        CheckOrdering(hook.Log);
        // The loop below numbers its faults by the counted calls and not by the full log that the
        // ordering check gets.
        calls = hook.Counted;
    }
    EXPECT_TRUE(ReadWholeFile(Target) == content);
#ifndef _WIN32
    struct stat st = {};
    stat(Target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
#endif
    for (size_t at = 1; at <= calls.size(); ++at) {
        SCOPED_TRACE("call " + std::to_string(at) + " " + calls[at - 1].Function + " fails");
        // A round that ended Ok has left the file behind; without this the next one would replace
        // a file instead of creating it.
        fs::remove(Target);
        FaultHook hook;
        hook.Kind = FaultHook::Mode::Fail;
        hook.At = static_cast<int>(at);
        hook.Error = ErrorsOf(calls[at - 1].Call).front();
        SaveResult result = Save(Target, content);
        // Some calls may fail without failing the save, so either status is accepted. What counts
        // is that it agrees with the disk: the whole content after Ok, no file at all otherwise.
        if (result.Status == SaveStatus::Ok)
            EXPECT_TRUE(ReadWholeFile(Target) == content);
        else
            EXPECT_FALSE(fs::exists(Target));
        // When the fault hit the cleaning up itself, a leftover is to be expected and is not held
        // against the save.
        if (!hook.FaultedCleanup) {
            EXPECT_TRUE(LeftoversIn(Root).empty());
        }
        // Removes what such a round left, so that the next one is not blamed for it.
        for (const fs::path& left : LeftoversIn(Root))
            fs::remove(left);
    }
}

TEST_F(ReplaceFileContentTest, EmptyContentEmptiesTheFile) {
    WriteWholeFile(Target, "old");
    // Calls the function directly, to pass a null pointer: with a length of 0 there is nothing to
    // read from it.
    EXPECT_EQ(ReplaceFileContent(Target.string().c_str(), nullptr, 0).Status, SaveStatus::Ok);
    EXPECT_EQ(fs::file_size(Target), 0u);
}

TEST_F(ReplaceFileContentTest, RefusesWhatItCannotReplaceBeforeCreatingAnything) {
    fs::create_directory(Root / "folder");
    WriteWholeFile(Target, "old");
    // Takes away the write permission of owner, group and others. The first case below relies on
    // it, and the checks at the end make sure the save did not put it back.
    fs::permissions(Target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    struct Case {
        const char* Name;
        fs::path Path;
    } cases[] = {
        {"read-only file", Target},
        {"folder", Root / "folder"},
        {"file in a missing folder", Root / "missing" / "hosts"},
        {"empty path", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FaultHook hook;
        EXPECT_EQ(Save(c.Path, "new").Status, SaveStatus::Failed);
        // Opening files is allowed, as the save may have to look at the path; only an open of a
        // temporary name counts as creating something.
        for (const CallRecord& call : hook.Log)
            EXPECT_FALSE(call.Call == SaveCall::Open && IsTempName(call.Path)) << "created " << call.Path;
    }
    EXPECT_EQ(ReadWholeFile(Target), "old");
    EXPECT_EQ(fs::status(Target).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_FALSE(fs::exists(Root / "missing"));
    // Made writable again for the cleanup, since Windows does not delete a read-only file.
    fs::permissions(Target, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(ReplaceFileContentTest, InPlaceWithTheSameBytesWritesNothing) {
    WriteWholeFile(Target, "same");
    FaultHook hook;
    // Refusing the temporary file shuts off the rename path, which leaves the rewrite in place.
    hook.DenyTemp = true;
    EXPECT_EQ(Save(Target, "same").Status, SaveStatus::Ok);
    // Looks at every write and not only those to the target, so a recovery copy written for
    // nothing would fail the test too.
    for (const CallRecord& call : hook.Log)
        EXPECT_NE(call.Call, SaveCall::Write) << call.Function;
}

TEST_F(ReplaceFileContentTest, InPlaceRestoreFailureIsReportedAsDamagedWithACopyOfTheOldBytes) {
    Fixture fixture = Fixtures()[2];
    WriteWholeFile(Target, fixture.Old);
    FaultHook hook;
    hook.DenyTemp = true;
    // Every write after the recovery copy fails: the rewrite and its restore alike.
    hook.OnCall = [](FaultHook& self, int, const SaveCallInfo& call) {
        // Waits for the first write that goes neither to a temporary file nor to the recovery
        // copy, which is the first one over the old bytes. Asking for Mode::None makes it act
        // once; later calls find the mode already set.
        if (call.Call == SaveCall::Write && !IsTempName(call.Path) && !IsRecoveryCopy(call.Path) &&
            self.Kind == FaultHook::Mode::None) {
            self.Kind = FaultHook::Mode::Persistent;
            // The place is taken from the running count, as the number of calls before this write
            // is not known beforehand. Being persistent, the fault also meets the restore, and
            // that is what turns a failed save into a damaged file.
            self.At = self.Count;
            self.Error = ErrorsOf(SaveCall::Write).front();
        }
    };
    SaveResult result = Save(Target, fixture.New);
    ASSERT_EQ(result.Status, SaveStatus::Damaged) << Describe(result);
    ASSERT_FALSE(result.RecoveryPath.empty());
    EXPECT_TRUE(ReadWholeFile(result.RecoveryPath) == fixture.Old);
    // The copy has to lie in the target's own folder. The canonical form is compared because the
    // path to the test folder may itself lead through links.
    EXPECT_EQ(fs::path(result.RecoveryPath).parent_path(), fs::canonical(Root));
}

TEST_F(ReplaceFileContentTest, AFileWithMoreThanOneNameIsRewrittenInPlaceSoEveryNameSeesTheNewContent) {
    Prepare(Target, "old content");
    // A rename would move only one name to the new file and leave the other with the old content,
    // so a second name has to force the rewrite in place.
    fs::create_hard_link(Target, Root / "other");
    Snapshot before = Take(Target);
    FaultHook hook;
    EXPECT_EQ(Save(Target, "new").Status, SaveStatus::Ok);
    for (const CallRecord& call : hook.Log)
        EXPECT_FALSE(call.Call == SaveCall::Open && IsTempName(call.Path)) << "made " << call.Path;
    Snapshot after = Take(Target);
    EXPECT_EQ(after.Content, "new");
    EXPECT_EQ(ReadWholeFile(Root / "other"), "new");
    // Mode and inode unchanged: both names still lead to the one file that was there before.
    EXPECT_EQ(after.Inode, before.Inode);
    EXPECT_EQ(after.Mode, before.Mode);
    EXPECT_TRUE(LeftoversIn(Root).empty());
}

// The fault loop reaches the writers' lock and the check of the expected content only while they pass
// the gate: the lock on the target before anything is made, and the check's stamp and read of the target
// after the new content is ready and before the switch or the first byte written over the old ones.
TEST_F(ReplaceFileContentTest, TheLockAndTheCheckOfTheExpectedContentPassTheGate) {
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "renamed");
        std::vector<CallRecord> calls = DryRun(Target, Fixtures()[2], {inPlace, true});
        // Gives the index of the first match from a starting point on, or calls.size() when there
        // is none. That is larger than any index, so "found" can be tested as being less than the
        // size, and a call that never came counts as later than all others.
        auto find = [&](size_t from, auto matches) {
            for (size_t i = from; i < calls.size(); ++i)
                if (matches(calls[i]))
                    return i;
            return calls.size();
        };
        auto onTarget = [](const CallRecord& call) { return fs::path(call.Path).filename() == "hosts"; };
        const size_t lock =
            find(0, [](const CallRecord& call) { return call.Call == SaveCall::WritersLock; });
        const size_t made = find(0, [](const CallRecord& call) {
            return call.Call == SaveCall::Open && (IsTempName(call.Path) || IsRecoveryCopy(call.Path));
        });
        // The moment the new content is ready: on the rename path when the temporary file is
        // closed, in place when the recovery copy is opened.
        const size_t ready = inPlace ? made : find(0, [](const CallRecord& call) {
            return call.Call == SaveCall::Close && IsTempName(call.Path);
        });
        // The search starts at ready, so a read made earlier, while the save was still looking at
        // the target, does not pass for the final check.
        const size_t read = find(
            ready, [&](const CallRecord& call) { return call.Call == SaveCall::Read && onTarget(call); });
        const size_t stamp = find(
            ready, [&](const CallRecord& call) { return call.Call == SaveCall::Stat && onTarget(call); });
        // The first call that could alter the target, by whichever path: the switch to the new
        // file, the reservation of room or a write over the old bytes.
        const size_t change = find(ready, [&](const CallRecord& call) {
            return (call.Call == SaveCall::Rename && IsTempName(call.Path)) ||
                   call.Call == SaveCall::Replace || call.Call == SaveCall::Reserve ||
                   (call.Call == SaveCall::Write && onTarget(call));
        });
        ASSERT_LT(lock, calls.size()) << "no lock call passed the gate";
        EXPECT_LT(lock, made) << "the lock came after a file of ours was made";
        ASSERT_LT(change, calls.size());
        EXPECT_LT(stamp, change) << "no stamp of the target was taken between the new content and the switch";
        // Only the stamp is asked of both paths; the read of the target is asked of the rename
        // path alone.
        if (!inPlace) {
            EXPECT_LT(read, change) << "the target was not read between the new content and the switch";
        }
    }
}

#ifndef _WIN32

TEST_F(ReplaceFileContentTest, FollowsASymbolicLinkAndKeepsIt) {
    fs::create_directory(Root / "real");
    fs::path real = Root / "real" / "hosts";
    WriteWholeFile(real, "old");
    // A relative link is resolved from the folder it lies in, so this one leads to
    // Root/real/hosts. It must still hold the same text after the save.
    fs::create_symlink("real/hosts", Target);
    EXPECT_EQ(Save(Target, "new").Status, SaveStatus::Ok);
    EXPECT_TRUE(fs::is_symlink(Target));
    EXPECT_EQ(fs::read_symlink(Target), "real/hosts");
    EXPECT_EQ(ReadWholeFile(real), "new");
    // Looked for beside the real file and not beside the link.
    EXPECT_TRUE(LeftoversIn(Root / "real").empty());

    // A link to a missing file is refused, unlike a plain missing path, which is created.
    fs::path dangling = Root / "dangling";
    fs::create_symlink("real/missing", dangling);
    EXPECT_EQ(Save(dangling, "new").Status, SaveStatus::Failed);
    EXPECT_FALSE(fs::exists(Root / "real" / "missing"));
    EXPECT_TRUE(LeftoversIn(Root / "real").empty());
}

TEST_F(ReplaceFileContentTest, ShortensTheTemporaryNameOfALongFileName) {
    // 255 bytes is the longest file name Linux file systems commonly take, so adding anything to
    // this one to form a temporary name would be too much.
    fs::path target = Root / std::string(255, 'h');
    WriteWholeFile(target, "old");
    FaultHook hook;
    EXPECT_EQ(Save(target, "new").Status, SaveStatus::Ok);
    EXPECT_EQ(ReadWholeFile(target), "new");
    bool sawTemp = false;
    for (const CallRecord& call : hook.Log)
        if (call.Call == SaveCall::Open && IsTempName(call.Path)) {
            sawTemp = true;
            EXPECT_LE(call.Path.size(), 255u);
        }
    // Without this the test would also pass if no temporary file had been made and the length
    // never checked.
    EXPECT_TRUE(sawTemp);
}

namespace {

// The OnCall functions below capture nothing, so they and the reader thread reach the test's data
// through these two variables.
fs::path* ReplacedTarget = nullptr;
std::string SeenBeforeTheRewrite;

} // namespace

TEST_F(ReplaceFileContentTest, NeverOverwritesAFileAnotherWriterReplacedMeanwhile) {
    WriteWholeFile(Target, "old");
    WriteWholeFile(Root / "theirs", "theirs");
    ReplacedTarget = &Target;
    FaultHook hook;
    // Another writer puts its file in place while ours is being written.
    hook.OnCall = [](FaultHook&, int, const SaveCallInfo& call) {
        // By the time the temporary file is synced its content is written but the rename is still
        // to come, which is the gap in which another writer does the most harm.
        if (call.Call == SaveCall::Sync && IsTempName(call.Path))
            fs::rename(ReplacedTarget->parent_path() / "theirs", *ReplacedTarget);
    };
    SaveResult result = Save(Target, "ours");
    // The save has to give up here: renaming its file into place would throw away what the other
    // writer had just stored.
    EXPECT_EQ(result.Status, SaveStatus::Failed);
    EXPECT_EQ(ReadWholeFile(Target), "theirs");
    EXPECT_TRUE(LeftoversIn(Root).empty());
}

// Readers need no lock: one that reads while an in-place rewrite has reserved room for a larger content
// finds a whole content, never the old bytes and a run of zeros (which a loader would take for no text).
// Linux's lease makes it wait for the end of the rewrite and read the new content; where there is none it
// reads the old bytes. The reader is a thread of its own, as a lease makes even this process's opens wait.
TEST_F(ReplaceFileContentTest, AReaderDuringAGrowingInPlaceRewriteSeesAWholeContent) {
    const Fixture fixture = Fixtures()[2];
    WriteWholeFile(Target, fixture.Old);
    ReplacedTarget = &Target;
    SeenBeforeTheRewrite.clear();
    // Static so that the hook can use it without a capture. It also serves as the flag that a
    // reader was started: joinable() is true from then until the join.
    static std::thread reader;
    FaultHook hook;
    hook.DenyTemp = true;
    hook.OnCall = [](FaultHook&, int, const SaveCallInfo& call) {
        if (call.Call != SaveCall::Write || fs::path(call.Path).filename() != "hosts" || reader.joinable())
            return;
        reader = std::thread([] { SeenBeforeTheRewrite = ReadWholeFile(*ReplacedTarget); });
        // Gives the reader time to open the file, and to read it where no lease holds it up,
        // before the write goes on. Joining it here instead could hang: under a lease the reader
        // waits for the rewrite, which would be waiting for the reader.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    EXPECT_EQ(Save(Target, fixture.New).Status, SaveStatus::Ok);
    ASSERT_TRUE(reader.joinable()) << "the rewrite never wrote";
    // Must come after Save has returned, when a waiting reader can go on, and before its result is
    // looked at, as the thread writes that variable without a lock.
    reader.join();
    // The log tells which outcome is due on this system: the new content if a lease was granted,
    // the old one if not. The reservation must have succeeded, or the test would not have covered
    // the growing case.
    bool reserved = false, leased = false;
    for (const CallRecord& call : hook.Log) {
        reserved = reserved || (call.Call == SaveCall::Reserve && call.Succeeded);
        leased = leased || (call.Call == SaveCall::Lease && call.Succeeded);
    }
    EXPECT_TRUE(reserved);
    EXPECT_TRUE(SeenBeforeTheRewrite == (leased ? fixture.New : fixture.Old))
        << "a reader saw " << SeenBeforeTheRewrite.size() << " bytes" << (leased ? " despite the lease" : "");
    EXPECT_TRUE(ReadWholeFile(Target) == fixture.New);
}

TEST_F(ReplaceFileContentTest, ARenameRefusedAsBusyRewritesInPlaceAndKeepsTheInode) {
    Prepare(Target, "old content");
    Snapshot before = Take(Target);
    FaultHook hook;
    hook.OnCall = [](FaultHook& self, int number, const SaveCallInfo& call) {
        // Uses the number handed to the hook, so the fault falls on the very rename being made.
        // Only the first one is refused, as the mode is then no longer None.
        if (call.Call == SaveCall::Rename && self.Kind == FaultHook::Mode::None) {
            self.Kind = FaultHook::Mode::Fail;
            self.At = number;
            self.Error = EBUSY;
        }
    };
    EXPECT_EQ(Save(Target, "new").Status, SaveStatus::Ok);
    Snapshot after = Take(Target);
    EXPECT_EQ(after.Content, "new");
    // The same inode shows that the save fell back to writing into the old file, and with it the
    // attributes stay without being copied.
    EXPECT_EQ(after.Inode, before.Inode);
    EXPECT_EQ(after.Attributes, before.Attributes);
    EXPECT_TRUE(LeftoversIn(Root).empty());
}

#endif
