// Shared pieces of the save tests: fixtures, the recovery folder, the fault hook and the old-or-new check.
#include "tests/core/platform/replace/ReplaceTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include "core/platform/detail/ReplaceFileSteps.h"
#include "tests/support/FileBytes.h"

using namespace nxTest;

namespace SaveTest {

// Saves a file while a hook watches and disturbs the calls underneath, then checks that the target
// holds exactly the old or exactly the new bytes. FaultAtEveryCall starts with a DryRun to number
// the calls of an undisturbed save, then repeats RunOnce for each call, error and mode. RunOnce
// prepares the target, takes a Snapshot, saves, and hands the result with the hook's log to
// CheckOldOrNew. The hook is installed through one static pointer, so a FaultHook must live
// through the save it watches, and only one can be active at a time. Contents are seeded, so
// repeated runs see the same bytes.
std::string MakeBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::minstd_rand random(seed);
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xff);
    return bytes;
}

// The small pair is 37 and 21 bytes. The multi pair is 20000 and 16500 bytes, which Pieces cuts
// into 8192 + 8192 + 3616 and 8192 + 8192 + 116, so both have three pieces and differ only in the
// last one.
std::vector<Fixture> Fixtures() {
    std::string small = "127.0.0.1 localhost # ours: a [b ...]";
    std::string smaller = "10.0.0.2 other-host\r\n";
    std::string multi = MakeBytes(20000, 1);
    std::string multiOther = MakeBytes(16500, 2);
    return {
        {"small grows", smaller, small},
        {"small shrinks", small, smaller},
        {"multi grows", multiOther, multi},
        {"multi shrinks", multi, multiOther},
    };
}

std::string Describe(const SaveResult& result) {
    return std::string("stage '") + SaveStageName(result.Stage) + "', error " +
           std::to_string(result.SystemError);
}

// The ranges point into `content` and copy nothing, so the string must outlive them and stay
// unchanged. An empty content gives no pieces, and the save is then called with a count of 0.
std::vector<ByteRange> Pieces(const std::string& content) {
    std::vector<ByteRange> pieces;
    for (size_t at = 0; at < content.size(); at += PieceSize)
        pieces.push_back(
            {content.data() + at, static_cast<int64_t>(std::min<size_t>(PieceSize, content.size() - at))});
    return pieces;
}

SaveResult Save(const fs::path& path, const std::string& content) {
    std::vector<ByteRange> pieces = Pieces(content);
    return ReplaceFileContent(path.string().c_str(), pieces.data(), static_cast<int>(pieces.size()));
}

// The expectations here are non-fatal because a fatal googletest assertion cannot be used in a
// function that returns a value. The file is closed again before the stamp is returned, so the
// handle count in CheckOldOrNew is not disturbed.
FileStamp StampOf(const fs::path& path) {
    FileStamp stamp;
    const FileHandle file = OpenFile(path.string().c_str(), FileOpening::Read);
    EXPECT_NE(file, NoFile) << path.string();
    EXPECT_TRUE(GetFileStamp(file, stamp)) << path.string();
    CloseFile(file);
    return stamp;
}

SaveResult SaveExpecting(const fs::path& path, const std::string& content, const std::string& expected,
                         const FileStamp& stamp) {
    std::vector<ByteRange> pieces = Pieces(content);
    std::vector<ByteRange> expectedPieces = Pieces(expected);
    // The expectation holds a pointer into `expectedPieces`, which points into `expected`; all of
    // them stay alive until the call below returns.
    const ExpectedContent expectation = {stamp, expectedPieces.data(),
                                         static_cast<int>(expectedPieces.size())};
    return ReplaceFileContent(path.string().c_str(), pieces.data(), static_cast<int>(pieces.size()),
                              &expectation);
}

fs::path RootOf(const TempFolder& folder) {
    // A path that ends in a separator has an empty last component, so parent_path() strips just
    // the separator: "/a/b/" becomes "/a/b".
    return fs::path(folder.Path("")).parent_path();
}

bool IsTempName(const std::string& path) {
    // The size test comes first because compare() would throw if the start position wrapped around
    // on a shorter string. A bare ".tmp" with no name before it does not count.
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".tmp") == 0;
}

bool IsRecoveryCopy(const std::string& path) {
    return path.find(".orig") != std::string::npos || path.find(".part") != std::string::npos;
}

