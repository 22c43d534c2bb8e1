// Entry point of Wayfindermark: the options, the hosts file to work on, one update pass, its report.
#include "core/io/Buffer.h"
#include "core/process/CommandLine.h"
#include "core/process/Path.h"
#include "core/process/Print.h"
#include "tool/HostsUpdate.h"
#include "tool/Messages.h"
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

// The value of the first "-f", expanded; the default path when there is none or it has no value.
String HostsPath(const CommandLine& commandLine) {
    const int option = commandLine.FindArgument("-f");
    if (option >= 0 && option + 1 < commandLine.GetSize())
        return ExpandEnvironment(commandLine.GetAt(option + 1));
    return GetHostsFilePath();
}

} // namespace

int main(int argc, char** argv) {
    // Messages carry their own line end, which a text-mode stream would change; and an output nobody reads
    // must not end the run with a status of its own.
    PrepareStandardOutput();
    const CommandLine commandLine(argc, argv);
    if (HasOption(commandLine, HelpOption)) {
        Print("%s", UsageForConsole().GetString());
        return 0;
    }
    if (commandLine.FindArgument("--version") >= 0) {
        Print("%s%s", VersionLine, ConsoleLineEnd);
        return 0;
    }
    UpdateOptions options;
    options.DryRun = HasOption(commandLine, DryRunOption);
    const bool verbose = HasOption(commandLine, VerboseOption);
    options.NumberLines = options.DryRun || verbose;
    const String path = HostsPath(commandLine);
    Buffer loaded;
    Buffer rebuilt;
    TextChanges changes;
    const HostsUpdate outcome = UpdateHostsFile(path, options, changes, loaded, rebuilt);
    // After the pass, so that a copy its own save may have had to leave is named too.
    Array<LeftCopy> copies;
    TidyEarlierSaves(path, options.DryRun, copies);
    const int status = ReportOutcome(outcome, path, copies);
    if (options.NumberLines && (outcome == HostsUpdate::Updated || outcome == HostsUpdate::WouldUpdate))
        ReportChanges(changes);
    return status;
}
