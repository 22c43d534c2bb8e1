// Shared pieces of the save tests: fixtures, the recording fault hook and the old-or-new check that every
// run of a save must pass.
#pragma once

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/platform/ReplaceFile.h"
#include "core/platform/detail/ReplaceFileCalls.h"
#include "tests/support/TempFolder.h"

namespace nxCore::Platform::detail {

/// Installs the hook the save's calls pass; a friend of the gate. Null removes it.
class ReplaceFileTestHelper {
public:
    static void Install(const SaveCallHook* hook) { SaveCallGate::Installed = hook; }
};

} // namespace nxCore::Platform::detail

namespace SaveTest {

namespace fs = std::filesystem;
using namespace nxCore::Platform;
using namespace nxCore::Platform::detail;

/// Diagnostics of a result: its stage and system error.
std::string Describe(const SaveResult& result);

/// Deterministic bytes of the given size; `seed` tells two contents of the same size apart.
std::string MakeBytes(size_t size, unsigned seed);

/// An old and a new content of different sizes.
struct Fixture {
    const char* Name;
    std::string Old;
    std::string New;
};
/// "small" (37 bytes) and "multi" (20000 bytes, three 8192-byte pieces), each both ways (grow, shrink).
std::vector<Fixture> Fixtures();

/// The size of the pieces a block buffer hands a content over in.
constexpr int64_t PieceSize = 8192;
/// The content cut into PieceSize pieces, as a block buffer hands it over.
std::vector<ByteRange> Pieces(const std::string& content);
SaveResult Save(const fs::path& path, const std::string& content);
/// The stamp of the file as a loader takes it (Platform::GetFileStamp of a file opened for reading).
FileStamp StampOf(const fs::path& path);
/// A save that expects the file to hold `expected`, loaded with `stamp`.
SaveResult SaveExpecting(const fs::path& path, const std::string& content, const std::string& expected,
                         const FileStamp& stamp);

/// The folder itself, without the separator at its end.
fs::path RootOf(const nxTest::TempFolder& folder);

/// A test of saves in a folder of its own, whose target is named "hosts" (and not made yet).
class SaveFolderTest : public ::testing::Test {
protected:
    nxTest::TempFolder Folder;
    fs::path Root = RootOf(Folder);
    fs::path Target = Folder.Path("hosts");
};

/// The lock file that saves of `target` take turns on, beside it.
fs::path LockFileOf(const fs::path& target);

/// Files named with our temporary, backup or recovery pattern (`<name>.<pid>-<start>.<16 hex>.<suffix>`,
/// copies with the digest of the new content before the suffix, on POSIX with a leading dot), in `folder`.
std::vector<fs::path> LeftoversIn(const fs::path& folder);
/// The test program's own temporary folder: made the system's temporary folder (TMPDIR, TMP and TEMP)
/// before the first test, removed when the program ends. The test folders stay where the program's
/// temporary folder was when it started.
fs::path RecoveryFolder();
/// The folder of ours in it, where recovery copies go when the target's folder refuses them (made by the
/// first save that needs it).
fs::path CopyFolder();

/// The metadata a save must keep.
struct Snapshot {
    std::string Content;
    unsigned Mode = 0;
    unsigned Owner = 0;
    unsigned Group = 0;
    uint64_t Inode = 0;
    bool IsLink = false;
    std::vector<std::pair<std::string, std::string>> Attributes;
};
Snapshot Take(const fs::path& path);
/// Open descriptors of this process (0 where the system gives no cheap count).
int OpenHandleCount();

/// Error codes a call of each kind realistically fails with on this system.
std::vector<int> ErrorsOf(SaveCall call);
/// The code of "permission denied", which sends a save to the in-place path when creating its file.
int AccessDenied();
bool IsTempName(const std::string& path);
/// Whether a path names a recovery copy, whole (".orig") or while it is written (".part").
bool IsRecoveryCopy(const std::string& path);

/// One recorded call.
struct CallRecord {
    SaveCall Call;
    std::string Function;
    std::string Path;
    std::string OtherPath;
    int64_t Size = 0;
    bool Succeeded = false;
    bool Faulted = false;
};

/// A hook that records every call and injects one planned fault at call number At (1-based), once or
/// from then on. DenyTemp refuses the creation of the temporary file, which forces the in-place path.
struct FaultHook {
    enum class Mode { None, Fail, Persistent, Short };
    Mode Kind = Mode::None;
    int At = 0;
    int Error = 0;
    int64_t ShortBytes = 0;
    bool DenyTemp = false;
    /// Called before the call with its number; a test may act on it (kill the process, block, play another
    /// writer). Calls it makes through the gate itself go through unrecorded and unfaulted.
    void (*OnCall)(FaultHook& hook, int number, const SaveCallInfo& call) = nullptr;
    /// Called after call number KillAfter has run.
    int KillAfter = 0;
    /// Called after every call of the save has run, with its record.
    void (*AfterCall)(const CallRecord& call) = nullptr;
    /// Called once a failure 1177 of ReplaceFileA has been given its partial state (the old file at the
    /// backup name), before the call returns.
    void (*AfterPartialState)() = nullptr;