fs::path LockFileOf(const fs::path& target) {
#ifdef _WIN32
    return target.parent_path() / (target.filename().string() + ".lock");
#else
    return target.parent_path() / ("." + target.filename().string() + ".lock");
#endif
}

// A folder that does not exist gives an empty list: with an error code the iterator becomes the
// end iterator instead of throwing. CheckOldOrNew relies on this for CopyFolder(), which may not
// have been made yet.
std::vector<fs::path> LeftoversIn(const fs::path& folder) {
    // The whole name must match, as in ".hosts.1a2-3f.0123456789abcdef.tmp", where the leading dot
    // and a second group of 16 digits are optional. The lock file "hosts.lock" does not match, so
    // it is neither reported nor removed as a leftover.
    static const std::regex ours(
        R"(\.?.+\.[0-9a-f]+-[0-9a-f]+\.[0-9a-f]{16}(\.[0-9a-f]{16})?\.(tmp|orig|part|bak))");
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (std::regex_match(entry.path().filename().string(), ours))
            found.push_back(entry.path());
    return found;
}

namespace {

// The program's recovery folder, made the system's temporary folder, removed when the program ends.
struct OwnedRecoveryFolder {
    fs::path Path;

    OwnedRecoveryFolder() {
        // The system's temporary folder is asked for before the variables below are changed, so
        // this folder lies in the original one. The random suffix keeps test programs that run
        // side by side apart.
        Path = fs::temp_directory_path() / ("nx-save-recovery-" + std::to_string(std::random_device()()));
        fs::create_directories(Path);
        // On POSIX, creating the folder obeys the umask, so the full permissions have to be set in
        // a separate step.
        fs::permissions(Path, fs::perms::all);
#ifdef _WIN32
        _putenv_s("TMP", Path.string().c_str());
        _putenv_s("TEMP", Path.string().c_str());
#else
        setenv("TMPDIR", Path.string().c_str(), 1);
#endif
    }
    ~OwnedRecoveryFolder() {
        std::error_code ignored;
        // The overload with an error code is used because an exception leaving a destructor would
        // end the program. A process ended by std::_Exit in FaultHook::After never gets here.
        fs::remove_all(Path, ignored);
    }
};

// Every test saves with the recovery folder in place, so that no recovery copy lands in the real
// temporary folder.
class RecoveryFolderEnvironment : public ::testing::Environment {
public:
    // Called only for its side effect: the first call builds the folder and redirects the
    // temporary folder variables.
    void SetUp() override { RecoveryFolder(); }
};

// Registered during static initialization, so it is in place before the tests run. Googletest
// takes ownership of the object and deletes it; the variable exists only to make the registration
// happen.
[[maybe_unused]] ::testing::Environment* const RecoveryFolderForEveryTest =
    ::testing::AddGlobalTestEnvironment(new RecoveryFolderEnvironment);

} // namespace

fs::path RecoveryFolder() {
    // Built on the first call and destroyed at normal program exit. Until that first call the
    // environment still names the original temporary folder.
    static const OwnedRecoveryFolder folder;
    return folder.Path;
}

fs::path CopyFolder() {
    // Only names the folder and does not create it.
    return RecoveryFolder() / detail::CopyFolderName();
}

Snapshot Take(const fs::path& path) {
    Snapshot snapshot;
    snapshot.Content = ReadWholeFile(path);
    // Looks at the link itself, while the content and the mode are read through it. A save that
    // replaced a link with a plain file would therefore show up here.
    snapshot.IsLink = fs::is_symlink(path);
#ifdef _WIN32
    // Owner, group, inode and attributes keep their defaults on Windows, so comparing them there
    // passes without testing anything.
    snapshot.Mode = static_cast<unsigned>(fs::status(path).permissions());
#else
    struct stat st = {};
    // The result is not checked: `st` starts zeroed, so a missing file gives zeros, which then
    // differ from the snapshot taken before.
    stat(path.c_str(), &st);
    snapshot.Mode = st.st_mode & 07777;
    snapshot.Owner = st.st_uid;
    snapshot.Group = st.st_gid;
    snapshot.Inode = st.st_ino;
    char names[4096];
    // The names come back to back, each ended by a zero byte. On failure the size is -1 and the
    // loop below does not run, leaving the list empty.
    ssize_t size = listxattr(path.c_str(), names, sizeof names);
    // Steps over one name and its zero byte: "user.kept" has 9 characters, so the next name starts
    // 10 bytes further on.
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[1024];
        ssize_t length = getxattr(path.c_str(), names + at, value, sizeof value);
        snapshot.Attributes.emplace_back(names + at, std::string(value, length > 0 ? length : 0));
    }
