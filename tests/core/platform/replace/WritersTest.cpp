// Other writers of the file: a change made while the save ran is never overwritten, and saves of one file
// take turns under the writers' lock.
#include <fstream>
#include <thread>

#include "core/platform/ReplaceFile.h"
#include "core/platform/detail/ReplaceFileSteps.h"
#include "tests/core/platform/replace/ReplaceTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"

using namespace nxCore::Platform;
using namespace nxTest;
using namespace SaveTest;

namespace {

const std::string Loaded = "127.0.0.1 localhost\r\n10.0.0.1 box # Wayfindermark: 10.0.0.2\r\n";
const std::string Ours = "127.0.0.1 localhost\r\n10.0.0.2 box # Wayfindermark: 10.0.0.2\r\n";

// What another program does to the file (false when the system refused it), and what the file holds
// afterwards.
struct OtherWriter {
    const char* Name;
    bool (*Act)(const fs::path& target);
    std::string After;
    bool KeepsSizeAndTime;
};

const std::string Appended = Loaded + "10.9.9.9 vpn\r\n";
const std::string SameSize = "127.0.0.1 localhost\r\n10.0.0.9 box # Wayfindermark: 10.0.0.2\r\n";
const std::string Rewritten = "# installer\r\n" + Loaded;

// Without the test failing when the system refuses: Windows does while the file is open for the in-place
// rewrite, which shares reading only.
bool TryWrite(const fs::path& path, const std::string& bytes, std::ios::openmode mode) {
    std::ofstream out(path, std::ios::binary | mode);
    out << bytes;
    out.close();
    return !out.fail();
}

const OtherWriter OtherWriters[] = {
    {"appends a line",
     [](const fs::path& target) { return TryWrite(target, "10.9.9.9 vpn\r\n", std::ios::app); }, Appended,
     false},
    {"truncates and rewrites it",
     [](const fs::path& target) { return TryWrite(target, Rewritten, std::ios::trunc); }, Rewritten, false},
    {"rewrites bytes keeping size and time",
     [](const fs::path& target) {
         const fs::file_time_type time = fs::last_write_time(target);
         if (!TryWrite(target, SameSize, std::ios::trunc))
             return false;
         fs::last_write_time(target, time);
         return true;
     },
     SameSize, true},
    // As ReplaceFileA does: the old file moved aside, the new one put in its place (Windows renames no file
    // over one that is open).
    {"puts its own file in place",
     [](const fs::path& target) {
         const fs::path aside = target.string() + ".old", theirs = target.string() + ".new";
         std::error_code error;
         WriteWholeFile(theirs, Rewritten);
         fs::rename(target, aside, error);
         if (error) {
             fs::remove(theirs, error);
             return false;
         }
         fs::rename(theirs, target);
         fs::remove(aside);
         return true;
     },
     Rewritten, false},
};

// The moment the other writer acts: the call of the save before which it does.
struct Moment {
    const char* Name;
    bool InPlace;
    bool (*Is)(const SaveCallInfo& call);
};

const Moment Moments[] = {
    // After the temporary file is complete, right before the last look and the switch.
    {"when the temporary file is closed", false,
     [](const SaveCallInfo& call) { return call.Call == SaveCall::Close && IsTempName(call.Path); }},
    // In place: while the old bytes are read (after their stamp was taken), and after, while the recovery
    // copy is made.
    {"when the old bytes are read", true,
     [](const SaveCallInfo& call) {
         return call.Call == SaveCall::Read && fs::path(call.Path).filename() == "hosts";
     }},
    {"when the recovery copy is made", true,
     [](const SaveCallInfo& call) { return call.Call == SaveCall::Open && IsRecoveryCopy(call.Path); }},
};

const OtherWriter* Acting = nullptr;
const Moment* ActingAt = nullptr;
fs::path ActingOn;
bool Refused = false;

class ReplaceFileContentWriters : public SaveFolderTest {};

} // namespace

