// The run's messages: each outcome's line on standard output, its reason on standard error, its exit
// status, and the lines of the changes a run reports.
#include "tool/Messages.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/process/Print.h"
#include "core/process/SystemError.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/ScopedVariable.h"

using namespace nxCore;
using namespace nxTest;

namespace {

// `text` with every "\n" made the console's line end, as the program writes its lines.
std::string Lines(const std::string& text) {
    // Each "\n" is replaced by the whole line end, so where that is CR LF, "a\n" becomes "a\r\n".
    // Expected texts must therefore hold bare "\n" only; a "\r\n" written in a row would come out
    // with its "\r" doubled.
    std::string lines;
    for (char character : text)
        lines += character == '\n' ? std::string(ConsoleLineEnd) : std::string(1, character);
    return lines;
}

// With `error` left at 0 no system error is recorded, which suits a stage such as TooLarge whose
// reason is complete in itself. The Open row passes 2 and expects the system's own text after the
// stage.
PassFailure LoadFailed(LoadStage stage, int error = 0) {
    PassFailure failure;
    failure.Failed = PassFailure::Step::Load;
    failure.Load.Stage = stage;
    failure.Load.SystemError = error;
    return failure;
}

// Only the step and the stage are set, so the rest of `Save` keeps its defaults. That is why the
// CreateTemporary and Rewrite rows expect "no reason given", while ReadOnlyFile has a reason of
// its own.
PassFailure SaveFailed(Platform::SaveStage stage) {
    PassFailure failure;
    failure.Failed = PassFailure::Step::Save;
    failure.Save.Stage = stage;
    return failure;
}

// The step alone must be enough for the reporter to say "out of memory": there is no stage or
// error number to go with it.
PassFailure BuildFailed() {
    PassFailure failure;
    failure.Failed = PassFailure::Step::Build;
    return failure;
}

// What the reports printed on each stream; a journal would add priorities, so none is named.
struct Printed {
    std::string Output;
    std::string Error;
};

// Runs `report` with both streams captured and hands back what each received. The report's return
// value is dropped, so a test that needs a status assigns it to a local through the lambda's
// reference capture.
template <typename Report> Printed Capture(Report report) {
    // Declared before the captures, so it is destroyed after them and the variable stays hidden
    // for as long as anything is captured.
    const ScopedVariable noJournal("JOURNAL_STREAM", nullptr);
    // Both streams are captured even where a test expects one of them to stay empty, so text that
    // went to the wrong stream is seen and fails the comparison.
    CapturedOutput output(stdout);
    CapturedOutput error(stderr);
    report();
    Printed printed;
    printed.Output = output.Take();
    printed.Error = error.Take();
    return printed;
}

// A changed or kept line as a row of a table writes it; the report's own records cannot be copied.
struct ChangeRow {
    // The reports name lines by this number, and ReportChanges also orders them by it.
    int Number;
    // An empty field is a line that had no address; it is printed as "(no address)".
    const char* OldField;
    const char* Address; ///< null: the line was kept
    const char* Source;  ///< the candidate that counted, or those without an answer of a kept line
    // Tells two fallbacks with an empty Source apart: true gives "no candidate resolved", false
    // gives "no candidates". It counts for changed lines only, as Add does not pass it on for kept
    // ones. Its default, like that of Probes, lets a row end after Source.
    bool HadCandidates = true;
    std::vector<ProbeNote> Probes = {};
};

// Turns a row into the record the reports take and appends it to `changes.Kept` or
// `changes.Lines`, depending on whether the row has an address.
void Add(const ChangeRow& row, TextChanges& changes) {
    // Built once for both kinds of record. Just one of the two branches runs for a row, so the
    // array is moved from at most once.
    Array<ProbeNote> probes;
    for (const ProbeNote& probe : row.Probes)
        probes.Add(probe);
    if (!row.Address) {
        KeptLine kept;
        kept.Number = row.Number;
        kept.Field = row.OldField;
        kept.Unanswered = row.Source;
        kept.Probes = std::move(probes);
        changes.Kept.Add(std::move(kept));
        // Without this return a kept row would go on to be added as a changed line too, with a
        // null new address.
        return;
    }
    LineChange change;
    change.Number = row.Number;
    change.OldField = row.OldField;
    change.NewAddress = row.Address;
    change.Candidate = row.Source;
    change.HadCandidates = row.HadCandidates;
    change.Probes = std::move(probes);
    changes.Lines.Add(std::move(change));
}

} // namespace

