// The messages of a run, each ended by the console's line end.
#include "tool/Messages.h"

#include <cstdarg>
#include <cstring>

#include "core/process/Print.h"
#include "core/process/SystemError.h"

using namespace nxCore;

namespace {

// What the run said, kept for the system's log while a transcript is asked for.
bool Transcribing = false;
// Holds the messages in the order they were said, standard output and standard error mixed. Like
// the flag above it is a plain variable without a lock, so messages must come from one thread at a
// time.
String TranscriptText;

// Costs nothing until StartTranscript has run. The line already carries its own line end, so none
// is added between entries.
void Transcribe(const String& line) {
    if (Transcribing)
        TranscriptText.Append(line);
}

// A line to standard output (Say) or standard error (SayError) at its priority, and to the transcript.
NX_PRINTF_FORMAT(2, 3)
void Say(MessageLevel level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // Formatted once into a String, because the arguments can be walked only once and both the
    // console and the transcript need the same text.
    const String line = String::FormatV(format, arguments);
    va_end(arguments);
    // The finished line goes through "%s" and never as the format itself: a path or host name in
    // it may hold a percent sign, which would otherwise be read as a conversion.
    PrintAt(level, "%s", line.GetString());
    Transcribe(line);
}

// Differs from Say only in the stream it prints to; the transcript does not record which of the
// two a line went to.
NX_PRINTF_FORMAT(2, 3)
void SayError(MessageLevel level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const String line = String::FormatV(format, arguments);
    va_end(arguments);
    PrintErrorAt(level, "%s", line.GetString());
    Transcribe(line);
}

String Sentence(const LeftCopy& copy) {
    const char* path = copy.Path.GetString();
    switch (copy.What) {
    case LeftCopy::Kind::EarlierContentFileNew:
        return String::Format(" A save left a copy of the earlier content in '%s'; the file holds the new "
                              "content that save wrote.",
                              path);
    case LeftCopy::Kind::EarlierContentFileMissing:
        return String::Format(
            " A save that did not finish left a copy of the earlier content in '%s'; the file is missing.",
            path);
    // Leaves the switch for the return at the end, which also serves a value outside the
    // enumeration, so the least certain wording is the fallback.
    case LeftCopy::Kind::EarlierContentFileUnknown:
        break;
    case LeftCopy::Kind::NewContent:
        return String::Format(" A save that did not finish left its new content in '%s'.", path);
    }
    return String::Format(
        " A save that did not finish left a copy of the earlier content in '%s'; the file may "
        "be incomplete or changed since.",
        path);
}

// One sentence per copy, each beginning with a blank, to follow the message on its line.
String CopySentences(const Array<LeftCopy>& copies) {
    String sentences;
    for (const LeftCopy& copy : copies)
        sentences.Append(Sentence(copy));
    return sentences;
}

} // namespace

// Prints the one message of the outcome and returns the exit status: 0 when the file is as wanted,
// 1 when a dry run found something to change, -1 for every failure. Failures are also told on
// standard output here; ReportFailure gives their reason on standard error.
int ReportOutcome(HostsUpdate outcome, const String& path, const Array<LeftCopy>& copies) {
    const char* shown = path.GetString();
    const String copy = CopySentences(copies);
    // With no copies the joined String is empty and its GetString may be null, which must not
    // reach a "%s".
    const char* also = copy.GetString() ? copy.GetString() : "";
    const MessageLevel failed = MessageLevel::Error, done = MessageLevel::Notice;
    switch (outcome) {
    case HostsUpdate::Unreadable:
        Say(failed, "Can't read hosts file '%s'.%s%s", shown, also, ConsoleLineEnd);
        return -1;
    case HostsUpdate::NotText:
        Say(failed, "Hosts file '%s' is not 8-bit text and was left unchanged.%s%s", shown, also,
            ConsoleLineEnd);
        return -1;
    case HostsUpdate::Unchanged:
        Say(done, "No changes to %s required.%s%s", shown, also, ConsoleLineEnd);
        return 0;
    case HostsUpdate::Updated:
        Say(done, "Hosts file %s updated.%s%s", shown, also, ConsoleLineEnd);
        return 0;
    case HostsUpdate::WouldUpdate:
        Say(done, "Hosts file %s would be updated.%s%s", shown, also, ConsoleLineEnd);
        // Differs from the 0 of Unchanged, so the caller of a dry run can tell from the status
        // alone whether an update is due.
        return 1;
    case HostsUpdate::Damaged:
        // The copy of the old content, when the save could make one, is what the next sentence names.
        Say(failed, "Can't write hosts file '%s', and it could not be put back as it was.%s%s", shown, also,
            ConsoleLineEnd);
        return -1;
    // Shares the message after the switch with any value outside the enumeration, so an unknown
    // outcome is reported as a failure and never as success.
    case HostsUpdate::Unwritable:
        break;
    }
    Say(failed, "Can't write hosts file '%s'.%s%s", shown, also, ConsoleLineEnd);
    return -1;
}

