// TempFolder: a fresh folder of the test's own under the system's temporary folder, removed on destruction.
#pragma once

#include <filesystem>
#include <string>

namespace nxTest {

/// Made under the temporary folder the program started with (a test that points TMP or TMPDIR elsewhere
/// does not move later folders), named after the running test plus a random suffix, so that another build
/// running the same test at the same time never gets the same folder: an existing folder is never
/// reused. Removed with everything in it on destruction. Works natively and under Wine.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    /// Path of an entry of the folder as 8-bit text; the empty name gives the folder itself with a
    /// separator at the end.
    std::string Path(const std::string& name) const;

private:
    std::filesystem::path Root;
};

} // namespace nxTest
