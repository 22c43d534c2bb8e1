// The update pass of the tool over one hosts file.
#include "tool/HostsUpdate.h"

#include <cassert>

#include "core/io/BufferRange.h"
#include "core/io/WholeFile.h"

using namespace nxCore;

namespace {

// One pass over the file as it is now. Sets `overtaken` when another writer changed the file between
// its load and the save that came to replace it.
HostsUpdate RunPass(const String& path, const UpdateOptions& options, TextChanges& changes, Buffer& loaded,
                    Buffer& rebuilt, bool& overtaken, PassFailure& failure) {
    overtaken = false;
    failure = PassFailure{};
    Platform::FileStamp stamp;
    if (!LoadFile(path, loaded, stamp, failure.Load)) {
        failure.Failed = PassFailure::Step::Load;
        return HostsUpdate::Unreadable;
    }
    // Lines are NUL-terminated text: a NUL byte would cut its line short in the rebuilt file.
    Array<HostsLine> lines;
    switch (FindMarkedLines(loaded, lines)) {
    case TextScan::Found:
        break;
    case TextScan::HoldsNul:
        return HostsUpdate::NotText;
    case TextScan::NoMemory:
        failure.Failed = PassFailure::Step::Build;
        return HostsUpdate::Unwritable;
    }
    InitSockets();
    ResolveLines(lines, options.Resolve, options.LookupsInFlight, options.Resolve6);
    bool differs = false;
    if (!RebuildHostsText(loaded, lines, rebuilt, differs, changes)) {
        failure.Failed = PassFailure::Step::Build;
        return HostsUpdate::Unwritable;
    }
    // Kept lines are named on standard error in any run, so they get their numbers in any run.
    if (options.NumberLines || changes.Kept.GetSize() > 0)
        NumberChangedLines(loaded, changes);
    if (!differs)
        return HostsUpdate::Unchanged;
    // The rebuild copies from the first byte that comes out different, so the texts cannot be equal.
    assert(CompareBuffers(loaded, rebuilt) != 0);
    if (options.DryRun)
        return HostsUpdate::WouldUpdate;
    if (SaveFile(path, rebuilt, loaded, stamp, failure.Save))
        return HostsUpdate::Updated;
    failure.Failed = PassFailure::Step::Save;
    if (failure.Save.Status == Platform::SaveStatus::Damaged)
        return HostsUpdate::Damaged;
    overtaken = failure.Save.Status == Platform::SaveStatus::Overtaken;
    return HostsUpdate::Unwritable;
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

HostsUpdate UpdateHostsFile(const String& path, const UpdateOptions& options, TextChanges& changes,
                            Buffer& loaded, Buffer& rebuilt) {
    PassFailure failure;
    return UpdateHostsFile(path, options, changes, loaded, rebuilt, failure);
}

HostsUpdate UpdateHostsFile(const String& path, const UpdateOptions& options, TextChanges& changes,
                            Buffer& loaded, Buffer& rebuilt, PassFailure& failure) {
    for (int pass = 0;; ++pass) {
        bool overtaken = false;
        const HostsUpdate outcome = RunPass(path, options, changes, loaded, rebuilt, overtaken, failure);
        if (!overtaken || pass == MaxRepeatedPasses)
            return outcome;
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