namespace {

// What a probe found, for the note in brackets after a line: "nas-office:445 did not answer in 1 s".
String ProbeText(const ProbeNote& probe) {
    const char* candidate = probe.Candidate.GetString();
    switch (probe.Outcome) {
    case ProbeOutcome::Answered:
        return String::Format("%s answered", candidate);
    case ProbeOutcome::Refused:
        return String::Format("%s refused the connection", candidate);
    case ProbeOutcome::Unreachable:
        return String::Format("%s could not be reached", candidate);
    case ProbeOutcome::TimedOut:
        // Dividing by 1000.0 keeps fractions and gives "%g" the double it needs, and "%g" drops
        // trailing zeros: 1000 prints as 1 and 1500 as 1.5, where a division of integers would
        // make both 1.
        return String::Format("%s did not answer in %g s", candidate, probe.Milliseconds / 1000.0);
    case ProbeOutcome::NoSocket:
        return String::Format("%s could not be probed: no socket", candidate);
    case ProbeOutcome::NoPort:
        break;
    }
    return String::Format("%s names no port to probe", candidate);
}

// The probes of a line, in order and joined by "; ".
String ProbeTexts(const Array<ProbeNote>& probes) {
    String texts;
    for (const ProbeNote& probe : probes) {
        // The length tells whether a text came before, since ProbeText words every outcome: one
        // probe gets no separator, two get one between them.
        if (texts.GetLength() > 0)
            texts.Append("; ");
        texts.Append(ProbeText(probe));
    }
    return texts;
}

// Where a changed line's address came from: the candidate that gave it, after the probes that did not
// count, when there were any.
String SourceOf(const LineChange& change) {
    // Without probes the candidate alone is the source. When there is none, HadCandidates
    // separates a line whose candidates all failed to resolve from one that lists nothing after
    // its marker.
    if (change.Probes.GetSize() == 0)
        return change.Candidate.GetLength() > 0 ? change.Candidate
               : change.HadCandidates           ? String("no candidate resolved")
                                                : String("no candidates");
    String probes = ProbeTexts(change.Probes);
    // The early return above guarantees at least one probe, so the index is never -1.
    const ProbeNote& last = change.Probes.GetAt(change.Probes.GetSize() - 1);
    // No candidate gave the address although some were probed, as in "a:445 refused the
    // connection; no candidate answered".
    if (change.Candidate.GetLength() == 0)
        return Concat(probes, "; no candidate answered");
    // The text of the last probe already names the candidate that gave the address, as in "a:445
    // refused the connection; b:445 answered", so adding it would name it twice.
    if (last.Outcome == ProbeOutcome::Answered)
        return probes;
    // The last probe failed, yet a candidate gave the address, so no probe text credits it and it
    // is named at the end: "a:445 refused the connection; b".
    return Concat(probes, Concat("; ", change.Candidate));
}

// The number is 0 until NumberChangedLines has run, so a run that prints changes needs NumberLines
// set in its UpdateOptions.
void PrintChange(const LineChange& change) {
    const char* field = change.OldField.GetLength() > 0 ? change.OldField.GetString() : "(no address)";
    // The String that SourceOf returns is a temporary. It lives until this whole statement ends,
    // so its pointer stays valid while Say formats the line.
    Say(MessageLevel::Info, "line %d: %s -> %s (%s)%s", change.Number, field, change.NewAddress.GetString(),
        SourceOf(change).GetString(), ConsoleLineEnd);
}

void PrintKept(const KeptLine& kept) {
    const char* field = kept.Field.GetLength() > 0 ? kept.Field.GetString() : "(no address)";
    // Missing answers come first and the probes follow after "; ", as in "no answer for a, b;
    // c:445 could not be probed: no socket". Either part may be absent, and then no separator is
    // written.
    String reasons = kept.Unanswered.GetLength() > 0 ? Concat("no answer for ", kept.Unanswered) : String();
    if (kept.Probes.GetSize() > 0)
        reasons = reasons.GetLength() > 0 ? Concat(reasons, Concat("; ", ProbeTexts(kept.Probes)))
                                          : ProbeTexts(kept.Probes);
    Say(MessageLevel::Info, "line %d: kept %s (%s)%s", kept.Number, field, reasons.GetString(),
        ConsoleLineEnd);
}

// Why a line was kept: the resolver gave no answer for some candidate, or else a probe could not be made.
enum class KeptFor { NoAnswer, NoProbe };

// A missing answer takes precedence: a line with both an unanswered candidate and a failed probe
// counts as NoAnswer, so ReportKeptLines names each kept line in exactly one of its two messages.
KeptFor WhyKept(const KeptLine& kept) {
    return kept.Unanswered.GetLength() > 0 ? KeptFor::NoAnswer : KeptFor::NoProbe;
}

// The numbers of the kept lines kept for `reason`, joined by ", ", and in `count` how many they are.
String KeptNumbers(const TextChanges& changes, KeptFor reason, int& count) {
    String numbers;
    // Reset here because ReportKeptLines passes the same variable for both reasons.
    count = 0;
    for (const KeptLine& kept : changes.Kept)
        if (WhyKept(kept) == reason)
            numbers.Append(String::Format(count++ == 0 ? "%d" : ", %d", kept.Number));
    return numbers;
}

} // namespace