#endif
    return snapshot;
}

int OpenHandleCount() {
#ifdef _WIN32
    return 0;
#else
    int count = 0;
    // The iterator's own descriptor is counted too. It is there in every count, so it cancels out
    // when two counts are compared.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
#endif
}

// The order matters: under Mode::Persistent, FaultHook::Before gives the first entry to every call
// after the planned one. No list may be empty, since front() is taken without a check.
std::vector<int> ErrorsOf(SaveCall call) {
#ifdef _WIN32
    const int denied = 5, inUse = 32, diskFull = 112, handleEof = 39, noPath = 3, exists = 80, failure = 31;
    switch (call) {
    case SaveCall::Write:
        return {diskFull, handleEof, denied};
    case SaveCall::Sync:
        return {denied};
    case SaveCall::Open:
        return {exists, denied, noPath, inUse};
    case SaveCall::Replace:
        return {1175, 1176, 1177, inUse, denied, 33, 17, failure};
    case SaveCall::Rename:
        return {denied, exists, inUse};
    case SaveCall::WritersLock:
        // The first fails at once; a lock held elsewhere (33) is tried again.
        return {failure, 33};
    default:
        return {failure, denied};
    }
#else
    switch (call) {
    case SaveCall::Write:
        return {ENOSPC, EIO, EDQUOT};
    case SaveCall::Sync:
    case SaveCall::Close:
        return {EIO};
    case SaveCall::Rename:
        return {EBUSY, EXDEV, EPERM, EACCES, EIO};
    case SaveCall::Open:
        return {EEXIST, EACCES, EPERM, EROFS, ENOSPC};
    case SaveCall::ChangeOwner:
    case SaveCall::SetAttribute:
        return {EPERM, ENOTSUP};
    case SaveCall::Reserve:
        return {ENOSPC, EOPNOTSUPP};
    case SaveCall::Random:
        return {ENOSYS};
    case SaveCall::WritersLock:
        // The first fails at once; a lock held elsewhere is tried again.
        return {ENOLCK, EWOULDBLOCK};
    default:
        return {EIO, EACCES};
    }
#endif
}

int AccessDenied() {
#ifdef _WIN32
    return 5;
#else
    return EACCES;
#endif
}

// The gate keeps the address of Hook, and Context leads the static callbacks back to this object.
// A copy would still be reached through the old address, which is why copying is deleted.
FaultHook::FaultHook() {
    Hook.Before = &FaultHook::Before;
    Hook.After = &FaultHook::After;
    Hook.Context = this;
    ReplaceFileTestHelper::Install(&Hook);
}

FaultHook::~FaultHook() {
    // Clears the gate rather than restoring an earlier hook, so the lifetimes of two FaultHooks
    // must not overlap.
    ReplaceFileTestHelper::Install(nullptr);
}

SaveCallFault FaultHook::Before(void* context, const SaveCallInfo& call) {
    FaultHook& self = *static_cast<FaultHook*>(context);
    // A call that OnCall makes itself (a test playing another save) is not the save's.
    if (self.InOnCall) {
        // Each nested call adds one here and its After takes one away, so that After does not
        // write its outcome into the record of the save's own call.
        ++self.Nested;
        return {};
    }
    self.Log.push_back({call.Call, call.Function, call.Path, call.OtherPath, call.Size});
    SaveCallFault fault;
    // A refused temporary file is logged but gets no number. A planned fault therefore never lands
    // on it, and the numbers match those of a DryRun of the same kind.
    if (self.DenyTemp && call.Call == SaveCall::Open && IsTempName(call.Path)) {
        fault.Error = AccessDenied();
        self.Log.back().Faulted = true;
        return fault;
    }
    int number = ++self.Count;
    // This copy is taken before the outcome is known, so Faulted and Succeeded stay false in
    // Counted; only Log carries them.
    self.Counted.push_back(self.Log.back());
    if (self.OnCall) {
        self.InOnCall = true;
        // Runs before the fault is decided and receives the hook itself, so a test can still
        // change At, Kind or Error for this very call.
        self.OnCall(self, number, call);
        self.InOnCall = false;
    }
    // With At = 3, Fail hits call 3 only, while Persistent hits 3, 4, 5 and so on. Numbers start
    // at 1, so At = 0 plans nothing; the extra test keeps Persistent from hitting every call in
    // that case.
    bool hit = number == self.At || (self.Kind == Mode::Persistent && self.At > 0 && number > self.At);
    if (!hit || self.Kind == Mode::None)
        return fault;
    if (self.Kind == Mode::Short) {
        // Only a write can be cut short; any other kind of call at this number gets neither an
        // error nor a limit.
        if (call.Call == SaveCall::Write)
            fault.WriteOnly = self.ShortBytes;
    } else {
        // The planned error belongs to the kind of call at number At. Later calls may be of
        // another kind, so each gets an error that fits its own.
        fault.Error = number == self.At ? self.Error : ErrorsOf(call.Call).front();
    }
    self.Log.back().Faulted = true;
    // A failed removal leaves its file; so does a failed look at the file a switch displaced, which the save
    // then keeps as a copy for a later run to name.
    const bool lookAtDisplaced =
        (call.Call == SaveCall::Stat || call.Call == SaveCall::Open) &&
        (IsTempName(call.Path) || std::string(call.Path).find(".bak") != std::string::npos);
    if (call.Call == SaveCall::Delete || lookAtDisplaced)
        self.FaultedCleanup = true;
    // ReplaceFileA's 1177 leaves the old file at the backup name and the target name empty.
    if (call.Call == SaveCall::Replace && fault.Error == 1177) {
        // The hook produces the half-done state itself, with a direct rename that does not pass
        // the gate and so appears in no log.
        std::error_code ignored;
        fs::rename(call.Path, call.BackupPath, ignored);
        if (self.AfterPartialState)
            self.AfterPartialState();
    }
    return fault;
}

