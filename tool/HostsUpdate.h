// One update pass over a hosts file: load, look the marked lines up, rebuild, compare, save.
#pragma once

#include "core/io/Buffer.h"
#include "core/io/WholeFile.h"
#include "core/text/String.h"
#include "tool/AliasLine.h"
#include "tool/HostsText.h"
#include "tool/LineLookups.h"

/// What a pass did; each outcome has one message and one exit status.
enum class HostsUpdate {
    Unreadable,  ///< the file could not be loaded; nothing was written
    NotText,     ///< the file holds a NUL byte, so it is no 8-bit text; nothing was written
    Unchanged,   ///< the rebuilt bytes equal the loaded ones; nothing was written
    Updated,     ///< the rebuilt bytes differ and replaced the file's content
    WouldUpdate, ///< a dry run: the rebuilt bytes differ; nothing was written
    Unwritable,  ///< the rebuilt bytes differ but could not be built whole or saved; the file is as it was
    Damaged,     ///< the save failed in the middle of a rewrite in place and the old bytes could not be
                 ///< written back: the file may hold neither
};

/// How a pass runs.
struct UpdateOptions {
    bool DryRun = false;                      ///< do everything but write
    bool NumberLines = false;                 ///< give each recorded change its line number (for a report)
    HostResolver Resolve = ResolveHost;       ///< for IPv4 lines
    HostResolver6 Resolve6 = ResolveHost6;    ///< for IPv6 lines
    int LookupsInFlight = MaxLookupsInFlight; ///< 1: the lines are looked up one after the other
    ProbeRule Probe;                          ///< whether candidates with a port must answer on it
};

/// Why a pass could not read or write the file, for the line that tells the user: what the load or the
/// save said (LoadFailure, Platform::SaveResult), or that the new text could not be built.
struct PassFailure {
    enum class Step { None, Load, Build, Save };
    Step Failed = Step::None;
    nxCore::LoadFailure Load;
    nxCore::Platform::SaveResult Save;
};

/// Passes run again when another writer overtook a pass: changed the file between its load and its
/// replacement.
inline constexpr int MaxRepeatedPasses = 3;

/// What an update, or one pass of it, produced.
struct UpdateResult {
    HostsUpdate Outcome = HostsUpdate::Unreadable;
    /// What the (last) pass changed or would change in the text.
    TextChanges Changes;
    /// For Unreadable, Unwritable and Damaged, why.
    PassFailure Failure;
    /// Another writer overtook the (last) pass, whose save then wrote nothing (Unwritable).
    bool Overtaken() const {
        return Failure.Failed == PassFailure::Step::Save &&
               Failure.Save.Status == nxCore::Platform::SaveStatus::Overtaken;
    }
};

/// Loads the file at `path` into `loaded`; unless that fails or the file holds a NUL byte, starts the
/// sockets, looks the marked lines up and rebuilds the text (RebuildHostsText). Only when that differs
/// from the loaded bytes is it built in `rebuilt` and saved, and only while the file still holds what
/// was loaded: when another writer overtook the pass, it runs again on the new content (lookups
/// included), at most MaxRepeatedPasses times, and then gives up as Unwritable. A rebuild that cannot get
/// the memory it needs saves nothing. Both buffers are the caller's (they may draw blocks from anywhere);
/// their content is replaced.
UpdateResult UpdateHostsFile(const nxCore::String& path, const UpdateOptions& options, nxCore::Buffer& loaded,
                             nxCore::Buffer& rebuilt);

/// A copy that a save which did not finish left (this run's own included), and what it holds beside the
/// file now.
struct LeftCopy {
    enum class Kind {
        EarlierContentFileNew,     ///< the earlier content; the file holds the new content that save wrote
        EarlierContentFileMissing, ///< the earlier content; the file is missing
        EarlierContentFileUnknown, ///< the earlier content; the file may be incomplete or changed since
        NewContent,                ///< the new content that save could not put in place
    };
    Kind What = Kind::EarlierContentFileUnknown;
    nxCore::String Path;
};
template <> struct nxCore::IsRelocatable<LeftCopy> : std::true_type {};

/// Removes the leftovers of saves of the file at `path` whose process died (their temporary files and
/// unfinished copies; nothing in a dry run), and returns the copies that may hold the only
/// remaining version of some content of the file (Platform::TidyLeftovers) in `copies`. Such a copy is never
/// removed while the file does not hold exactly its bytes.
void TidyLeftovers(const nxCore::String& path, bool dryRun, nxCore::Array<LeftCopy>& copies);

/// Adds to `copies` those that this run's own save kept because it could not put the file back as it was
/// (its copy of the earlier content, and of the new content when the switch stopped half-way).
void AddCopiesOfThisSave(const PassFailure& failure, nxCore::Array<LeftCopy>& copies);
