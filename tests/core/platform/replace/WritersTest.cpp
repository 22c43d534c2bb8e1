// Other writers of the file: a change made while the save ran is never overwritten, and saves of one file
// take turns under the writers' lock.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/platform/ReplaceFile.h"
#include "core/platform/detail/ReplaceFileSteps.h"
#include "tests/core/platform/replace/ReplaceTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace nxCore::Platform;
using namespace nxTest;
using namespace SaveTest;

namespace {

const std::string Loaded = "127.0.0.1 localhost\r\n10.0.0.1 box # Wayfindermark: 10.0.0.2\r\n";
const std::string Ours = "127.0.0.1 localhost\r\n10.0.0.2 box # Wayfindermark: 10.0.0.2\r\n";

const std::string Line = "10.9.9.9 vpn\r\n";
const std::string Theirs = "# installer\r\n127.0.0.1 localhost\r\n";

/// How long a writer the save holds off keeps trying, as installers do, before it gives up.
constexpr auto WriterPatience = std::chrono::seconds(10);
/// How long the save's call waits for the writer's first move before it goes on (the writer may be
/// waiting for the save).
constexpr auto WriterHead = std::chrono::milliseconds(50);
/// Calls of the save between the open and the write of a writer that writes later.
constexpr int WriteLaterCalls = 3;

// One try at a change through an open of the file in `mode` (as fopen takes it); false when the system
// refused it (Windows: a sharing violation).
bool WriteThrough(const fs::path& target, const char* mode, const std::string& bytes) {
    std::FILE* file = std::fopen(target.string().c_str(), mode);
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

bool Append(const fs::path& target) {
    return WriteThrough(target, "ab", Line);
}

bool Rewrite(const fs::path& target) {
    return WriteThrough(target, "wb", Theirs);
}

bool RenameOver(const fs::path& target) {
    const fs::path theirs = target.string() + ".theirs";
    if (!WriteThrough(theirs, "wb", Theirs))
        return false;
    std::error_code error, ignored;
    fs::rename(theirs, target, error);
    if (error)
        fs::remove(theirs, ignored);
    return !error;
}

// A replacement that is not one step: the name is missing for a moment (or already is), then made anew.
bool RemoveAndCreate(const fs::path& target) {
    std::error_code error;
    fs::remove(target, error);
    return !error && WriteThrough(target, "wb", Theirs);
}

/// What another program does to the file, and what that makes of a content.
struct OtherWriter {
    const char* Name;
    bool (*Act)(const fs::path& target); ///< null: opens for appending at once and writes later
    std::string (*Applied)(const std::string& content);
};

std::string WithLine(const std::string& content) {
    return content + Line;
}

std::string TheirsInstead(const std::string&) {
    return Theirs;
}

const OtherWriter OtherWriters[] = {
    {"appends a line", Append, WithLine},
    {"truncates and rewrites it", Rewrite, TheirsInstead},
    {"puts its own file in place by a rename", RenameOver, TheirsInstead},
    {"removes it and creates it anew", RemoveAndCreate, TheirsInstead},
    {"opens it for appending and writes later", nullptr, WithLine},
};

/// The other writer of one round, on a thread of its own: the save's lease or held handle may keep it
/// waiting, and the save must not wait for it in turn.
class WriterThread {
public:
    WriterThread(const OtherWriter& writer, fs::path target) : Writer(writer), Target(std::move(target)) {}
    ~WriterThread() { Finish(); }

    /// Starts the writer and gives it a moment to make its first move.
    void Start() {
        Thread = std::thread([this] { Run(); });
        std::unique_lock<std::mutex> lock(Mutex);
        Moved.wait_for(lock, WriterHead, [this] { return FirstMove; });
    }
    bool Started() const { return Thread.joinable(); }

    /// For a writer that writes later: the time has come.
    void WriteNow() {
        {
            const std::lock_guard<std::mutex> lock(Mutex);
            MayWrite = true;
        }
        Moved.notify_all();
    }

    /// Lets a writer that writes later write, and waits for the writer to be done.
    void Finish() {
        if (!Thread.joinable())
            return;
        WriteNow();
        Thread.join();
    }

    bool GaveUp = false;

private:
    void Run() {
        const auto deadline = std::chrono::steady_clock::now() + WriterPatience;
        if (Writer.Act) {
            while (!Writer.Act(Target) && !(GaveUp = std::chrono::steady_clock::now() > deadline))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Moved1();
            return;
        }
        std::FILE* file = nullptr;
        while (!(file = std::fopen(Target.string().c_str(), "ab")) &&
               !(GaveUp = std::chrono::steady_clock::now() > deadline))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Moved1();
        if (!file)
            return;
        {
            std::unique_lock<std::mutex> lock(Mutex);
            Moved.wait(lock, [this] { return MayWrite; });
        }
        GaveUp = std::fwrite(Line.data(), 1, Line.size(), file) != Line.size();
        GaveUp = std::fclose(file) != 0 || GaveUp;
    }

    void Moved1() {
        {
            const std::lock_guard<std::mutex> lock(Mutex);
            FirstMove = true;
        }
        Moved.notify_all();
    }

    const OtherWriter& Writer;
    const fs::path Target;
    std::thread Thread;
    std::mutex Mutex;
    std::condition_variable Moved;
    bool FirstMove = false;
    bool MayWrite = false;
};

/// The round in progress: the writer acts before call number At of the save.
struct Round {
    WriterThread* Writer = nullptr;
    int At = 0;
    bool EmptiesTheName = false; ///< Windows: the writer acts inside ReplaceFileA, between its two moves
};
Round* Current = nullptr;

void ActAtTheCall(FaultHook& hook, int number, const SaveCallInfo&) {
    Round& round = *Current;
    if (number == round.At + WriteLaterCalls && round.Writer->Started())
        round.Writer->WriteNow();
    if (number != round.At)
        return;
    if (!round.EmptiesTheName) {
        round.Writer->Start();
        return;
    }
    // ReplaceFileA has moved the old file to the backup name when the other writer makes the name anew; the
    // move of the new file then fails.
    hook.Kind = FaultHook::Mode::Fail;
    hook.At = number;
    hook.Error = 1177; // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2
    hook.AfterPartialState = [] { Current->Writer->Start(); };
}

class ReplaceFileContentWriters : public SaveFolderTest {};

// The calls of an undisturbed save of Ours over Loaded.
std::vector<CallRecord> CallsOfASave(const fs::path& target, bool inPlace) {
    WriteWholeFile(target, Loaded);
    const FileStamp stamp = StampOf(target);
    FaultHook hook;
    hook.DenyTemp = inPlace;
    EXPECT_EQ(SaveExpecting(target, Ours, Loaded, stamp).Status, SaveStatus::Ok);
    return hook.Counted;
}

// What the run left must be honest whatever the moment: a file that holds the old, the new or the other
// writer's whole version, "saved" only when the new content went in, every version not in the file in a
// copy that the save names.
void CheckRound(const fs::path& target, const OtherWriter& writer, const SaveResult& result, bool gaveUp) {
    const std::string now = ReadWholeFile(target);
    ASSERT_FALSE(gaveUp) << "the other writer could not write for " << WriterPatience.count() << " s";
    switch (result.Status) {
    case SaveStatus::Ok:
        EXPECT_TRUE(now == writer.Applied(Ours)) << "saved, and the other writer's change was lost: " << now;
        break;
    case SaveStatus::Overtaken:
    case SaveStatus::Failed:
        EXPECT_TRUE(now == writer.Applied(Loaded)) << Describe(result) << ", but the file holds " << now;
        break;
    case SaveStatus::Damaged:
        // The switch stopped with the name empty, and the other writer made the file anew there.
        EXPECT_TRUE(now == writer.Applied("")) << "the other writer's version was lost: " << now;
        EXPECT_EQ(ReadWholeFile(result.RecoveryPath), Loaded) << "the named copy is not the old content";
        EXPECT_EQ(ReadWholeFile(result.NewContentPath), Ours) << "the named copy is not the new content";
        break;
    }
}

// A Damaged save's copies stay for whoever repairs the file, and every later tidy names them.
void CheckCopiesAreKeptAndNamed(const fs::path& target, const SaveResult& result) {
    for (int run = 0; run < 2; ++run) {
        const Leftovers tidied = TidyLeftovers(target.string().c_str(), Tidying::Remove);
        ASSERT_EQ(tidied.Copies.size(), 2u) << "run " << run;
        for (const KeptCopy& copy : tidied.Copies) {
            EXPECT_TRUE(fs::exists(copy.Path));
            EXPECT_EQ(copy.HoldsNewContent, copy.Path == result.NewContentPath) << copy.Path;
        }
    }
}

// Waits for the other writer, checks what the round left, and clears what a Damaged save kept.
void EndRound(const fs::path& target, const OtherWriter& writer, const SaveResult& result,
              WriterThread& other) {
    other.Finish();
    Current = nullptr;
    CheckRound(target, writer, result, other.GaveUp);
    const std::vector<fs::path> left = LeftoversIn(target.parent_path());
    if (result.Status == SaveStatus::Damaged)
        CheckCopiesAreKeptAndNamed(target, result);
    else
        EXPECT_TRUE(left.empty()) << "left " << left.front().string();
    for (const fs::path& file : left)
        fs::remove(file);
    for (const fs::path& file : LeftoversIn(CopyFolder()))
        ADD_FAILURE() << "left a recovery copy " << file.string();
}

} // namespace

// Another program acts on the file at every call of the save, on both paths. A writer that Windows' share
// mode or Linux's lease holds off waits (or tries again) and writes after the save; one that gets in is
// caught by the checks and the save reads again.
TEST_F(ReplaceFileContentWriters, AnotherWriterAtEveryCallLosesNothingAndNoMessageLies) {
    for (bool inPlace : {false, true}) {
        const std::vector<CallRecord> calls = CallsOfASave(Target, inPlace);
        ASSERT_FALSE(calls.empty());
        for (const OtherWriter& writer : OtherWriters) {
            for (size_t at = 1; at <= calls.size(); ++at) {
                const bool emptiesTheName =
                    writer.Act == RemoveAndCreate && calls[at - 1].Call == SaveCall::Replace;
#ifdef _WIN32
                // Windows' names are never missing but inside ReplaceFileA.
                if (writer.Act == RemoveAndCreate && !emptiesTheName)
                    continue;
#endif
                SCOPED_TRACE(std::string(inPlace ? "in place" : "renamed") + ": another writer " +
                             writer.Name + " before call " + std::to_string(at) + " " +
                             calls[at - 1].Function + "(" + calls[at - 1].Path + ")");
                WriteWholeFile(Target, Loaded);
                const FileStamp stamp = StampOf(Target);
                WriterThread other(writer, Target);
                Round round{&other, static_cast<int>(at), emptiesTheName};
                Current = &round;
                SaveResult result;
                {
                    FaultHook hook;
                    hook.DenyTemp = inPlace;
                    hook.OnCall = ActAtTheCall;
                    result = SaveExpecting(Target, Ours, Loaded, stamp);
                }
                EndRound(Target, writer, result, other);
                if (HasFailure())
                    return;
            }
        }
    }
}

#ifdef _WIN32

// A file another program holds open (an editor that is saving it) makes ReplaceFileA fail with a sharing
// violation, and the save tries again after a wait: whatever another writer does in that wait is kept.
TEST_F(ReplaceFileContentWriters, AWriterThatOvertakesTheSwitchWhileItWaitsForAFileInUseIsKept) {
    for (const OtherWriter& writer : OtherWriters) {
        if (!writer.Act || writer.Act == RemoveAndCreate)
            continue;
        SCOPED_TRACE(std::string("another writer ") + writer.Name + " while the file is in use");
        WriteWholeFile(Target, Loaded);
        const FileStamp stamp = StampOf(Target);
        WriterThread other(writer, Target);
        Round round{&other, 0, false};
        Current = &round;
        SaveResult result;
        {
            FaultHook hook;
            hook.OnCall = [](FaultHook& self, int number, const SaveCallInfo& call) {
                if (call.Call != SaveCall::Replace || Current->At)
                    return;
                Current->At = number;
                self.Kind = FaultHook::Mode::Fail;
                self.At = number;
                self.Error = 32; // ERROR_SHARING_VIOLATION
                Current->Writer->Start();
            };
            result = SaveExpecting(Target, Ours, Loaded, stamp);
        }
        EXPECT_NE(round.At, 0) << "the switch was never tried";
        EndRound(Target, writer, result, other);
    }
}

#endif

TEST_F(ReplaceFileContentWriters, AFileThatIsGoneOrAlreadyHoldsOtherBytesIsOvertaken) {
    WriteWholeFile(Target, Loaded);
    const FileStamp stamp = StampOf(Target);
    EXPECT_EQ(SaveExpecting(Target, Ours, Ours, stamp).Status, SaveStatus::Overtaken);
    EXPECT_EQ(ReadWholeFile(Target), Loaded);
    fs::remove(Target);
    EXPECT_EQ(SaveExpecting(Target, Ours, Loaded, stamp).Status, SaveStatus::Overtaken);
    EXPECT_FALSE(fs::exists(Target));
}

namespace {

// A save of another process, played by this one: the writers' lock held on the file.
struct OtherSave {
    detail::Target Held;
    explicit OtherSave(const fs::path& path) {
        EXPECT_TRUE(detail::ResolveTarget(path.string().c_str(), Held, detail::NewNameProbe::Skip).IsDone());
        EXPECT_TRUE(detail::LockTarget(Held).IsDone());
    }
    void Finish() { detail::Unlock(Held.LockedFile); }
};

OtherSave* Holder = nullptr;
fs::path HolderReplaces;

// Counts the tries at the lock; at the second (the first found it held) the other save finishes, after it
// put a file of its own in place when HolderReplaces names one.
void FinishTheOtherSaveWhenWaitedFor(FaultHook& self, int, const SaveCallInfo& call) {
    if (call.Call != SaveCall::WritersLock || !Holder)
        return;
    int tries = 0;
    for (const CallRecord& record : self.Log)
        tries += record.Call == SaveCall::WritersLock;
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
        EXPECT_TRUE(LeftoversIn(Root).empty());
    }
}

TEST_F(ReplaceFileContentWriters, ASaveThatWaitedWhileTheOtherPutANewFileInPlaceOverwritesNothing) {
    for (bool expecting : {false, true}) {
        SCOPED_TRACE(expecting ? "expecting the loaded content" : "a plain save");
        WriteWholeFile(Target, Loaded);
        WriteWholeFile(Root / "theirs", Theirs);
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
        EXPECT_EQ(result.Status, expecting ? SaveStatus::Overtaken : SaveStatus::Failed) << Describe(result);
        EXPECT_EQ(result.Stage, SaveStage::ReplacedMeanwhile) << Describe(result);
        EXPECT_EQ(ReadWholeFile(Target), Theirs);
        EXPECT_TRUE(LeftoversIn(Root).empty());
    }
}

TEST_F(ReplaceFileContentWriters, ASaveThatCannotHaveTheLockInTimeWritesNothing) {
    WriteWholeFile(Target, Loaded);
    OtherSave other(Target);
    const SaveResult result = Save(Target, Ours);
    EXPECT_EQ(result.Status, SaveStatus::Failed);
    EXPECT_EQ(result.Stage, SaveStage::LockHeld) << Describe(result);
    EXPECT_EQ(result.SystemError, detail::LockBusyError);
    EXPECT_EQ(ReadWholeFile(Target), Loaded);
    EXPECT_TRUE(LeftoversIn(Root).empty());
}

// A lock file that exists but cannot be opened is another save's: taking the target's lock instead would
// let the two saves run at once. Only a folder that takes no lock file at all sends the lock to the target.
TEST_F(ReplaceFileContentWriters,
       ALockFileThatCannotBeOpenedFailsTheSaveAndAMissingOneThatCannotBeMadeDoesNot) {
    for (bool lockFileExists : {true, false}) {
        SCOPED_TRACE(lockFileExists ? "the lock file exists" : "there is no lock file");
        WriteWholeFile(Target, Loaded);
        fs::remove(LockFileOf(Target));
        if (lockFileExists)
            WriteWholeFile(LockFileOf(Target), "");
        SaveResult result;
        {
            FaultHook hook;
            hook.OnCall = [](FaultHook& self, int number, const SaveCallInfo& call) {
                if (call.Call == SaveCall::Open &&
                    std::string(call.Path).find(".lock") != std::string::npos) {
                    self.Kind = FaultHook::Mode::Fail;
                    self.At = number;
                    self.Error = AccessDenied();
                }
            };
            result = Save(Target, Ours);
        }
        if (lockFileExists) {
            EXPECT_EQ(result.Status, SaveStatus::Failed);
            EXPECT_EQ(result.Stage, SaveStage::OpenLockFile) << Describe(result);
            EXPECT_EQ(ReadWholeFile(Target), Loaded);
        } else {
            EXPECT_EQ(result.Status, SaveStatus::Ok) << Describe(result);
            EXPECT_EQ(ReadWholeFile(Target), Ours);
        }
        EXPECT_TRUE(LeftoversIn(Root).empty());
    }
}

namespace {

// What goes wrong right after another writer's file took the target's name, between the save's last look
// and its switch: the switch then displaces that file instead of the one the save checked.
struct AfterTheSwitch {
    const char* Name;
    bool Undo;   ///< the displaced file can be put back
    bool LookAt; ///< the displaced file can be looked at
    bool Stop;   ///< a SIGTERM comes the moment the switch is made (POSIX)
};

const AfterTheSwitch AfterTheSwitchRows[] = {
    {"the other writer's file is put back", true, true, false},
    {"it cannot be put back", false, true, false},
    {"it cannot be looked at", true, false, false},
#ifndef _WIN32
    {"a stop comes with the switch", true, true, true},
#endif
};

const AfterTheSwitch* Row = nullptr;
fs::path RowTarget;
bool Switched = false;

// Before the switch the other writer renames its file over the target; after it, the row's trouble.
void DisplaceAnotherWritersFile(FaultHook& self, int number, const SaveCallInfo& call) {
    const bool switchCall = call.Call == SaveCall::Replace ||
                            (call.Call == SaveCall::Rename && std::string(call.Function) == "renameat2" &&
                             fs::path(call.OtherPath).filename() == "hosts");
    if (!Switched && switchCall) {
        // As Windows lets it happen to a file held open: the file moved aside, another put in its place.
        Switched = true;
        WriteWholeFile(RowTarget.string() + ".theirs", Theirs);
        fs::rename(RowTarget, RowTarget.string() + ".aside");
        fs::rename(RowTarget.string() + ".theirs", RowTarget);
        return;
    }
    if (!Switched)
        return;
    const bool undo = (call.Call == SaveCall::Rename && fs::path(call.OtherPath).filename() == "hosts");
    const bool lookAt = (call.Call == SaveCall::Stat || call.Call == SaveCall::Open) && IsTempName(call.Path);
    const bool lookAtBackup =
        call.Call == SaveCall::Open && std::string(call.Path).find(".bak") != std::string::npos;
    if ((!Row->Undo && undo) || (!Row->LookAt && (lookAt || lookAtBackup))) {
        self.Kind = FaultHook::Mode::Fail;
        self.At = number;
        self.Error = ErrorsOf(call.Call).front();
    }
}

} // namespace

// Whatever happens after the switch displaced another writer's file, that file's version is not lost: it is
// put back, or kept as a copy that a later run names; the result says what the file holds.
TEST_F(ReplaceFileContentWriters, AnotherWritersFileDisplacedByTheSwitchIsNeverLost) {
    for (const AfterTheSwitch& row : AfterTheSwitchRows) {
        SCOPED_TRACE(row.Name);
        WriteWholeFile(Target, Loaded);
        const FileStamp stamp = StampOf(Target);
        Row = &row;
        RowTarget = Target;
        Switched = false;
        SaveResult result;
#ifndef _WIN32
        // A stop ends the process: the save runs in a child, which the stop then ends.
        if (row.Stop) {
            const pid_t child = fork();
            if (child == 0) {
                FaultHook hook;
                hook.OnCall = DisplaceAnotherWritersFile;
                hook.AfterCall = [](const CallRecord& call) {
                    if (call.Call == SaveCall::Rename && call.Succeeded &&
                        std::string(call.Function) == "renameat2")
                        raise(SIGTERM);
                };
                SaveExpecting(Target, Ours, Loaded, stamp);
                std::_Exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
            EXPECT_EQ(ReadWholeFile(Target), Theirs) << "the other writer's file was not put back";
            EXPECT_TRUE(LeftoversIn(Root).empty());
            fs::remove(Target.string() + ".aside");
            continue;
        }
#endif
        {
            FaultHook hook;
            hook.OnCall = DisplaceAnotherWritersFile;
            result = SaveExpecting(Target, Ours, Loaded, stamp);
        }
        ASSERT_TRUE(Switched) << "the switch was never made";
        const std::string now = ReadWholeFile(Target);
        const Leftovers tidied = TidyLeftovers(Target.string().c_str(), Tidying::Remove);
        bool kept = false;
        for (const KeptCopy& copy : tidied.Copies)
            kept = kept || ReadWholeFile(copy.Path) == Theirs;
        if (row.Undo && row.LookAt) {
            EXPECT_EQ(result.Status, SaveStatus::Overtaken) << Describe(result);
            EXPECT_EQ(now, Theirs);
        } else {
            EXPECT_EQ(result.Status, row.Undo ? SaveStatus::Ok : SaveStatus::Damaged) << Describe(result);
            EXPECT_EQ(now, Ours);
            EXPECT_TRUE(kept) << "the other writer's version is in no copy a later run names";
        }
        for (const fs::path& file : LeftoversIn(Root))
            fs::remove(file);
        fs::remove(Target.string() + ".aside");
    }
}
