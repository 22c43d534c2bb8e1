// Entry point of Wayfindermark: the options, the hosts file to work on, one update pass, its report.
#include "core/io/Buffer.h"
#include "core/process/CommandLine.h"
#include "core/process/Path.h"
#include "core/process/Print.h"
#include "core/process/SystemLog.h"
#include "tool/HostsUpdate.h"
#include "tool/Messages.h"
#include "tool/Options.h"
#include "tool/Usage.h"

using namespace nxCore;

namespace {

// Whether any spelling of an option stands anywhere on the command line, in any letter case.
template <int Count> bool HasOption(const CommandLine& commandLine, const char* const (&spellings)[Count]) {
    for (const char* spelling : spellings)
        if (commandLine.FindArgument(spelling) >= 0)
            return true;
    return false;
}

constexpr const char* HelpOption[] = {"-h", "--help", "/?"};
constexpr const char* DryRunOption[] = {"-n", "--dry-run"};
constexpr const char* VerboseOption[] = {"-v", "--verbose"};
constexpr const char* ProbeOption[] = {"-p", "--probe"};
constexpr char ProbeTimeoutOption[] = "--probe-timeout";
constexpr char VersionOption[] = "--version";

// The value of the first "-f", expanded; the default path when there is none or it has no value.
String HostsPath(const CommandLine& commandLine) {
    const int option = commandLine.FindArgument("-f");
    if (option >= 0 && option + 1 < commandLine.GetSize())
        return ExpandEnvironment(commandLine.GetAt(option + 1));
    return GetHostsFilePath();
}

template <int Count> bool IsSpellingOf(const String& argument, const char* const (&spellings)[Count]) {
    for (const char* spelling : spellings)
        if (argument.CompareNoCase(spelling) == 0)
            return true;
    return false;
}

// Whether an argument is one of the options that take no value, in any of its spellings.
bool IsOptionWithoutValue(const String& argument) {
    return IsSpellingOf(argument, HelpOption) || IsSpellingOf(argument, DryRunOption) ||
           IsSpellingOf(argument, VerboseOption) || IsSpellingOf(argument, ProbeOption) ||
           argument.CompareNoCase(VersionOption) == 0;
}

// Whether an argument looks like an option, which no option's value may.
bool LooksLikeOption(const String& argument) {
    return argument.GetLength() > 1 && argument.GetString()[0] == '-';
}

// Takes the "--probe-timeout" at `i`: the first one's value, when it reads, into `milliseconds`; names it
// when it is not the first (only that one counts) or has no value, and its value when that does not read.
// Returns where its value is, to be skipped, or `i` when it has none.
int TakeProbeTimeout(const CommandLine& commandLine, int i, bool& seen, int& milliseconds) {
    const bool hasValue = i + 1 < commandLine.GetSize() && !LooksLikeOption(commandLine.GetAt(i + 1));
    if (seen)
        ReportIgnoredArgument("a second", commandLine.GetAt(i));
    else if (!hasValue)
        ReportIgnoredArgument("", commandLine.GetAt(i), " without a value");
    else if (!ParseProbeSeconds(commandLine.GetAt(i + 1).GetString(), milliseconds))
        ReportIgnoredArgument("the invalid probe timeout", commandLine.GetAt(i + 1));
    seen = true;
    return hasValue ? i + 1 : i;
}

// Walks the arguments once and returns how the probe runs: off unless "-p" is given, its limit from the
// first "--probe-timeout" whose value reads, else the default. Arguments are no error, as ever: but one
// that looks like an option and is none (a mistyped "--dryrun" would otherwise write the file without a
// word), a second "-f" or "--probe-timeout", a timeout that is missing or does not read and one without
// "-p" are each named on standard error.
ProbeRule WalkArguments(const CommandLine& commandLine) {
    ProbeRule probe;
    if (HasOption(commandLine, ProbeOption))
        probe.Probe = ProbePort;
    bool hostsFile = false, probeTimeout = false;
    for (int i = 1; i < commandLine.GetSize(); ++i) {
        const String& argument = commandLine.GetAt(i);
        if (argument.CompareNoCase("-f") == 0) {
            if (hostsFile)
                ReportIgnoredArgument("a second", argument);
            hostsFile = true;
            ++i; // its value, whatever it looks like
            continue;
        }
        if (argument.CompareNoCase(ProbeTimeoutOption) == 0) {
            i = TakeProbeTimeout(commandLine, i, probeTimeout, probe.Milliseconds);
            continue;
        }
        if (LooksLikeOption(argument) && !IsOptionWithoutValue(argument))
            ReportIgnoredArgument("unknown option", argument);
    }
    if (probeTimeout && !probe.Probe)
        ReportIgnoredArgument("", ProbeTimeoutOption, " without -p");
    return probe;
}

} // namespace

int main(int argc, char** argv) {
    // Messages carry their own line end, which a text-mode stream would change; and an output nobody reads
    // must not end the run with a status of its own.
    PrepareStandardOutput();
    const CommandLine commandLine(argc, argv);
    // A run nobody watches (the Windows task) tells the system's log what it said as well.
    const bool unseen = OutputReachesNobody();
    if (unseen)
        StartTranscript();
    const ProbeRule probe = WalkArguments(commandLine);
    if (HasOption(commandLine, HelpOption)) {
        Print("%s", UsageForConsole().GetString());
        return 0;
    }
    if (commandLine.FindArgument(VersionOption) >= 0) {
        Print("%s%s", VersionLine, ConsoleLineEnd);
        return 0;
    }
    UpdateOptions options;
    options.DryRun = HasOption(commandLine, DryRunOption);
    const bool verbose = HasOption(commandLine, VerboseOption);
    options.NumberLines = options.DryRun || verbose;
    options.Probe = probe;
    const String path = HostsPath(commandLine);
    // Before the pass, so that a copy that the file still holds exactly goes as only a copy, and is not
    // taken for the only one of a version that this run's own update then replaces.
    Array<LeftCopy> copies;
    TidyLeftovers(path, options.DryRun, copies);
    Buffer loaded;
    Buffer rebuilt;
    const UpdateResult update = UpdateHostsFile(path, options, loaded, rebuilt);
    const HostsUpdate outcome = update.Outcome;
    AddCopiesOfThisSave(update.Failure, copies);
    const int status = ReportOutcome(outcome, path, copies);
    const bool passed = outcome == HostsUpdate::Updated || outcome == HostsUpdate::WouldUpdate ||
                        outcome == HostsUpdate::Unchanged;
    if (options.NumberLines && passed)
        ReportChanges(update.Changes);
    if (passed)
        ReportKeptLines(path, update.Changes);
    ReportFailure(outcome, path, update.Failure);
    if (unseen)
        WriteSystemLog(EventSource, status == -1 ? SystemLogKind::Error : SystemLogKind::Information,
                       EventIdOf(outcome), Transcript().GetString());
    return status;
}
