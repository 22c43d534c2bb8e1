// CommandLine: splitting the command text, quote removal, and the module fields.
#include "core/process/CommandLine.h"

#include "core/platform/Path.h"
#include "core/platform/Process.h"
#include "core/text/Tokenize.h"

namespace nxCore {

namespace {

// One enclosing pair of quotes removed: single quotes decode the escapes between them, double quotes keep
// the text literally. A lone quote counts as beginning and ending with itself.
String WithoutQuotes(const String& argument) {
    const int length = argument.GetLength();
    if (length == 0)
        return argument;
    const char first = argument.GetAt(0);
    if (first != argument.GetAt(length - 1))
        return argument;
    if (first == '\'')
        return length == 1 ? String() : Unescape(argument.Mid(1, length - 2));
    if (first == '"')
        return length == 1 ? String() : argument.Mid(1, length - 2);
    return argument;
}

} // namespace

CommandLine::CommandLine(int argc, const char* const* argv) {
    if (const char* text = Platform::GetCommandText()) {
        Parse(text);
        return;
    }
    ReadModulePath();
    for (int i = 0; i < argc; ++i) {
        Arguments.Add(String(argv[i]));
        if (i > 0)
            CommandText.Append(' ');
        CommandText.Append(argv[i]);
    }
}

void CommandLine::Parse(const String& commandText) {
    ReadModulePath();
    CommandText = commandText;
    Tokenize(CommandText, Arguments, " ");
    for (String& argument : Arguments)
        argument = WithoutQuotes(argument);
}

int CommandLine::FindArgument(const char* text) const {
    for (int i = 0; i < Arguments.GetSize(); ++i) {
        if (Arguments.GetAt(i).CompareNoCase(text) == 0)
            return i;
    }
    return -1;
}

void CommandLine::ReadModulePath() {
    char path[Platform::MaxPath];
    char fullPath[Platform::MaxPath];
    const int fileNameStart = Platform::GetModulePath(path, fullPath);
    ModulePath = path;
    const String full(fullPath);
    ModuleDirectory = full.Mid(0, fileNameStart);
    ModuleFileName = full.Mid(fileNameStart);
}

} // namespace nxCore
