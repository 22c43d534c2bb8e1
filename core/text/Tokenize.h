// Tokenize, Unescape and EncodeUtf8: splitting text at delimiters with quotes and escapes honoured, and
// decoding backslash escapes.
#pragma once

#include <cstdint>

#include "core/text/String.h"

namespace nxCore {

/// Empties `tokens`, then adds the tokens of `source` in order. Every character of `delimiters` separates
/// tokens; double and single quotes group text and a backslash escapes the next character, but nothing is
/// removed: quotes and escaping backslashes stay in the tokens. Empty tokens are never added. A null or
/// empty delimiter set makes every character a token of its own.
void Tokenize(const String& source, StringArray& tokens, const char* delimiters);

/// `source` with its backslash escapes decoded (\n \t \r \_ \xHH \uHHHH, any other character stands for
/// itself); a decoded NUL is kept and counted in the length.
String Unescape(const String& source);

/// The UTF-8 bytes (one to three) of a 16-bit code, surrogate halves included.
String EncodeUtf8(uint16_t code);

} // namespace nxCore
