// The byte mode of standard output.
#pragma once

namespace nxCore::Platform {

/// Makes standard output pass every byte through unchanged. The Windows C runtime opens it in text mode,
/// which writes each LF as CR LF, so a message ending in "\r\n" would come out as "\r\r\n"; POSIX never
/// changes the bytes and has nothing to do. Call before the first output.
void MakeStandardOutputBinary();

} // namespace nxCore::Platform
