// CapturedOutput: standard output or standard error sent to a file of the test's own, to read back exactly.
#pragma once

#include <cstdio>
#include <string>

namespace nxTest {

/// Points the descriptor of `stream` (stdout or stderr) at a file of its own while alive, so that
/// everything written there lands in that file. The file is binary: the Windows runtime's text mode
/// belongs to the descriptor, and bytes are checked as the code handed them to the stream.
class CapturedOutput {
public:
    explicit CapturedOutput(std::FILE* stream = stdout);
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    /// Everything written so far; output stops being captured.
    std::string Take();

    /// The file's identity as the journal names a stream it connected: "<device>:<inode>".
    std::string Identity() const;

private:
    void Restore();

    std::FILE* const Stream;
    const int Descriptor;
    std::string Name;
    std::FILE* File = nullptr;
    int Saved = -1;
};

} // namespace nxTest