TEST_F(ReplaceFileContentWriters, AChangeMadeWhileTheSaveRanIsKeptAndReportedAsChanged) {
    for (const Moment& moment : Moments) {
        for (const OtherWriter& writer : OtherWriters) {
            // Bytes that keep size and time, written after the bytes were read, show nowhere; that is the
            // window a writer without our lock keeps (see RewriteInPlace).
            if (writer.KeepsSizeAndTime && &moment == &Moments[2])
                continue;
            SCOPED_TRACE(std::string("another writer ") + writer.Name + " " + moment.Name);
            WriteWholeFile(Target, Loaded);
            const FileStamp stamp = StampOf(Target);
            Acting = &writer;
            ActingAt = &moment;
            ActingOn = Target;
            Refused = false;
            int handles = OpenHandleCount();
            SaveResult result;
            {
                FaultHook hook;
                hook.DenyTemp = moment.InPlace;
                hook.OnCall = [](FaultHook&, int, const SaveCallInfo& call) {
                    if (Acting && ActingAt->Is(call)) {
                        const OtherWriter* other = Acting;
                        Acting = nullptr;
                        Refused = !other->Act(ActingOn);
                    }
                };
                result = SaveExpecting(Target, Ours, Loaded, stamp);
                EXPECT_EQ(Acting, nullptr) << "the moment never came";
            }
            if (Refused) {
                // The other writer was told its change failed, so the save may go ahead.
                EXPECT_EQ(result.Status, SaveStatus::Ok) << Describe(result);
                EXPECT_EQ(ReadWholeFile(Target), Ours);
            } else {
                EXPECT_EQ(result.Status, SaveStatus::Changed) << Describe(result);
                EXPECT_EQ(ReadWholeFile(Target), writer.After) << "the other writer's change was lost";
            }
            EXPECT_TRUE(Debris(Root).empty());
            EXPECT_TRUE(Debris(RecoveryFolder()).empty());
            if (handles) {
                EXPECT_EQ(OpenHandleCount(), handles);
            }
        }
    }
}

#ifdef _WIN32

// A file another program holds open (an editor that is saving it) makes ReplaceFileA fail with a sharing
// violation, and the save tries again after a wait: a change made in that wait is kept.
TEST_F(ReplaceFileContentWriters, AChangeMadeWhileTheSwitchWaitsForAFileInUseIsKept) {
    for (const OtherWriter& writer : OtherWriters) {
        SCOPED_TRACE(std::string("another writer ") + writer.Name + " while the file is in use");
        WriteWholeFile(Target, Loaded);
        const FileStamp stamp = StampOf(Target);
        Acting = &writer;
        ActingOn = Target;
        Refused = false;
        SaveResult result;
        {
            FaultHook hook;
            hook.OnCall = [](FaultHook& self, int number, const SaveCallInfo& call) {
                if (!Acting || call.Call != SaveCall::Replace)
                    return;
                self.Kind = FaultHook::Mode::Fail;
                self.At = number;
                self.Error = 32; // ERROR_SHARING_VIOLATION
                const OtherWriter* other = Acting;
                Acting = nullptr;
                Refused = !other->Act(ActingOn);
            };
            result = SaveExpecting(Target, Ours, Loaded, stamp);
            EXPECT_EQ(Acting, nullptr) << "the switch was never tried";
        }
        ASSERT_FALSE(Refused);
        EXPECT_EQ(result.Status, SaveStatus::Changed) << Describe(result);
        EXPECT_EQ(ReadWholeFile(Target), writer.After) << "the other writer's change was lost";
        EXPECT_TRUE(Debris(Root).empty());
    }
}

#endif

TEST_F(ReplaceFileContentWriters, AFileThatIsGoneOrAlreadyHoldsOtherBytesIsChanged) {
    WriteWholeFile(Target, Loaded);
    const FileStamp stamp = StampOf(Target);
    EXPECT_EQ(SaveExpecting(Target, Ours, Ours, stamp).Status, SaveStatus::Changed);
    EXPECT_EQ(ReadWholeFile(Target), Loaded);
    fs::remove(Target);
    EXPECT_EQ(SaveExpecting(Target, Ours, Loaded, stamp).Status, SaveStatus::Changed);
    EXPECT_FALSE(fs::exists(Target));
}