void FaultHook::After(void* context, const SaveCallInfo&, bool succeeded, int) {
    FaultHook& self = *static_cast<FaultHook*>(context);
    if (self.Nested) {
        --self.Nested;
        return;
    }
    // Before added the matching record last, and nested calls add none, so back() is the call that
    // has just ended. This holds as long as the save makes its calls one after another.
    self.Log.back().Succeeded = succeeded;
    // _Exit runs no destructors and no exit handlers, so the files stay as they were right after
    // this call, as if the process had been killed.
    if (self.KillAfter && self.Count == self.KillAfter)
        std::_Exit(77);
    if (self.AfterCall)
        self.AfterCall(self.Log.back());
}

namespace {

// A "!" marks a planned fault and an "x" a call that did not succeed, so a call f on p that was
// made to fail reads "f(p)!x".
std::string Describe(const FaultHook& hook) {
    std::string text;
    for (const CallRecord& record : hook.Log)
        text += record.Function + "(" + record.Path + ")" + (record.Faulted ? "!" : "") +
                (record.Succeeded ? " " : "x ");
    return text;
}

// The inode is left out because a save that switches files gives the target a new one.
// CheckOldOrNew compares it separately for failed saves.
void ExpectAttributesEqual(const Snapshot& actual, const Snapshot& expected) {
    EXPECT_EQ(actual.Mode, expected.Mode);
    EXPECT_EQ(actual.Owner, expected.Owner);
    EXPECT_EQ(actual.Group, expected.Group);
    EXPECT_EQ(actual.IsLink, expected.IsLink);
    EXPECT_EQ(actual.Attributes, expected.Attributes);
}

void RemoveAll(const std::vector<fs::path>& files) {
    for (const fs::path& file : files)
        fs::remove(file);
}

} // namespace

