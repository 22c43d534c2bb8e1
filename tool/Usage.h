// The usage text that "-h" prints. Its words live in tool/Usage.txt, which the build turns into UsageText.
#pragma once

#include "core/text/String.h"

/// The whole usage text: an empty first line, every line ended by "\n", no "%". Line 8 names the default
/// hosts file of the platform the program was built for.
extern const char UsageText[];

/// The usage text with each line ended by the platform's console line end.
nxCore::String UsageForConsole();
