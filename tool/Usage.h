// The texts of the program that no run changes: the usage text that "-h" prints, whose words live in
// tool/Usage.txt, and the version line of "--version"; the build fills both in from the project.
#pragma once

#include "core/text/String.h"

/// The whole usage text: an empty first line, every line ended by "\n", no "%". Line 8 names the default
/// hosts file of the platform the program was built for.
extern const char UsageText[];

/// "Wayfindermark <version>", without a line end.
extern const char VersionLine[];

/// The usage text with each line ended by the platform's console line end.
nxCore::String UsageForConsole();
