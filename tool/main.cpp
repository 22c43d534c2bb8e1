// Entry point of Wayfindermark: the options, the hosts file to work on, one update pass, one message.
#include "core/io/Buffer.h"
#include "core/process/CommandLine.h"
#include "core/process/Path.h"
#include "core/process/Print.h"
#include "tool/HostsUpdate.h"
#include "tool/Usage.h"

using namespace nxCore;

namespace {

// The value of the first "-f", expanded; the default path when there is none or it has no value.
String HostsPath(const CommandLine& commandLine) {
    const int option = commandLine.FindArgument("-f");
    if (option >= 0 && option + 1 < commandLine.GetSize())
        return ExpandEnvironment(commandLine.GetAt(option + 1));
    return GetHostsFilePath();
}

int Report(HostsUpdate outcome, const String& path) {
    const char* shown = path.GetString();
    switch (outcome) {
    case HostsUpdate::Unreadable:
        Print("Can't read hosts file '%s'.%s", shown, ConsoleLineEnd);
        return -1;
    case HostsUpdate::NotText:
        Print("Hosts file '%s' is not 8-bit text and was left unchanged.%s", shown, ConsoleLineEnd);
        return -1;
    case HostsUpdate::Unchanged:
        Print("No changes to %s required.%s", shown, ConsoleLineEnd);
        return 0;
    case HostsUpdate::Updated:
        Print("Hosts file %s updated.%s", shown, ConsoleLineEnd);
        return 0;
    case HostsUpdate::Unwritable:
        break;
    }
    Print("Can't write hosts file '%s'.%s", shown, ConsoleLineEnd);
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    // Messages carry their own line end, which a text-mode stream would change; and an output nobody reads
    // must not end the run with a status of its own.
    PrepareStandardOutput();
    const CommandLine commandLine(argc, argv);
    if (commandLine.FindArgument("-h") >= 0) {
        Print("%s", UsageForConsole().GetString());
        return 0;
    }
    const String path = HostsPath(commandLine);
    Buffer loaded;
    Buffer rebuilt;
    return Report(UpdateHostsFile(path, loaded, rebuilt), path);
}