    int Count = 0;
    std::vector<CallRecord> Log;     ///< every call, the refused temporary files included
    std::vector<CallRecord> Counted; ///< the calls that count towards At, in order
    bool FaultedCleanup = false; ///< a removal, or a look at a file of ours, failed: a leftover is allowed

    FaultHook();
    ~FaultHook();
    FaultHook(const FaultHook&) = delete;
    FaultHook& operator=(const FaultHook&) = delete;

private:
    SaveCallHook Hook;
    bool InOnCall = false;
    int Nested = 0;
    static SaveCallFault Before(void* context, const SaveCallInfo& call);
    static void After(void* context, const SaveCallInfo& call, bool succeeded, int error);
};

/// The invariant of every run: false leaves the old bytes and metadata, true gives the new bytes with
/// the old metadata; nothing of ours is left behind (unless the failed call was a removal) and no
/// descriptor leaks. Damaged is accepted only when `mayDamage`, and then a recovery copy, if named,
/// holds the old bytes. Leftovers are removed so the next run starts clean.
void CheckOldOrNew(const fs::path& path, const Snapshot& before, const std::string& newContent,
                   const SaveResult& result, const FaultHook& hook, int handlesBefore, bool mayDamage);

/// How a run saves: by the rename path or in place (forced by refusing the creation of the temporary
/// file), and with or without the expectation that the file still holds the old content as loaded just
/// before (which adds the writers' lock's check of stamp and bytes to the calls).
struct RunKind {
    bool InPlace = false;
    bool Expecting = false;
};
/// "renamed" or "in place", with ", expecting the old content" when it does.
std::string Describe(const RunKind& kind);
/// The four kinds, with a name for each.
std::vector<RunKind> EveryRunKind();
std::string NameOf(const RunKind& kind);

/// Prepares the target with an old content before a run.
using PrepareFunction = void (*)(const fs::path& target, const std::string& content);
/// Writes the old content into the same file and gives it mode 0640, a user attribute and, as root,
/// another owner: the metadata a save must keep.
void Prepare(const fs::path& target, const std::string& content);
/// Whether a run may end Damaged: a persistent fault that reached the in-place restore or the repair
/// after a failed ReplaceFileA.
bool RestoreCanFail(const FaultHook& hook, const fs::path& target);
/// One save of `fixture.New` over `fixture.Old` with `hook` armed (its DenyTemp set for the in-place
/// path), checked by CheckOldOrNew (and by CheckOrdering when it succeeded on the rename path).
SaveResult RunOnce(const fs::path& target, const Fixture& fixture, FaultHook& hook, PrepareFunction prepare,
                   const RunKind& kind);
/// The calls of an undisturbed save, the ones a fault can be planned at.
std::vector<CallRecord> DryRun(const fs::path& target, const Fixture& fixture, const RunKind& kind,
                               PrepareFunction prepare = Prepare);
/// Every call of the save fails in turn, with each realistic error, once and from then on.
void FaultAtEveryCall(const fs::path& target, const Fixture& fixture, const RunKind& kind,
                      PrepareFunction prepare = Prepare);

/// On the rename path: the switch comes after a successful flush and close of the temporary file, and
/// after its metadata; on POSIX the folder is flushed after it.
void CheckOrdering(const std::vector<CallRecord>& log);

} // namespace SaveTest
