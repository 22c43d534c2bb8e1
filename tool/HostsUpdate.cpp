// The update pass of the tool over one hosts file.
#include "tool/HostsUpdate.h"

#include <cassert>

#include "core/io/BufferRange.h"
#include "core/io/WholeFile.h"

using namespace nxCore;

namespace {

// `outcome`, for a pass that failed at `step`.
HostsUpdate FailedAt(UpdateResult& result, PassFailure::Step step, HostsUpdate outcome) {
    result.Failure.Failed = step;
    return outcome;
}

// One pass over the file as it is now: its outcome, with the text changes and the failure recorded in
// `result`.
HostsUpdate PassOutcome(const String& path, const UpdateOptions& options, Buffer& loaded, Buffer& rebuilt,
                        UpdateResult& result) {
    PassFailure& failure = result.Failure;
    Platform::FileStamp stamp;
    if (!LoadFile(path, loaded, stamp, failure.Load))
        return FailedAt(result, PassFailure::Step::Load, HostsUpdate::Unreadable);
    // Lines are NUL-terminated text: a NUL byte would cut its line short in the rebuilt file.
    Array<HostsLine> lines;
    switch (FindMarkedLines(loaded, lines)) {
    case TextScan::Found:
        break;
    case TextScan::HoldsNul:
        return HostsUpdate::NotText;
    case TextScan::NoMemory:
        return FailedAt(result, PassFailure::Step::Build, HostsUpdate::Unwritable);
    }
    InitSockets();
    ResolveLines(lines, options.Resolve, options.LookupsInFlight, options.Resolve6, options.Probe);
    bool differs = false;
    if (!RebuildHostsText(loaded, lines, rebuilt, differs, result.Changes))
        return FailedAt(result, PassFailure::Step::Build, HostsUpdate::Unwritable);
    // Kept lines are named on standard error in any run, so they get their numbers in any run.
    if (options.NumberLines || result.Changes.Kept.GetSize() > 0)
        NumberChangedLines(loaded, result.Changes);
    if (!differs)
        return HostsUpdate::Unchanged;
    // The rebuild copies from the first byte that comes out different, so the texts cannot be equal.
    assert(CompareBuffers(loaded, rebuilt) != 0);
    if (options.DryRun)
        return HostsUpdate::WouldUpdate;
    if (SaveFile(path, rebuilt, loaded, stamp, failure.Save))
        return HostsUpdate::Updated;
    if (failure.Save.Status == Platform::SaveStatus::Damaged)
        return FailedAt(result, PassFailure::Step::Save, HostsUpdate::Damaged);
    return FailedAt(result, PassFailure::Step::Save, HostsUpdate::Unwritable);
}

// What one pass over the file as it is now produced.
UpdateResult RunPass(const String& path, const UpdateOptions& options, Buffer& loaded, Buffer& rebuilt) {
    UpdateResult result;
    result.Outcome = PassOutcome(path, options, loaded, rebuilt, result);
    return result;
}

} // namespace

namespace {

LeftCopy::Kind KindOf(const Platform::KeptCopy& copy) {
    if (copy.HoldsNewContent)
        return LeftCopy::Kind::NewContent;
    switch (copy.File) {
    case Platform::FileBesideCopy::HoldsNewContent:
        return LeftCopy::Kind::EarlierContentFileNew;
    case Platform::FileBesideCopy::Missing:
        return LeftCopy::Kind::EarlierContentFileMissing;
    case Platform::FileBesideCopy::Unknown:
        break;
    }
    return LeftCopy::Kind::EarlierContentFileUnknown;
}

} // namespace

void TidyLeftovers(const String& path, bool dryRun, Array<LeftCopy>& copies) {
    const Platform::Leftovers found = Platform::TidyLeftovers(
        path.GetString(), dryRun ? Platform::Tidying::ListOnly : Platform::Tidying::Remove);
    for (const Platform::KeptCopy& copy : found.Copies)
        copies.Add({KindOf(copy), String(copy.Path.c_str())});
}

UpdateResult UpdateHostsFile(const String& path, const UpdateOptions& options, Buffer& loaded,
                             Buffer& rebuilt) {
    for (int pass = 0;; ++pass) {
        UpdateResult result = RunPass(path, options, loaded, rebuilt);
        if (!result.Overtaken() || pass == MaxRepeatedPasses)
            return result;
    }
}

void AddCopiesOfThisSave(const PassFailure& failure, Array<LeftCopy>& copies) {
    if (failure.Failed != PassFailure::Step::Save || failure.Save.Status != Platform::SaveStatus::Damaged)
        return;
    if (!failure.Save.RecoveryPath.empty())
        copies.Add({LeftCopy::Kind::EarlierContentFileUnknown, String(failure.Save.RecoveryPath.c_str())});
    if (!failure.Save.NewContentPath.empty())
        copies.Add({LeftCopy::Kind::NewContent, String(failure.Save.NewContentPath.c_str())});
}
