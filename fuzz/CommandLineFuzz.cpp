// Fuzz target for CommandLine::Parse: arbitrary command text, NUL bytes included.
//
// Input: the command text. Besides what the sanitizers see, it checks what Parse promises: the command
// text is kept, shared; there are never more arguments than runs of non-blank characters, and a text
// without quotes or backslashes splits exactly at its blanks (a tab included in an argument); and the
// arguments survive a round trip: each one written in single quotes with every byte as a \xHH escape,
// joined with blanks, parses back into the same arguments, NUL bytes included, into the same CommandLine,
// which Parse empties first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/process/CommandLine.h"
#include "fuzz/FuzzCheck.h"

namespace {

using nxCore::CommandLine;
using nxCore::String;
using nxFuzz::Require;

String MakeString(const std::string& bytes) {
    String s;
    for (const char c : bytes)
        s.Append(c);
    return s;
}

std::vector<std::string> ArgumentsOf(const CommandLine& commandLine) {
    std::vector<std::string> arguments;
    for (int i = 0; i < commandLine.GetSize(); ++i) {
        const String& argument = commandLine.GetAt(i);
        Require(argument.GetString()[argument.GetLength()] == '\0', "an argument is terminated");
        arguments.emplace_back(argument.GetString(), static_cast<size_t>(argument.GetLength()));
    }
    return arguments;
}

// The pieces between blanks, none empty.
std::vector<std::string> BlankSeparated(const std::string& text) {
    std::vector<std::string> pieces;
    for (size_t start = text.find_first_not_of(' '); start != std::string::npos;
         start = text.find_first_not_of(' ', start)) {
        const size_t end = text.find(' ', start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end;
    }
    return pieces;
}

// Each argument in single quotes with all of its bytes escaped, so that only the escapes carry them.
std::string Quoted(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        if (!text.empty())
            text += ' ';
        text += '\'';
        for (const char c : argument) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
            text += escape;
        }
        text += '\'';
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const String text = MakeString(bytes);
    CommandLine commandLine;
    commandLine.Parse(text);
    Require(commandLine.GetCommandText().GetString() == text.GetString(), "the command text is shared");
    const std::vector<std::string> arguments = ArgumentsOf(commandLine);

    const std::vector<std::string> pieces = BlankSeparated(bytes);
    Require(arguments.size() <= pieces.size(), "quotes only join the pieces between blanks");
    if (bytes.find_first_of("\"'\\") == std::string::npos)
        Require(arguments == pieces, "a text without quotes or backslashes splits at its blanks");

    for (int i = 0; i < commandLine.GetSize(); ++i) {
        const std::string& argument = arguments[static_cast<size_t>(i)];
        if (argument.find('\0') != std::string::npos)
            continue; // FindArgument takes C text, which cannot name such an argument
        const int found = commandLine.FindArgument(argument.c_str());
        Require(found >= 0 && found <= i, "FindArgument finds an argument at or before its position");
    }

    commandLine.Parse(MakeString(Quoted(arguments)));
    Require(ArgumentsOf(commandLine) == arguments, "quoted and escaped arguments parse back unchanged");
    return 0;
}