// The message and the status of each outcome, and, as the program follows it with ReportFailure, the
// reason line of the outcomes that failed to read or write.
TEST(ReportOutcome, PrintsEachOutcomesMessageAndReasonAndGivesItsStatus) {
    // The system's wording differs between platforms, so the expected text comes from the same
    // function, for the same number 2 that the Open row puts in its failure.
    const std::string noSuchFile = SystemErrorText(2).GetString();
    const struct {
        HostsUpdate Outcome;
        const char* Path;
        PassFailure Failure;
        std::string Output;
        // Empty for NotText although that row carries a load failure: its message on standard
        // output already gives the reason, so ReportFailure must add nothing.
        std::string Error;
        // -1 for every outcome that failed, 0 for Unchanged and Updated, and 1 for WouldUpdate, so
        // a caller can tell a pending change from both success and failure.
        int Status;
    } rows[] = {
        {HostsUpdate::Unreadable, "h.txt", LoadFailed(LoadStage::TooLarge),
         "Can't read hosts file 'h.txt'.\n",
         "wayfindermark: h.txt: reading the file: it is larger than 1 GiB\n", -1},
        {HostsUpdate::Unreadable, "h.txt", LoadFailed(LoadStage::Open, 2), "Can't read hosts file 'h.txt'.\n",
         "wayfindermark: h.txt: opening the file: " + noSuchFile + "\n", -1},
        {HostsUpdate::NotText, "h.txt", LoadFailed(LoadStage::Read),
         "Hosts file 'h.txt' is not 8-bit text and was left unchanged.\n", "", -1},
        {HostsUpdate::Unchanged, "h.txt", PassFailure(), "No changes to h.txt required.\n", "", 0},
        {HostsUpdate::Updated, "h.txt", PassFailure(), "Hosts file h.txt updated.\n", "", 0},
        {HostsUpdate::WouldUpdate, "h.txt", PassFailure(), "Hosts file h.txt would be updated.\n", "", 1},
        {HostsUpdate::Unwritable, "h.txt", SaveFailed(Platform::SaveStage::ReadOnlyFile),
         "Can't write hosts file 'h.txt'.\n", "wayfindermark: h.txt: checking the file: it is read-only\n",
         -1},
        {HostsUpdate::Unwritable, "etc/h.txt", SaveFailed(Platform::SaveStage::CreateTemporary),
         "Can't write hosts file 'etc/h.txt'.\n",
         "wayfindermark: etc/h.txt: creating the temporary file in etc: no reason given\n", -1},
        {HostsUpdate::Unwritable, "h.txt", BuildFailed(), "Can't write hosts file 'h.txt'.\n",
         "wayfindermark: h.txt: building the new content: out of memory\n", -1},
        {HostsUpdate::Damaged, "h.txt", SaveFailed(Platform::SaveStage::Rewrite),
         "Can't write hosts file 'h.txt', and it could not be put back as it was.\n",
         "wayfindermark: h.txt: rewriting the file in place: no reason given; the old content could not be "
         "written back\n",
         -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Output);
        int status = 0;
        const Printed printed = Capture([&] {
            status = ReportOutcome(row.Outcome, row.Path, Array<LeftCopy>());
            // Called for the successful outcomes as well, which checks that it stays silent for
            // them.
            ReportFailure(row.Outcome, row.Path, row.Failure);
        });
        EXPECT_EQ(printed.Output, Lines(row.Output));
        EXPECT_EQ(printed.Error, Lines(row.Error));
        EXPECT_EQ(status, row.Status);
    }
}

TEST(ReportOutcome, FollowsTheMessageWithOneSentencePerCopyLeftOnTheSameLine) {
    Array<LeftCopy> copies;
    const LeftCopy::Kind kinds[] = {LeftCopy::Kind::EarlierContentFileNew,
                                    LeftCopy::Kind::EarlierContentFileMissing,
                                    LeftCopy::Kind::EarlierContentFileUnknown, LeftCopy::Kind::NewContent};
    for (LeftCopy::Kind kind : kinds) {
        LeftCopy copy;
        copy.What = kind;
        // The size is read before the copy is added, so the paths run from c1 to c4 in the order
        // of `kinds`, and each expected sentence can be matched to its kind.
        copy.Path = String::Format("c%d", copies.GetSize() + 1);
        copies.Add(copy);
    }
    int status = 0;
    const Printed printed = Capture([&] { status = ReportOutcome(HostsUpdate::Updated, "h.txt", copies); });
    EXPECT_EQ(
        printed.Output,
        Lines("Hosts file h.txt updated. A save left a copy of the earlier content in 'c1'; the file holds "
              "the new content that save wrote. A save that did not finish left a copy of the earlier "
              "content in 'c2'; the file is missing. A save that did not finish left a copy of the earlier "
              "content in 'c3'; the file may be incomplete or changed since. A save that did not finish "
              "left its new content in 'c4'.\n"));
    EXPECT_EQ(printed.Error, "");
    // Copies left behind lengthen the message but do not alter the status: Updated still gives 0.
    EXPECT_EQ(status, 0);
}

