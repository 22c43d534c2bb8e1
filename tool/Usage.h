// The usage text that "-h" prints.
#pragma once

/// The whole usage text: an empty first line, lines separated by "\r\n", a final "\r\n", no "%". Line 8
/// names the default hosts file of the platform the program was built for.
extern const char UsageText[];
