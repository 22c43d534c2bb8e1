// Ranges of a buffer's bytes, read where they lie in the blocks: searching, comparing and copying.
#pragma once

#include "core/io/Buffer.h"
#include "core/text/String.h"

namespace nxCore {

/// Position of the last CR or LF in [from, to) of the buffer, or -1.
int FindLastLineEnd(const Buffer& buffer, int from, int to);

/// Position of the first place in [from, to) where `text` of `length` bytes stands, compared as
/// String::Find compares (Platform::TextEqual), or -1. The bytes are read in place when the range lies
/// in one block.
int FindText(const Buffer& buffer, int from, int to, const char* text, int length);

/// Appends bytes [from, to) of `source` to `target`; false when `target` could not take every byte.
bool AppendRange(const Buffer& source, int from, int to, Buffer& target);

/// Whether the bytes from `from` on begin with exactly the bytes of `text` (up to its length).
bool RangeEquals(const Buffer& buffer, int from, const String& text);

} // namespace nxCore