// Kept and changed lines sit in two separate arrays, so the report has to merge them: kept 1 and 5
// with changed 3, 7 and 9 must come out as 1, 3, 5, 7, 9. The note on line ends has no number and
// comes last.
TEST(ReportChanges, PrintsChangedAndKeptLinesInTheOrderOfTheirNumbers) {
    // The last value is the time limit in milliseconds: 1000 is printed as "1 s" and 2500 as "2.5
    // s". Only the timed-out outcome shows it.
    const ProbeNote silent{"nas-office:445", ProbeOutcome::TimedOut, 1000};
    const struct {
        const char* Name;
        std::vector<ChangeRow> Lines;
        bool LineEnds;
        std::string Output;
    } rows[] = {
        {"nothing", {}, false, ""},
        {"line ends alone", {}, true, "line ends made CR LF\n"},
        {"changes and kept lines",
         {{1, "192.0.2.1", nullptr, "nas-a, nas-b"},
          {3, "192.0.2.10", "198.51.100.7", "nas-home"},
          {5, "", nullptr, "nas-c"},
          {7, "", "127.0.0.1", ""},
          {9, "10.0.0.1", "0.0.0.0", "", false}},
         true,
         "line 1: kept 192.0.2.1 (no answer for nas-a, nas-b)\n"
         "line 3: 192.0.2.10 -> 198.51.100.7 (nas-home)\n"
         "line 5: kept (no address) (no answer for nas-c)\n"
         "line 7: (no address) -> 127.0.0.1 (no candidate resolved)\n"
         "line 9: 10.0.0.1 -> 0.0.0.0 (no candidates)\n"
         "line ends made CR LF\n"},
        {"probes before the candidate that answered, or one without a port, or none",
         {{2,
           "192.0.2.10",
           "198.51.100.7",
           "nas-home:445",
           true,
           {silent, {"nas-home:445", ProbeOutcome::Answered, 1000}}},
          {4,
           "192.0.2.10",
           "198.51.100.8",
           "nas-vpn",
           true,
           {{"nas-a:445", ProbeOutcome::Refused, 250},
            {"nas-b:445", ProbeOutcome::Unreachable, 250},
            {"nas-c:http", ProbeOutcome::NoPort, 250},
            {"nas-d:445", ProbeOutcome::NoSocket, 250}}},
          {6, "192.0.2.10", "127.0.0.1", "", true, {{"nas-office:445", ProbeOutcome::TimedOut, 2500}}},
          {8, "192.0.2.10", nullptr, "nas-dns", true, {silent}},
          {10, "192.0.2.10", nullptr, "", true, {{"nas-office:445", ProbeOutcome::NoSocket, 1000}}}},
         false,
         "line 2: 192.0.2.10 -> 198.51.100.7 (nas-office:445 did not answer in 1 s; nas-home:445 answered)\n"
         "line 4: 192.0.2.10 -> 198.51.100.8 (nas-a:445 refused the connection; nas-b:445 could not be "
         "reached; nas-c:http names no port to probe; nas-d:445 could not be probed: no socket; nas-vpn)\n"
         "line 6: 192.0.2.10 -> 127.0.0.1 (nas-office:445 did not answer in 2.5 s; no candidate answered)\n"
         "line 8: kept 192.0.2.10 (no answer for nas-dns; nas-office:445 did not answer in 1 s)\n"
         "line 10: kept 192.0.2.10 (nas-office:445 could not be probed: no socket)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TextChanges changes;
        for (const ChangeRow& line : row.Lines)
            Add(line, changes);
        changes.LineEnds = row.LineEnds;
        const Printed printed = Capture([&] { ReportChanges(changes); });
        EXPECT_EQ(printed.Output, Lines(row.Output));
        // ReportChanges keeps to standard output even for kept lines; naming those on standard
        // error is left to ReportKeptLines.
        EXPECT_EQ(printed.Error, "");
    }
}

// Kept lines are named on standard error in any run: those the resolver did not answer for, and apart from
// them those whose probe could not be made.
TEST(ReportKeptLines, NamesTheKeptLinesByWhyTheyWereKept) {
    // A probe that failed for want of a socket says nothing about the candidate, so such a line is
    // reported apart from those the resolver left unanswered.
    const ProbeNote unprobed{"nas:445", ProbeOutcome::NoSocket, 1000};
    const struct {
        const char* Name;
        std::vector<ChangeRow> Kept;
        std::string Error;
    } rows[] = {
        {"none", {}, ""},
        {"one unanswered",
         {{3, "192.0.2.1", nullptr, "nas-a"}},
         "wayfindermark: h.txt: the resolver gave no answer for the candidates of line 3, which was kept as "
         "it "
         "was\n"},
        {"both kinds",
         {{2, "192.0.2.1", nullptr, "nas-a"},
          {4, "192.0.2.1", nullptr, "", true, {unprobed}},
          {5, "192.0.2.1", nullptr, "nas-b", true, {unprobed}},
          {7, "192.0.2.1", nullptr, "", true, {unprobed}}},
         "wayfindermark: h.txt: the resolver gave no answer for the candidates of lines 2, 5, which were "
         "kept as "
         "they were\n"
         "wayfindermark: h.txt: a probe could not be made for the candidates of lines 4, 7, kept as they "
         "were\n"},
        {"one unprobed",
         {{6, "192.0.2.1", nullptr, "", true, {unprobed}}},
         "wayfindermark: h.txt: a probe could not be made for the candidates of line 6, kept as it was\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TextChanges changes;
        for (const ChangeRow& line : row.Kept)
            Add(line, changes);
        const Printed printed = Capture([&] { ReportKeptLines("h.txt", changes); });
        EXPECT_EQ(printed.Output, "");
        EXPECT_EQ(printed.Error, Lines(row.Error));
    }
}