void CheckOldOrNew(const fs::path& path, const Snapshot& before, const std::string& newContent,
                   const SaveResult& result, const FaultHook& hook, int handlesBefore, bool mayDamage) {
    SCOPED_TRACE(Describe(result) + ", calls: " + Describe(hook));
    Snapshot after = Take(path);
    // A damaged save may leave no file under the target name, so its metadata is not compared.
    if (result.Status != SaveStatus::Damaged)
        ExpectAttributesEqual(after, before);
    switch (result.Status) {
    case SaveStatus::Ok:
        EXPECT_TRUE(after.Content == newContent) << "saved, but the file does not hold the new bytes";
        break;
    case SaveStatus::Failed:
        EXPECT_TRUE(after.Content == before.Content) << "failed, but the file lost its old bytes";
        // Equal bytes are not enough after a failure: the target must still be the same file, not
        // a copy put in its place.
        EXPECT_EQ(after.Inode, before.Inode);
        break;
    case SaveStatus::Overtaken:
        ADD_FAILURE() << "a save that expected no content reported it overtaken";
        break;
    case SaveStatus::Damaged:
        // `mayDamage` comes from RestoreCanFail, which is false for every mode but Persistent.
        EXPECT_TRUE(mayDamage) << "damaged by a single fault";
        if (!result.RecoveryPath.empty()) {
            EXPECT_TRUE(ReadWholeFile(result.RecoveryPath) == before.Content)
                << "the recovery copy is not the old file";
        }
        if (!result.NewContentPath.empty()) {
            EXPECT_TRUE(ReadWholeFile(result.NewContentPath) == newContent)
                << "the copy is not the new content";
        }
        break;
    }
    // Resolves links in the folder's path, so the search runs in the real folder. It throws if the
    // folder does not exist.
    fs::path folder = fs::canonical(path.parent_path());
    std::vector<fs::path> left = LeftoversIn(folder);
    std::vector<fs::path> recoveries = LeftoversIn(CopyFolder());
    // A damaged save keeps what it could not put back, for whoever repairs it.
    if (!hook.FaultedCleanup && result.Status != SaveStatus::Damaged) {
        EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left.front().string());
        EXPECT_TRUE(recoveries.empty()) << "left a recovery copy behind";
    }
    // Removed even when the checks above were skipped or failed, because the next run uses the
    // same target and would otherwise be blamed for these files.
    RemoveAll(left);
    RemoveAll(recoveries);
    // A count of 0 means the system offers none, as on Windows.
    if (handlesBefore) {
        EXPECT_EQ(OpenHandleCount(), handlesBefore);
    }
}

void CheckOrdering(const std::vector<CallRecord>& log) {
    for (size_t i = 0; i < log.size(); ++i) {
        const CallRecord& call = log[i];
        // A switch is a successful call that moves a ".tmp" file to its final name. Rename has
        // that file in Path and Replace has it in OtherPath. Renaming any other file, such as a
        // backup, is passed over.
        bool switches = (call.Call == SaveCall::Rename || call.Call == SaveCall::Replace) && call.Succeeded &&
                        IsTempName(call.Call == SaveCall::Replace ? call.OtherPath : call.Path);
        if (!switches)
            continue;
        const std::string& temp = call.Call == SaveCall::Replace ? call.OtherPath : call.Path;
        bool flushed = false, closed = false;
        for (size_t j = 0; j < i; ++j) {
            if (log[j].Path != temp)
                continue;
            // The last flush before the switch decides, so a failed one followed by a successful
            // retry passes, and a success followed by a failure does not. The same goes for the
            // close below.
            if (log[j].Call == SaveCall::Sync)
                flushed = log[j].Succeeded;
            if (log[j].Call == SaveCall::Close)
                closed = log[j].Succeeded;
        }
        EXPECT_TRUE(flushed) << call.Function << " without a successful flush of " << temp;
        EXPECT_TRUE(closed) << call.Function << " before " << temp << " was closed";
        // Owner, mode and attributes must be set while the file still has its temporary name;
        // otherwise the target could be seen for a moment with the wrong metadata.
        for (size_t j = i + 1; j < log.size(); ++j) {
            bool metadata = log[j].Call == SaveCall::ChangeOwner || log[j].Call == SaveCall::ChangeMode ||
                            log[j].Call == SaveCall::SetAttribute;
            EXPECT_FALSE(metadata && log[j].Path == temp) << log[j].Function << " after the switch";
        }
#ifndef _WIN32
        // On POSIX, flushing a file does not make its name in the folder durable, so a further
        // flush has to follow the rename.
        bool folderFlushed = false;
        for (size_t j = i + 1; j < log.size(); ++j)
            folderFlushed = folderFlushed ||
                            (log[j].Call == SaveCall::Sync && log[j].Path.find('/') != std::string::npos);
        EXPECT_TRUE(folderFlushed) << "the folder was not flushed after the rename";
#endif
    }
}

void Prepare(const fs::path& target, const std::string& content) {
    WriteWholeFile(target, content);
#ifndef _WIN32
    chmod(target.c_str(), 0640);
    setxattr(target.c_str(), "user.kept", "1", 1, 0);
    // Changing the owner normally needs root, so in other runs the owner stays that of the test
    // process.
    if (geteuid() == 0)
        chown(target.c_str(), 65534, 65534);
#endif
}