void ReportChanges(const TextChanges& changes) {
    // The changed and the kept lines, in the order of their numbers.
    int changed = 0, kept = 0;
    // Merges two lists that are each already in line order, taking the smaller number each time:
    // changes at 2 and 9 with a kept line at 5 print as 2, 5, 9. Both lists must have been
    // numbered by NumberChangedLines first.
    while (changed < changes.Lines.GetSize() || kept < changes.Kept.GetSize()) {
        // The order of the tests keeps GetAt in range: a used-up kept list decides for a change at
        // once, and a used-up change list for a kept line, before any numbers are compared.
        const bool change = kept == changes.Kept.GetSize() ||
                            (changed < changes.Lines.GetSize() &&
                             changes.Lines.GetAt(changed).Number < changes.Kept.GetAt(kept).Number);
        if (change)
            PrintChange(changes.Lines.GetAt(changed++));
        else
            PrintKept(changes.Kept.GetAt(kept++));
    }
    // Said once for the whole file, after the numbered lines. It can be the only line of the
    // report, since line ends may change where no address did.
    if (changes.LineEnds)
        Say(MessageLevel::Info, "line ends made CR LF%s", ConsoleLineEnd);
}

// Works without NumberLines, because PassOutcome numbers the lines whenever some were kept. It
// prints nothing when none were, and at most one message for each reason.
void ReportKeptLines(const String& path, const TextChanges& changes) {
    int count = 0;
    const String unanswered = KeptNumbers(changes, KeptFor::NoAnswer, count);
    if (count > 0)
        SayError(MessageLevel::Notice,
                 "%s: %s: the resolver gave no answer for the candidates of line%s %s, which %s kept as %s%s",
                 ProgramName, path.GetString(), count == 1 ? "" : "s", unanswered.GetString(),
                 count == 1 ? "was" : "were", count == 1 ? "it was" : "they were", ConsoleLineEnd);
    const String unprobed = KeptNumbers(changes, KeptFor::NoProbe, count);
    if (count > 0)
        SayError(MessageLevel::Notice,
                 "%s: %s: a probe could not be made for the candidates of line%s %s, kept as %s%s",
                 ProgramName, path.GetString(), count == 1 ? "" : "s", unprobed.GetString(),
                 count == 1 ? "it was" : "they were", ConsoleLineEnd);
}

