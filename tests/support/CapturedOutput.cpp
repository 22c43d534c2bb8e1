// CapturedOutput: a descriptor of the standard streams pointed at a temporary file and back.
#include "tests/support/CapturedOutput.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nxTest {

namespace {

// One file per standard stream, so that standard output and standard error can be captured at once.
std::string FileNameFor(int descriptor) {
    return "captured_output_" + std::to_string(descriptor) + ".tmp";
}

} // namespace

CapturedOutput::CapturedOutput(std::FILE* stream)
    : Stream(stream), Descriptor(fileno(stream)), Name(FileNameFor(fileno(stream))) {
    std::fflush(Stream);
    File = std::fopen(Name.c_str(), "w+b");
    if (!File) {
        ADD_FAILURE() << "cannot create " << Name;
        return;
    }
    Saved = dup(Descriptor);
    if (Saved < 0 || dup2(fileno(File), Descriptor) < 0)
        ADD_FAILURE() << "cannot point descriptor " << Descriptor << " at " << Name;
}

CapturedOutput::~CapturedOutput() {
    Restore();
    if (File) {
        std::fclose(File);
        std::remove(Name.c_str());
    }
}

std::string CapturedOutput::Take() {
    Restore();
    std::string bytes;
    if (!File)
        return bytes;
    std::rewind(File);
    char chunk[65536];
    for (size_t count; (count = std::fread(chunk, 1, sizeof chunk, File)) > 0;)
        bytes.append(chunk, count);
    return bytes;
}

std::string CapturedOutput::Identity() const {
    struct stat status {};
    if (File)
        fstat(fileno(File), &status);
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

void CapturedOutput::Restore() {
    if (Saved < 0)
        return;
    std::fflush(Stream);
    dup2(Saved, Descriptor);
    close(Saved);
    Saved = -1;
}

} // namespace nxTest