bool RestoreCanFail(const FaultHook& hook, const fs::path& target) {
    if (hook.Kind != FaultHook::Mode::Persistent)
        return false;
    // Only a restore (or a repair) that the persistent fault reached can fail: a failed write, cut, flush
    // or reservation of the file itself, or a failed replacement.
    const std::string name = target.filename().string();
    for (const CallRecord& call : hook.Log) {
        // Compares the last component only. For the target "hosts", a temporary file such as
        // ".hosts.1a2-3f.0123456789abcdef.tmp" does not match, so a fault while writing that file
        // does not excuse damage.
        const bool onTarget = fs::path(call.Path).filename() == name;
        const bool rewriting = call.Call == SaveCall::Write || call.Call == SaveCall::Truncate ||
                               call.Call == SaveCall::Sync || call.Call == SaveCall::Reserve ||
                               call.Call == SaveCall::Seek;
        if (call.Faulted && ((onTarget && rewriting) || call.Call == SaveCall::Replace))
            return true;
    }
    return false;
}

namespace {

const char* ModeName(FaultHook::Mode mode) {
    switch (mode) {
    case FaultHook::Mode::Fail:
        return "once";
    case FaultHook::Mode::Persistent:
        return "from then on";
    case FaultHook::Mode::Short:
        return "short";
    case FaultHook::Mode::None:
        break;
    }
    return "none";
}

} // namespace

std::string Describe(const RunKind& kind) {
    return std::string(kind.InPlace ? "in place" : "renamed") +
           (kind.Expecting ? ", expecting the old content" : "");
}

std::vector<RunKind> EveryRunKind() {
    return {{false, false}, {true, false}, {false, true}, {true, true}};
}

// Made of letters only, so it can serve as a googletest parameter name: {true, true} gives
// "InPlaceExpecting".
std::string NameOf(const RunKind& kind) {
    return std::string(kind.InPlace ? "InPlace" : "Renamed") + (kind.Expecting ? "Expecting" : "");
}

SaveResult RunOnce(const fs::path& target, const Fixture& fixture, FaultHook& hook, PrepareFunction prepare,
                   const RunKind& kind) {
    prepare(target, fixture.Old);
    // Taken after the preparation, so that it holds the metadata just set, and before the save can
    // change anything.
    Snapshot before = Take(target);
    int handles = OpenHandleCount();
    hook.DenyTemp = kind.InPlace;
    SaveResult result = kind.Expecting ? SaveExpecting(target, fixture.New, fixture.Old, StampOf(target))
                                       : Save(target, fixture.New);
    // RestoreCanFail reads the hook's log, so it can be asked only once the save has returned.
    CheckOldOrNew(target, before, fixture.New, result, hook, handles, RestoreCanFail(hook, target));
    if (result.Status == SaveStatus::Ok && !hook.DenyTemp)
        CheckOrdering(hook.Log);
    return result;
}

std::vector<CallRecord> DryRun(const fs::path& target, const Fixture& fixture, const RunKind& kind,
                               PrepareFunction prepare) {
    // Left unarmed, so it only records. It is destroyed on return, which clears the gate before
    // FaultAtEveryCall installs its next hook.
    FaultHook hook;
    SaveResult result = RunOnce(target, fixture, hook, prepare, kind);
    EXPECT_EQ(result.Status, SaveStatus::Ok) << Describe(result);
    return hook.Counted;
}

// Relies on a save making the same calls in the same order up to the fault, so that call `at` here
// is the one DryRun recorded. A POSIX write, with three errors and two modes, gets six runs.
void FaultAtEveryCall(const fs::path& target, const Fixture& fixture, const RunKind& kind,
                      PrepareFunction prepare) {
    std::vector<CallRecord> calls = DryRun(target, fixture, kind, prepare);
    for (size_t at = 1; at <= calls.size(); ++at) {
        for (int error : ErrorsOf(calls[at - 1].Call)) {
            for (FaultHook::Mode mode : {FaultHook::Mode::Fail, FaultHook::Mode::Persistent}) {
                SCOPED_TRACE(std::string(fixture.Name) + ", " + Describe(kind) + ", call " +
                             std::to_string(at) + " " + calls[at - 1].Function + " fails " + ModeName(mode) +
                             " with " + std::to_string(error));
                // A fresh hook for each run starts Count at 0 with an empty log.
                FaultHook hook;
                hook.Kind = mode;
                hook.At = static_cast<int>(at);
                hook.Error = error;
                RunOnce(target, fixture, hook, prepare, kind);
                // Stops at the first failure, so the trace names a single case. A failure from
                // earlier in the same test also ends the loop here, after one run.
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
}

} // namespace SaveTest