namespace {

// The folder a path names its file in, as the user wrote it, or the current folder's name.
String FolderOf(const String& path) {
    // A null pointer becomes "", since strrchr needs a string; an empty path then names the
    // current folder.
    const char* text = path.GetString() ? path.GetString() : "";
    const char* slash = std::strrchr(text, '/');
    const char* backslash = std::strrchr(text, '\\');
    const char* last = slash > backslash ? slash : backslash;
    if (!last)
        return String("the current folder");
    // The separator is the first character, as in "/hosts"; cutting before it would leave an empty
    // name.
    if (last == text)
        return String("/");
    // Keeps what stands before the separator: in "/etc/hosts" the last one is at index 4, so the
    // result is "/etc".
    return String(text).Left(static_cast<int>(last - text));
}

// What a load was doing when it failed, and why, when the system said nothing.
void DescribeLoad(const LoadFailure& failure, String& step, String& reason) {
    // A stage that leaves `reason` empty relies on ReportFailure to fill it from the system's
    // error; a reason set here takes precedence over that error.
    switch (failure.Stage) {
    case LoadStage::Open:
        step = "opening the file";
        break;
    case LoadStage::Stamp:
        step = "looking at the open file";
        break;
    case LoadStage::Read:
        step = "reading the file";
        // Without a system error ReportFailure could only say that no reason was given, so the
        // short read is explained here. With one, `reason` stays empty and the system's text is
        // used.
        if (!failure.SystemError)
            reason = "a read gave nothing before the end of the file";
        break;
    case LoadStage::TooLarge:
        step = "reading the file";
        reason = "it is larger than 1 GiB";
        break;
    case LoadStage::OvertakenEachRead:
        step = "reading the file";
        reason = "another program changed it each time it was read";
        break;
    case LoadStage::None:
        break;
    }
}

// What a save was doing when it failed, and why, when the system's error does not say it better.
void DescribeSave(const Platform::SaveResult& result, const String& path, String& step, String& reason) {
    using Platform::SaveStage;
    const String folder = FolderOf(path);
    // Follows the same rule as DescribeLoad: `reason` is set only where the stage itself explains
    // the failure, and otherwise stays empty for the system's error. A new stage needs a case
    // here, or its message names no step.
    switch (result.Stage) {
    case SaveStage::None:
    case SaveStage::Arguments:
    case SaveStage::OutOfMemory:
        step = "gathering the new content";
        reason = "out of memory";
        break;
    case SaveStage::ResolvePath:
    case SaveStage::ResolveFolder:
        step = "following the path to the file";
        break;
    case SaveStage::OpenFolder:
        step = String::Format("opening the folder %s", folder.GetString());
        break;
    case SaveStage::ProbeNewName:
    case SaveStage::DanglingLink:
        step = "following the path to the file";
        reason = "it is a link to nothing";
        break;
    case SaveStage::OpenTarget:
    case SaveStage::IdentifyTarget:
        step = "opening the file";
        break;
    case SaveStage::NotRegularFile:
        step = "opening the file";
        reason = "it is not a regular file";
        break;
    case SaveStage::ReadOnlyFile:
        step = "checking the file";
        reason = "it is read-only";
        break;
    case SaveStage::NotWritable:
        step = "checking the right to write the file";
        break;
    case SaveStage::OpenLockFile:
        step = String::Format("opening the lock file beside it in %s", folder.GetString());
        break;
    case SaveStage::LockTarget:
        step = "taking the writers' lock";
        break;
    case SaveStage::LockHeld:
        step = "waiting for another save of the file";
        // The division is one of integers, so part of a second is dropped: a limit of 2500 would
        // read as 2 seconds.
        reason =
            String::Format("it held its lock for %d seconds", Platform::WriterLockWaitMilliseconds / 1000);
        break;
    case SaveStage::HoldTarget:
        step = "holding the file against other writers";
        break;
    case SaveStage::RandomName:
        step = "drawing a name for the temporary file";
        break;
    case SaveStage::CreateTemporary:
        step = String::Format("creating the temporary file in %s", folder.GetString());
        break;
    case SaveStage::WriteTemporary:
        step = String::Format("writing the temporary file in %s", folder.GetString());
        break;
    case SaveStage::SetMode:
    case SaveStage::CopyMode:
        step = "giving the new file its permissions";
        break;
    case SaveStage::IdentifyTemporary:
        step = "looking at the temporary file";
        break;
    case SaveStage::CopyOwner:
        step = "giving the new file the owner of the file";
        break;
    case SaveStage::ListAttributes:
    case SaveStage::ReadAttribute:
        step = "reading the extended attributes of the file";
        break;
    case SaveStage::CopyAttribute:
        step = "giving the new file the extended attributes of the file";
        break;
    case SaveStage::FlushTemporary:
    case SaveStage::CloseTemporary:
        step = "writing the temporary file to disk";
        break;
    case SaveStage::IdentifyAgain:
    case SaveStage::ReadForCheck:
        step = "checking the file before it is replaced";
        break;
    case SaveStage::ReplacedMeanwhile:
    case SaveStage::Overtaken:
        step = "checking the file before it is replaced";
        // UpdateHostsFile repeats an overtaken pass up to MaxRepeatedPasses times, so when it
        // gives up for that reason, the first pass and three repeats have all been overtaken.
        reason = "another program changed it each time";
        break;
    case SaveStage::Rename:
        step = "putting the new file in the place of the file";
        break;
    case SaveStage::Replace:
        step = "replacing the file";
        break;
    case SaveStage::FlushFolder:
        step = String::Format("writing the folder %s to disk", folder.GetString());
        break;
    case SaveStage::OpenForRewrite:
    case SaveStage::IdentifyForRewrite:
        step = "opening the file to rewrite it in place";
        break;
    case SaveStage::ReadOldContent:
        step = "reading the file to rewrite it in place";
        break;
    case SaveStage::ReserveSpace:
        step = "making room for the new content";
        break;
    case SaveStage::Rewrite:
    case SaveStage::CutToNewSize:
    case SaveStage::FlushRewrite:
        step = "rewriting the file in place";
        break;
    case SaveStage::MoveBack:
        step = "putting the old file back under its name";
        break;
    case SaveStage::UndoSwitch:
        step = "putting back the file another program had put in its place";
        break;
    case SaveStage::Stopped:
        step = "rewriting the file in place";
        reason = "the run was stopped";
        break;
    }
}

} // namespace

