// The shared half of a safe replacement: the entry point, the writers' lock and the check of the expected
// content, the temporary file's life, the recovery copy, the in-place rewrite with its restore, the tidying
// of what killed saves left, and the gate in front of every system call of a save.
#include "core/platform/ReplaceFile.h"

#include <cstdio>
#include <cstring>

#include "core/platform/Time.h"
#include "core/platform/detail/ReplaceFileSteps.h"

namespace nxCore::Platform {

namespace detail {

namespace {

/// Names tried for the temporary file before a save gives up on finding a free one.
constexpr int MaxNameAttempts = 8;
/// Bytes read at a time when the old content is read for an in-place rewrite or a check.
constexpr int ReadChunkSize = 8192;
/// The first pause between tries at a lock that another save holds, in milliseconds; each pause is twice
/// as long as the one before, up to the longest.
constexpr int FirstLockPauseMilliseconds = 1;
constexpr int LongestLockPauseMilliseconds = 16;
/// The suffixes of our files: the temporary file, the recovery copy and the copy while it is written, and
/// ReplaceFileA's backup.
const char* const OwnFileSuffixes[] = {".tmp", ".orig", ".part", ".bak"};

bool ReadAll(const SaveHandle& file, std::vector<char>& bytes, int& error) {
    bytes.clear();
    char chunk[ReadChunkSize];
    for (;;) {
        const int64_t got = ReadAt(file, static_cast<int64_t>(bytes.size()), chunk, sizeof chunk);
        if (got < 0) {
            error = LastSystemError();
            return false;
        }
        if (got == 0)
            return true;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

bool Restore(const SaveHandle& file, const std::vector<char>& old) {
    int error = 0;
    const int64_t size = static_cast<int64_t>(old.size());
    return WriteAll(file, old.data(), size, 0, error) && SetSize(file, size) && Flush(file);
}

// Done while the open file's stamp is the expected one; Failed as Changed when it differs.
StepOutcome StampUnchanged(const SaveHandle& file, const FileStamp& expected, SaveResult& failure) {
    FileStamp now;
    if (!Stamp(file, now)) {
        failure = Failure(SaveStage::ReadForCheck, LastSystemError());
        return StepOutcome::Failed;
    }
    if (now == expected)
        return StepOutcome::Done;
    failure = Changed(SaveStage::ContentChanged);
    return StepOutcome::Failed;
}

// Reads the whole of an open file from its start into `bytes`; with `expected`, only Done while the file
// still holds it: its stamp first (cheap, and most changes show there), then its bytes, then its stamp once
// more, so that a write while the bytes were read shows too.
StepOutcome ReadExpected(const SaveHandle& file, const Expectation* expected, SaveStage readStage,
                         std::vector<char>& bytes, SaveResult& failure) {
    if (expected && StampUnchanged(file, expected->Stamp, failure) != StepOutcome::Done)
        return StepOutcome::Failed;
    int error = 0;
    if (!ReadAll(file, bytes, error)) {
        failure = Failure(readStage, error);
        return StepOutcome::Failed;
    }
    if (!expected)
        return StepOutcome::Done;
    if (!expected->Bytes.Equals(bytes)) {
        failure = Changed(SaveStage::ContentChanged);
        return StepOutcome::Failed;
    }
    return StampUnchanged(file, expected->Stamp, failure);
}

// Signals that would end the process wait from construction to destruction.
class HeldSignals {
public:
    HeldSignals() { HoldSignals(); }
    ~HeldSignals() { ReleaseSignals(); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
};

bool IsLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A number of 1 to 16 lower-case hex digits.
bool ParseHex(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 16)
        return false;
    value = 0;
    for (char c : text) {
        if (!IsLowerHex(c))
            return false;
        value = value << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return true;
}

bool EndsWith(const std::string& text, const char* end) {
    const size_t size = std::strlen(end);
    return text.size() >= size && text.compare(text.size() - size, size, end) == 0;
}

// "<id>-<started>" in lower-case hex, the id not 0.
bool ParseProcessTag(const std::string& text, ProcessTag& process) {
    const size_t dash = text.find('-');
    return dash != std::string::npos && ParseHex(text.substr(0, dash), process.Id) &&
           ParseHex(text.substr(dash + 1), process.Started) && process.Id != 0;
}

// A copy of the old bytes for the in-place rewrite, beside the file or else in the temporary folder. It
// is removed once the file holds a whole content again, and kept when the file may be damaged.
class RecoveryCopy {
public:
    explicit RecoveryCopy(const Target& target) : Where(target) {}

    // Without a copy the rewrite still goes ahead: the old bytes in memory cover every failure that is
    // reported, the copy only what is not (a kill, a power loss).
    void Make(const std::vector<char>& old) {
        for (OwnFileFolder folder : {OwnFileFolder::Beside, OwnFileFolder::Temporary}) {
            std::string writing, name;
            int error = 0;
            if (!NameOwnFile(Where, folder, ".part", writing, error) ||
                !NameOwnFile(Where, folder, ".orig", name, error))
                return;
            if (Write(writing, name, old))
                return;
        }
    }

    void Remove() {
        if (!Name.empty())
            DeleteOwnFile(Where, Name);
        Name.clear();
        Path.clear();
    }

    const std::string& GetPath() const { return Path; }

private:
    // The copy is written under a name of its own (".part") and takes the copy's name only once it is
    // whole, so that a copy a later run names as the old content is never a part of it; a kill in the
    // middle leaves the part, which a later run removes.
    bool Write(const std::string& writing, const std::string& name, const std::vector<char>& old) {
        SaveHandle file;
        if (!CreateOwnFile(Where, writing, file))
            return false;
        int error = 0;
        const bool written = WriteAll(file, old.data(), static_cast<int64_t>(old.size()), -1, error) &&
                             Flush(file) && file.Close();
        file.Close();
        if (!written || !RenameOwnFile(Where, writing, name)) {
            DeleteOwnFile(Where, writing);
            return false;
        }
        Name = name;
        Path = FullPathOf(Where, name);
        return true;
    }

    const Target& Where;
    std::string Name;
    std::string Path;
};

// The end of a failed in-place rewrite: `restore` writes the old bytes back. When that works the copy
// of the old bytes is no longer needed and the save simply failed; otherwise the file may be damaged and
// the copy is what is left of the old bytes.
template <typename Restore>
SaveResult AfterFailedRewrite(SaveResult failure, Restore restore, RecoveryCopy& copy) {
    if (!restore()) {
        failure.Status = SaveStatus::Damaged;
        failure.RecoveryPath = copy.GetPath();
        return failure;
    }
    copy.Remove();
    return failure;
}

} // namespace

const SaveCallHook* SaveCallGate::Installed = nullptr;

SaveCallFault SaveCallGate::Before(const SaveCallInfo& info) {
    return Installed && Installed->Before ? Installed->Before(Installed->Context, info) : SaveCallFault{};
}

void SaveCallGate::After(const SaveCallInfo& info, bool succeeded) {
    if (!Installed || !Installed->After)
        return;
    const int error = LastSystemError();
    Installed->After(Installed->Context, info, succeeded, succeeded ? 0 : error);
    SetSystemError(error);
}

Target::~Target() {
    if (Lock.IsOpen())
        Unlock(Lock);
}

StepOutcome NameStillLeadsToTarget(const Target& target, SaveResult& failure) {
    FileState now;
    if (!IdentifyName(target, now)) {
        failure = Failure(SaveStage::IdentifyAgain, LastSystemError());
        return StepOutcome::Failed;
    }
    if (!SameFile(now, target.State)) {
        failure = Failure(SaveStage::ReplacedMeanwhile, 0);
        return StepOutcome::Failed;
    }
    return StepOutcome::Done;
}

bool LockTarget(Target& target, SaveResult& failure) {
    if (!OpenForLock(target, target.Lock)) {
        // Gone since it was resolved: Windows' ReplaceFileA leaves the name empty between its two moves.
        const int error = LastSystemError();
        failure =
            Failure(error == NotFoundError ? SaveStage::ReplacedMeanwhile : SaveStage::OpenTarget, error);
        return false;
    }
    FileState state;
    if (!Identify(target.Lock, state)) {
        failure = Failure(SaveStage::IdentifyTarget, LastSystemError());
        return false;
    }
    if (!SameFile(state, target.State)) {
        failure = Failure(SaveStage::ReplacedMeanwhile, 0);
        return false;
    }
    // A save of another process holds the lock for a few milliseconds; polling keeps the wait bounded on
    // both systems, whose waiting lock calls have no time limit.
    const uint32_t start = TickCount();
    for (int pause = FirstLockPauseMilliseconds;;
         pause = pause * 2 > LongestLockPauseMilliseconds ? LongestLockPauseMilliseconds : pause * 2) {
        if (TryLock(target.Lock))
            break;
        const int error = LastSystemError();
        if (error != LockBusyError ||
            TickCount() - start >= static_cast<uint32_t>(WriterLockWaitMilliseconds)) {
            failure = Failure(SaveStage::LockTarget, error);
            return false;
        }
        Pause(pause);
    }
    // The save we waited for may have put a new file in the old one's place; this lock then guards nothing.
    return NameStillLeadsToTarget(target, failure) == StepOutcome::Done;
}

StepOutcome CheckExpected(const Target& target, const Expectation& expected, SaveResult& failure) {
    std::vector<char> bytes;
    return ReadExpected(target.Lock, &expected, SaveStage::ReadForCheck, bytes, failure);
}

bool SameFile(const FileState& a, const FileState& b) {
    return a.Volume == b.Volume && a.Index == b.Index;
}

bool SaveHandle::Close() {
    if (!IsOpen())
        return true;
    const FileHandle handle = Value;
    Value = NoFile;
    return CloseSaveHandle(handle, Name);
}

bool Content::Set(const ByteRange* pieces, int count) {
    if (count < 0 || (count > 0 && !pieces))
        return false;
    Size = 0;
    for (int i = 0; i < count; ++i) {
        if (pieces[i].Size < 0 || (pieces[i].Size > 0 && !pieces[i].Data))
            return false;
        Size += pieces[i].Size;
    }
    Pieces = pieces;
    Count = count;
    return true;
}

bool Content::Equals(const std::vector<char>& bytes) const {
    size_t offset = 0;
    for (int i = 0; i < Count; ++i) {
        const size_t size = static_cast<size_t>(Pieces[i].Size);
        if (bytes.size() - offset < size || std::memcmp(bytes.data() + offset, Pieces[i].Data, size) != 0)
            return false;
        offset += size;
    }
    return offset == bytes.size();
}

SaveResult Failure(SaveStage stage, int error) {
    SaveResult result;
    result.Stage = stage;
    result.SystemError = error;
    return result;
}

SaveResult Success() {
    SaveResult result;
    result.Status = SaveStatus::Ok;
    return result;
}

SaveResult Changed(SaveStage stage) {
    SaveResult result = Failure(stage, 0);
    result.Status = SaveStatus::Changed;
    return result;
}

std::string OwnFileName(const std::string& lead, const std::string& base, const ProcessTag& process,
                        const char* suffix, const unsigned char (&random)[8], size_t limit) {
    char tag[2 * 16 + 3];
    std::snprintf(tag, sizeof tag, ".%llx-%llx.", static_cast<unsigned long long>(process.Id),
                  static_cast<unsigned long long>(process.Started));
    char hex[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    const size_t fixed = lead.size() + std::strlen(tag) + 16 + std::strlen(suffix);
    const size_t room = fixed < limit ? limit - fixed : 1;
    return lead + base.substr(0, room) + tag + hex + suffix;
}

bool ParseOwnFileName(const std::string& name, const std::string& lead, const std::string& base, size_t limit,
                      OwnFile& found) {
    const char* suffix = nullptr;
    for (const char* candidate : OwnFileSuffixes)
        if (EndsWith(name, candidate))
            suffix = candidate;
    if (!suffix || name.compare(0, lead.size(), lead) != 0)
        return false;
    // From the right: the random part, the process tag, and what is left is the base part.
    const size_t randomEnd = name.size() - std::strlen(suffix);
    if (randomEnd < lead.size() + 16 + 1)
        return false;
    const size_t randomStart = randomEnd - 16;
    for (size_t i = randomStart; i < randomEnd; ++i)
        if (!IsLowerHex(name[i]))
            return false;
    if (name[randomStart - 1] != '.')
        return false;
    const size_t tagEnd = randomStart - 1;
    if (tagEnd <= lead.size())
        return false;
    const size_t tagDot = name.rfind('.', tagEnd - 1);
    if (tagDot == std::string::npos || tagDot <= lead.size())
        return false;
    ProcessTag process;
    if (!ParseProcessTag(name.substr(tagDot + 1, tagEnd - tagDot - 1), process))
        return false;
    // A base part shorter than the base is ours only when it was shortened to fit the limit.
    const std::string part = name.substr(lead.size(), tagDot - lead.size());
    const bool shortened =
        part.size() < base.size() && base.compare(0, part.size(), part) == 0 && name.size() >= limit;
    if (part != base && !shortened)
        return false;
    found.Name = name;
    found.Suffix = suffix;
    found.Process = process;
    return true;
}

bool WriteAll(const SaveHandle& file, const void* data, int64_t size, int64_t offset, int& error) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const int64_t written = WriteAt(file, offset, bytes, size);
        if (written <= 0) {
            error = written < 0 ? LastSystemError() : ZeroWriteError;
            return false;
        }
        bytes += written;
        size -= written;
        if (offset >= 0)
            offset += written;
    }
    return true;
}

bool WriteContent(const SaveHandle& file, const Content& content, int64_t offset, int& error) {
    for (int i = 0; i < content.Count; ++i) {
        if (!WriteAll(file, content.Pieces[i].Data, content.Pieces[i].Size, offset, error))
            return false;
        if (offset >= 0)
            offset += content.Pieces[i].Size;
    }
    return true;
}

StepOutcome TempFile::Create(SaveResult& failure) {
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        std::string name;
        int error = 0;
        if (!NameOwnFile(Where, OwnFileFolder::Beside, ".tmp", name, error)) {
            failure = Failure(SaveStage::RandomName, error);
            return StepOutcome::Failed;
        }
        if (CreateOwnFile(Where, name, File)) {
            ArmCleanup(Where, name);
            Exists = true;
            return StepOutcome::Done;
        }
        error = LastSystemError();
        if (error == NameTakenError)
            continue;
        failure = Failure(SaveStage::CreateTemporary, error);
        return FolderRefusesNewFile(error) ? StepOutcome::InPlace : StepOutcome::Failed;
    }
    failure = Failure(SaveStage::CreateTemporary, NameTakenError);
    return StepOutcome::Failed;
}

bool TempFile::Finish(SaveResult& failure) {
    if (!Flush(File)) {
        failure = Failure(SaveStage::FlushTemporary, LastSystemError());
        return false;
    }
    if (!File.Close()) {
        failure = Failure(SaveStage::CloseTemporary, LastSystemError());
        return false;
    }
    return true;
}

void TempFile::Remove() {
    File.Close();
    if (Exists)
        DeleteOwnFile(Where, File.Name);
    Gone();
}

void TempFile::Gone() {
    if (!Exists)
        return;
    Exists = false;
    DisarmCleanup();
}

SaveResult CreateNew(Target& target, const Content& content) {
    TempFile temp(target);
    SaveResult failure;
    if (temp.Create(failure) != StepOutcome::Done)
        return failure;
    int error = 0;
    if (!WriteContent(temp.File, content, -1, error))
        return Failure(SaveStage::WriteTemporary, error);
    if (!SetNewFileMode(temp.File))
        return Failure(SaveStage::SetMode, LastSystemError());
    if (!temp.Finish(failure))
        return failure;
    return TakeFreeName(target, temp);
}

SaveResult ReplaceExisting(Target& target, const Content& content, const Expectation* expected) {
    // A rename would leave the file's other names with the old content.
    if (target.State.Links > 1)
        return RewriteInPlace(target, content, expected);
    TempFile temp(target);
    SaveResult failure;
    switch (temp.Create(failure)) {
    case StepOutcome::Done:
        break;
    case StepOutcome::InPlace:
        return RewriteInPlace(target, content, expected);
    case StepOutcome::Failed:
        return failure;
    }
    int error = 0;
    if (!WriteContent(temp.File, content, -1, error))
        return Failure(SaveStage::WriteTemporary, error);
    switch (CopyMetadata(target, temp.File, failure)) {
    case StepOutcome::Done:
        break;
    case StepOutcome::InPlace:
        temp.Remove();
        return RewriteInPlace(target, content, expected);
    case StepOutcome::Failed:
        return failure;
    }
    if (!temp.Finish(failure))
        return failure;
    // The last look at the content, as late as it can be: what remains between it and the switch is the
    // backend's check that the name still leads to the locked file, and the switch itself. A writer that
    // takes no lock of ours and writes in that moment (microseconds) loses its change; nothing short of
    // every writer taking the lock closes that, as neither system has a rename that compares first.
    if (expected && CheckExpected(target, *expected, failure) != StepOutcome::Done)
        return failure;
    SaveResult result;
    if (SwitchToNewFile(target, temp, expected, result) != StepOutcome::InPlace)
        return result;
    temp.Remove();
    return RewriteInPlace(target, content, expected);
}

SaveResult RewriteInPlace(const Target& target, const Content& content, const Expectation* expected) {
    SaveHandle file;
    if (!OpenForRewrite(target, file))
        return Failure(SaveStage::OpenForRewrite, LastSystemError());
    FileState state;
    if (!Identify(file, state))
        return Failure(SaveStage::IdentifyForRewrite, LastSystemError());
    if (!SameFile(state, target.State))
        return Failure(SaveStage::ReplacedMeanwhile, 0);
    std::vector<char> old;
    SaveResult failure;
    if (ReadExpected(file, expected, SaveStage::ReadOldContent, old, failure) != StepOutcome::Done)
        return failure;
    if (content.Equals(old))
        return Success();

    RecoveryCopy copy(target);
    copy.Make(old);
    // The last look before the first byte moves, after the recovery copy took its time: the file's stamp,
    // and that its name still leads to it. A writer that takes no lock of ours and writes between it and
    // our first write loses its change (microseconds), as does one that keeps size and time and wrote since
    // the bytes were read.
    if (expected && StampUnchanged(file, expected->Stamp, failure) != StepOutcome::Done) {
        copy.Remove();
        return failure;
    }
    if (NameStillLeadsToTarget(target, failure) != StepOutcome::Done) {
        copy.Remove();
        return failure;
    }
    // From here to the flush, a signal that would end the process waits, so that only what cannot be
    // caught (a kill, a power loss) can leave a torn file; the recovery copy is there for that.
    const HeldSignals held;
    int error = 0;
    const int64_t oldSize = static_cast<int64_t>(old.size());
    if (content.Size > oldSize && !Reserve(file, oldSize, content.Size, error))
        return AfterFailedRewrite(
            Failure(SaveStage::ReserveSpace, error), [&] { return SetSize(file, oldSize) && Flush(file); },
            copy);

    SaveStage failed = SaveStage::None;
    if (!WriteContent(file, content, 0, error))
        failed = SaveStage::Rewrite;
    else if (content.Size < oldSize && !SetSize(file, content.Size))
        failed = SaveStage::CutToNewSize;
    else if (!Flush(file))
        failed = SaveStage::FlushRewrite;
    if (failed == SaveStage::None) {
        copy.Remove();
        return Success();
    }
    if (!error)
        error = LastSystemError();
    return AfterFailedRewrite(
        Failure(failed, error), [&] { return Restore(file, old); }, copy);
}

namespace {

// The save of an existing target under the writers' lock, or the creation of a missing one.
SaveResult Save(Target& target, const Content& content, const Expectation* expected) {
    if (!target.Exists)
        return expected ? Changed(SaveStage::ContentChanged) : CreateNew(target, content);
    // The read-only bit first: root may write even a read-only file, and must not.
    if (target.State.ReadOnly)
        return Failure(SaveStage::ReadOnlyFile, AccessDeniedError);
    SaveResult failure;
    if (!LockTarget(target, failure) || !CheckWritable(target, failure))
        return failure;
    return ReplaceExisting(target, content, expected);
}

bool SameProcess(const ProcessTag& a, const ProcessTag& b) {
    return a.Id == b.Id && a.Started == b.Started;
}

} // namespace

} // namespace detail

const char* SaveStageName(SaveStage stage) {
    switch (stage) {
    case SaveStage::None:
        return "";
    case SaveStage::Arguments:
        return "arguments";
    case SaveStage::OutOfMemory:
        return "out of memory";
    case SaveStage::ResolvePath:
        return "resolve path";
    case SaveStage::ResolveFolder:
        return "resolve folder";
    case SaveStage::OpenFolder:
        return "open folder";
    case SaveStage::ProbeNewName:
        return "probe new name";
    case SaveStage::DanglingLink:
        return "dangling link";
    case SaveStage::OpenTarget:
        return "open target";
    case SaveStage::IdentifyTarget:
        return "identify target";
    case SaveStage::NotRegularFile:
        return "not a regular file";
    case SaveStage::ReadOnlyFile:
        return "read-only file";
    case SaveStage::NotWritable:
        return "not writable";
    case SaveStage::RandomName:
        return "random name";
    case SaveStage::CreateTemporary:
        return "create temporary file";
    case SaveStage::WriteTemporary:
        return "write temporary file";
    case SaveStage::SetMode:
        return "set mode";
    case SaveStage::IdentifyTemporary:
        return "identify temporary file";
    case SaveStage::CopyOwner:
        return "copy owner";
    case SaveStage::ListAttributes:
        return "list attributes";
    case SaveStage::ReadAttribute:
        return "read attribute";
    case SaveStage::CopyAttribute:
        return "copy attribute";
    case SaveStage::CopyMode:
        return "copy mode";
    case SaveStage::FlushTemporary:
        return "flush temporary file";
    case SaveStage::CloseTemporary:
        return "close temporary file";
    case SaveStage::IdentifyAgain:
        return "identify target again";
    case SaveStage::ReplacedMeanwhile:
        return "target replaced meanwhile";
    case SaveStage::Rename:
        return "rename";
    case SaveStage::Replace:
        return "replace";
    case SaveStage::FlushFolder:
        return "flush folder";
    case SaveStage::OpenForRewrite:
        return "open for rewrite";
    case SaveStage::IdentifyForRewrite:
        return "identify for rewrite";
    case SaveStage::ReadOldContent:
        return "read old content";
    case SaveStage::ReserveSpace:
        return "reserve space";
    case SaveStage::Rewrite:
        return "rewrite";
    case SaveStage::CutToNewSize:
        return "cut to new size";
    case SaveStage::FlushRewrite:
        return "flush rewrite";
    case SaveStage::ContentChanged:
        return "content changed since it was loaded";
    case SaveStage::LockTarget:
        return "lock target";
    case SaveStage::ReadForCheck:
        return "read for check";
    }
    return "unknown";
}

SaveResult ReplaceFileContent(const char* path, const ByteRange* pieces, int pieceCount,
                              const ExpectedContent* expected) {
    detail::Content content;
    detail::Expectation expectation;
    if (!path || !*path || !content.Set(pieces, pieceCount) ||
        (expected && !expectation.Bytes.Set(expected->Pieces, expected->Count)))
        return detail::Failure(SaveStage::Arguments, detail::InvalidArgumentError);
    if (expected)
        expectation.Stamp = expected->Stamp;
    detail::Target target;
    SaveResult failure;
    // A save that expects a content has nothing to create, so a missing name needs no probe; Windows would
    // create a file there for it, which can be what another save's ReplaceFileA finds in its way when it
    // moves its new file to the name it has just emptied.
    if (!detail::ResolveTarget(path, target, failure, !expected))
        return failure;
    SaveResult result = detail::Save(target, content, expected ? &expectation : nullptr);
    // To a caller that expected a content, a file another writer put in its place is a changed file.
    if (expected && result.Status == SaveStatus::Failed && result.Stage == SaveStage::ReplacedMeanwhile)
        result.Status = SaveStatus::Changed;
    return result;
}

namespace {

/// Looks at a missing target takes before it counts as gone, and the pause before each further look.
constexpr int MissingTargetLooks = 4;
constexpr int MissingTargetPauseMilliseconds = 10;

// Whether a target that was missing at the first look is still missing at the last: another save's
// ReplaceFileA empties the name for an instant between moving the old file to its backup name and the new
// file to the name, and a backup whose maker has ended may still be there then, as a name only, while some
// other process holds the old file open.
bool StaysMissing(const char* path, const detail::Target& target) {
    if (target.Exists)
        return false;
    for (int look = 1; look < MissingTargetLooks; ++look) {
        detail::Pause(MissingTargetPauseMilliseconds);
        detail::Target again;
        SaveResult failure;
        if (!detail::ResolveTarget(path, again, failure, false) || again.Exists)
            return false;
    }
    return true;
}

} // namespace

Leftovers TidyLeftovers(const char* path, bool remove) {
    Leftovers found;
    detail::Target target;
    SaveResult failure;
    if (!path || !*path || !detail::ResolveTarget(path, target, failure, false))
        return found;
    const detail::ProcessTag self = detail::OwnProcess();
    for (detail::OwnFileFolder folder : {detail::OwnFileFolder::Beside, detail::OwnFileFolder::Temporary}) {
        std::vector<detail::OwnFile> files;
        if (!detail::FindOwnFiles(target, folder, files))
            continue;
        for (const detail::OwnFile& file : files) {
            // This process's own files are left only by a Damaged save or a removal that failed.
            const bool ours = detail::SameProcess(file.Process, self);
            if (!ours && !detail::ProcessEnded(file.Process))
                continue;
            // Without the file, a backup holds its old bytes (a replacement killed half-way).
            const bool copy = file.Suffix == std::string(".orig") ||
                              (file.Suffix == std::string(".bak") && StaysMissing(path, target));
            if (copy && found.RecoveryPath.empty())
                found.RecoveryPath = detail::FullPathOf(target, file.Name);
            // What is not a copy is a temporary file, a copy that was never finished (beside the file or in
            // the temporary folder) or a backup.
            if (copy || ours || !remove)
                continue;
            if (detail::DeleteOwnFile(target, file.Name))
                ++found.Removed;
        }
    }
    return found;
}

} // namespace nxCore::Platform
