// The shared half of a safe replacement: the entry point, the temporary file's life, the recovery copy,
// the in-place rewrite with its restore, and the gate in front of every system call of a save.
#include "core/platform/ReplaceFile.h"

#include <cstdio>
#include <cstring>

#include "core/platform/detail/ReplaceFileSteps.h"

namespace nxCore::Platform {

namespace detail {

namespace {

/// Names tried for the temporary file before a save gives up on finding a free one.
constexpr int MaxNameAttempts = 8;
/// Bytes read at a time when the old content is read for an in-place rewrite.
constexpr int ReadChunkSize = 8192;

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

// A copy of the old bytes for the in-place rewrite, beside the file or else in the temporary folder. It
// is removed once the file holds a whole content again, and kept when the file may be damaged.
class RecoveryCopy {
public:
    explicit RecoveryCopy(const Target& target) : Where(target) {}

    // Without a copy the rewrite still goes ahead: the old bytes in memory cover every failure that is
    // reported, the copy only what is not (a kill, a power loss).
    void Make(const std::vector<char>& old) {
        for (OwnFileFolder folder : {OwnFileFolder::Beside, OwnFileFolder::Temporary}) {
            std::string name;
            int error = 0;
            if (!NameOwnFile(Where, folder, ".orig", name, error))
                return;
            if (Write(name, old))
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
    bool Write(const std::string& name, const std::vector<char>& old) {
        SaveHandle file;
        if (!CreateOwnFile(Where, name, file))
            return false;
        int error = 0;
        const bool written = WriteAll(file, old.data(), static_cast<int64_t>(old.size()), -1, error) &&
                             Flush(file) && file.Close();
        file.Close();
        if (!written) {
            DeleteOwnFile(Where, name);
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

bool StillHolds(const Target& target, const FileStamp& stamp, const Content& content) {
    if (!target.Exists)
        return false;
    const FileHandle file = OpenFile(target.Path.c_str(), FileOpening::Read);
    if (file == NoFile)
        return false;
    FileStamp now;
    bool same = GetFileStamp(file, now) && now == stamp;
    std::vector<char> bytes;
    char chunk[ReadChunkSize];
    for (int got = 1; same && got > 0;) {
        got = ReadFile(file, chunk, sizeof chunk);
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    CloseFile(file);
    return same && content.Equals(bytes);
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

std::string OwnFileName(const std::string& lead, const std::string& base, const char* suffix,
                        const unsigned char (&random)[8], size_t limit) {
    char hex[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    const size_t fixed = lead.size() + 1 + 16 + std::strlen(suffix);
    const size_t room = fixed < limit ? limit - fixed : 1;
    return lead + base.substr(0, room) + "." + hex + suffix;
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
        return error == AccessDeniedError ? StepOutcome::InPlace : StepOutcome::Failed;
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

SaveResult ReplaceExisting(Target& target, const Content& content) {
    TempFile temp(target);
    SaveResult failure;
    switch (temp.Create(failure)) {
    case StepOutcome::Done:
        break;
    case StepOutcome::InPlace:
        return RewriteInPlace(target, content);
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
        return RewriteInPlace(target, content);
    case StepOutcome::Failed:
        return failure;
    }
    if (!temp.Finish(failure))
        return failure;
    SaveResult result;
    if (SwitchToNewFile(target, temp, result) != StepOutcome::InPlace)
        return result;
    temp.Remove();
    return RewriteInPlace(target, content);
}

SaveResult RewriteInPlace(const Target& target, const Content& content) {
    SaveHandle file;
    if (!OpenForRewrite(target, file))
        return Failure(SaveStage::OpenForRewrite, LastSystemError());
    FileState state;
    if (!Identify(file, state))
        return Failure(SaveStage::IdentifyForRewrite, LastSystemError());
    if (!SameFile(state, target.State))
        return Failure(SaveStage::ReplacedMeanwhile, 0);
    std::vector<char> old;
    int error = 0;
    if (!ReadAll(file, old, error))
        return Failure(SaveStage::ReadOldContent, error);
    if (content.Equals(old))
        return Success();

    RecoveryCopy copy(target);
    copy.Make(old);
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
    }
    return "unknown";
}

SaveResult ReplaceFileContent(const char* path, const ByteRange* pieces, int pieceCount,
                              const ExpectedContent* expected) {
    detail::Content content;
    detail::Content expectedContent;
    if (!path || !*path || !content.Set(pieces, pieceCount) ||
        (expected && !expectedContent.Set(expected->Pieces, expected->Count)))
        return detail::Failure(SaveStage::Arguments, detail::InvalidArgumentError);
    detail::Target target;
    SaveResult failure;
    if (!detail::ResolveTarget(path, target, failure))
        return failure;
    if (expected && !detail::StillHolds(target, expected->Stamp, expectedContent)) {
        failure = detail::Failure(SaveStage::ContentChanged, 0);
        failure.Status = SaveStatus::Changed;
        return failure;
    }
    if (!target.Exists)
        return detail::CreateNew(target, content);
    // The read-only bit first: root may write even a read-only file, and must not.
    if (target.State.ReadOnly)
        return detail::Failure(SaveStage::ReadOnlyFile, detail::AccessDeniedError);
    if (!detail::CheckWritable(target, failure))
        return failure;
    return detail::ReplaceExisting(target, content);
}

} // namespace nxCore::Platform