namespace {

// A save of another process, played by this one: the writers' lock held on the file.
struct OtherSave {
    detail::Target Held;
    explicit OtherSave(const fs::path& path) {
        SaveResult failure;
        EXPECT_TRUE(detail::ResolveTarget(path.string().c_str(), Held, failure)) << Describe(failure);
        EXPECT_TRUE(detail::LockTarget(Held, failure)) << Describe(failure);
    }
    void Finish() { detail::Unlock(Held.Lock); }
};

OtherSave* Holder = nullptr;
fs::path HolderReplaces;

// Counts the tries at the lock; at the second (the first found it held) the other save finishes, after it
// put a file of its own in place when HolderReplaces names one.
void FinishTheOtherSaveWhenWaitedFor(FaultHook& self, int, const SaveCallInfo& call) {
    if (call.Call != SaveCall::Lock || !Holder)
        return;
    int tries = 0;
    for (const CallRecord& record : self.Log)
        tries += record.Call == SaveCall::Lock;
    if (tries < 2)
        return;
    // As ReplaceFileA does: the old file moved aside, the new one put in its place.
    if (!HolderReplaces.empty()) {
        fs::rename(Holder->Held.Path, Holder->Held.Path + ".old");
        fs::rename(HolderReplaces, Holder->Held.Path);
    }
    Holder->Finish();
    Holder = nullptr;
}

} // namespace

TEST_F(ReplaceFileContentWriters, ASaveWaitsForTheLockOfAnotherSaveOfTheFile) {
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "renamed");
        WriteWholeFile(Target, Loaded);
        const FileStamp stamp = StampOf(Target);
        OtherSave other(Target);
        Holder = &other;
        HolderReplaces.clear();
        SaveResult result;
        {
            FaultHook hook;
            hook.DenyTemp = inPlace;
            hook.OnCall = FinishTheOtherSaveWhenWaitedFor;
            result = SaveExpecting(Target, Ours, Loaded, stamp);
        }
        EXPECT_EQ(Holder, nullptr) << "the save did not wait for the lock";
        EXPECT_EQ(result.Status, SaveStatus::Ok) << Describe(result);
        EXPECT_EQ(ReadWholeFile(Target), Ours);
        EXPECT_TRUE(Debris(Root).empty());
    }
}

TEST_F(ReplaceFileContentWriters, ASaveThatWaitedWhileTheOtherPutANewFileInPlaceOverwritesNothing) {
    for (bool expecting : {false, true}) {
        SCOPED_TRACE(expecting ? "expecting the loaded content" : "a plain save");
        WriteWholeFile(Target, Loaded);
        WriteWholeFile(Root / "theirs", Rewritten);
        const FileStamp stamp = StampOf(Target);
        OtherSave other(Target);
        Holder = &other;
        HolderReplaces = Root / "theirs";
        SaveResult result;
        {
            FaultHook hook;
            hook.OnCall = FinishTheOtherSaveWhenWaitedFor;
            result = expecting ? SaveExpecting(Target, Ours, Loaded, stamp) : Save(Target, Ours);
        }
        EXPECT_EQ(Holder, nullptr) << "the save did not wait for the lock";
        EXPECT_EQ(result.Status, expecting ? SaveStatus::Changed : SaveStatus::Failed) << Describe(result);
        EXPECT_EQ(result.Stage, SaveStage::ReplacedMeanwhile) << Describe(result);
        EXPECT_EQ(ReadWholeFile(Target), Rewritten);
        EXPECT_TRUE(Debris(Root).empty());
    }
}

TEST_F(ReplaceFileContentWriters, ASaveThatCannotHaveTheLockInTimeWritesNothing) {
    WriteWholeFile(Target, Loaded);
    OtherSave other(Target);
    const SaveResult result = Save(Target, Ours);
    EXPECT_EQ(result.Status, SaveStatus::Failed);
    EXPECT_EQ(result.Stage, SaveStage::LockTarget) << Describe(result);
    EXPECT_EQ(result.SystemError, detail::LockBusyError);
    EXPECT_EQ(ReadWholeFile(Target), Loaded);
    EXPECT_TRUE(Debris(Root).empty());
}