// Adds the detail to the message of ReportOutcome, as one line of program, path, step and reason.
// NotText gets none, because its message already says why.
void ReportFailure(HostsUpdate outcome, const String& path, const PassFailure& failure) {
    if (outcome != HostsUpdate::Unreadable && outcome != HostsUpdate::Unwritable &&
        outcome != HostsUpdate::Damaged)
        return;
    String step, reason;
    int error = 0;
    switch (failure.Failed) {
    case PassFailure::Step::Load:
        DescribeLoad(failure.Load, step, reason);
        error = failure.Load.SystemError;
        break;
    case PassFailure::Step::Build:
        step = "building the new content";
        reason = "out of memory";
        break;
    case PassFailure::Step::Save:
        DescribeSave(failure.Save, path, step, reason);
        error = failure.Save.SystemError;
        break;
    // No step was recorded as failed, so there is nothing to explain and no half-empty line is
    // printed.
    case PassFailure::Step::None:
        return;
    }
    // The reason is chosen in order: the fixed text of the stage, then the system's text for a
    // nonzero error, then a plain admission that there is none.
    if (reason.GetLength() == 0)
        reason = error ? SystemErrorText(error) : String("no reason given");
    const char* after = outcome == HostsUpdate::Damaged ? "; the old content could not be written back" : "";
    SayError(MessageLevel::Error, "%s: %s: %s: %s%s%s", ProgramName, path.GetString(), step.GetString(),
             reason.GetString(), after, ConsoleLineEnd);
}

// `what` may be empty but not null, since its first character is read to decide on the blank:
// "option" gives "ignoring option 'x'", an empty one "ignoring 'x'". `after` follows the closing
// quote directly, so it must bring its own blank or punctuation.
void ReportIgnoredArgument(const char* what, const String& argument, const char* after) {
    SayError(MessageLevel::Notice, "%s: ignoring %s%s'%s'%s%s", ProgramName, what, *what ? " " : "",
             argument.GetString(), after, ConsoleLineEnd);
}

// Messages said earlier are not in the transcript, and a second call starts it afresh. Nothing
// turns it off again, so it grows until the run ends.
void StartTranscript() {
    Transcribing = true;
    TranscriptText = String();
}

// Returns the live text, not a copy: later messages still extend it and StartTranscript empties
// it, so take it after the last message, and do not keep a pointer into it across another one.
const String& Transcript() {
    return TranscriptText;
}

// Unlike the exit status, which is -1 for every failure, each outcome has a number of its own
// here: 1 to 3 where nothing failed, 101 to 104 for the failures.
uint32_t EventIdOf(HostsUpdate outcome) {
    switch (outcome) {
    case HostsUpdate::Updated:
        return 1;
    case HostsUpdate::Unchanged:
        return 2;
    case HostsUpdate::WouldUpdate:
        return 3;
    case HostsUpdate::Unreadable:
        return 101;
    case HostsUpdate::NotText:
        return 102;
    case HostsUpdate::Unwritable:
        return 103;
    case HostsUpdate::Damaged:
        return 104;
    }
    // A value outside the enumeration gets the number of Unwritable, in step with the message
    // ReportOutcome falls back to.
    return 103;
}
