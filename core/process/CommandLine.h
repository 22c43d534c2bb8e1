// CommandLine: the process's arguments, plus the executable's path, folder and file name.
#pragma once

#include "core/text/String.h"

namespace nxCore {

/// Arguments in command-line order; position 0 is the program name as written. Owns all of its text.
class CommandLine {
public:
    /// Everything empty; Parse fills it.
    CommandLine() = default;

    /// The process's own command line. Where the system keeps one command text (Windows), that text is
    /// split by Parse and `argc`/`argv` are not used: the C runtime's split follows other quote rules.
    /// Where the shell has already split the arguments (POSIX), they are `argv[0]` ... `argv[argc - 1]`
    /// exactly, and the command text is them joined with single blanks, for display only. The module
    /// fields come from the system in both cases.
    CommandLine(int argc, const char* const* argv);

    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    /// Replaces everything: the module fields from the system, the command text (shared), and the
    /// arguments split from it. Runs of blanks separate arguments (a tab does not) and never give an empty
    /// argument; blanks between double or between single quotes do not separate, nor does a quote that
    /// follows a backslash close them. Then one enclosing pair of quotes is removed from each argument:
    /// single quotes with the backslash escapes between them decoded (Unescape), double quotes with the
    /// text between them taken literally. A lone quote character becomes an empty argument.
    void Parse(const String& commandText);

    /// Position of the first argument equal to `text` regardless of letter case (Platform::CompareNoCase),
    /// from position 0, the program name included; -1 when none is. A null text matches an empty argument.
    int FindArgument(const char* text) const;

    int GetSize() const { return Arguments.GetSize(); }

    /// The argument at a position from 0 to GetSize() - 1; the position is not checked.
    const String& GetAt(int position) const { return Arguments.GetAt(position); }

    const String& GetCommandText() const { return CommandText; }
    /// The executable's path as the system reports it; empty when it cannot say or the path has more than
    /// 259 characters.
    const String& GetModulePath() const { return ModulePath; }
    /// The folder of the executable's full path, with its trailing separator.
    const String& GetModuleDirectory() const { return ModuleDirectory; }
    const String& GetModuleFileName() const { return ModuleFileName; }

private:
    void ReadModulePath();

    // Destroyed in reverse order: the module fields, the command text, then the arguments.
    StringArray Arguments;
    String CommandText;
    String ModulePath;
    String ModuleDirectory;
    String ModuleFileName;
};

} // namespace nxCore
