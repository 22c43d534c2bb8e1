// What Wine really does to a save under Linux conditions set up by wine-mounts.sh: a bind-mounted target,
// a full disk and a symbolic link.
#ifdef _WIN32

#include <cstdlib>

#include "tests/core/platform/replace/ReplaceTestSupport.h"
#include "tests/support/FileBytes.h"

using namespace nxCore::Platform;
using namespace nxTest;
using namespace SaveTest;

namespace {

// Runs real saves through Wine in folders that a script has prepared, and reads the files behind
// the mount and the link to see where the bytes went. SetUp takes the root of these folders from
// an environment variable, and each test then works below it.
class ReplaceFileContentUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        const char* root = std::getenv("NX_SAVE_WINE_MOUNTS");
        // A fatal failure in SetUp keeps the test body from running, so no test saves below an
        // empty root.
        ASSERT_NE(root, nullptr) << "runs from wine-mounts.sh, which sets up the mounts";
        // Wine normally maps drive Z: to the Linux root, so "/tmp/x" becomes "Z:/tmp/x".
        Root = fs::path("Z:" + std::string(root));
    }
    fs::path Root;
};

} // namespace

TEST_F(ReplaceFileContentUnderWine, ABindMountedTargetIsRewrittenInPlace) {
    // No fault is planned; the hook only records the calls for the check below.
    FaultHook hook;
    SaveResult result = Save(Root / "etc" / "hosts", "new bound\n");
    EXPECT_EQ(result.Status, SaveStatus::Ok) << Describe(result);
    // Read through the other name of the mounted file, which shows that the bytes reached the file
    // itself.
    EXPECT_EQ(ReadWholeFile(Root / "source"), "new bound\n");
    bool replaceRefused = false;
    for (const CallRecord& call : hook.Log)
        replaceRefused = replaceRefused || (call.Call == SaveCall::Replace && !call.Succeeded);
    EXPECT_TRUE(replaceRefused) << "expected ReplaceFileA to refuse the bind-mounted target";
    EXPECT_TRUE(LeftoversIn(Root / "etc").empty());
    EXPECT_TRUE(LeftoversIn(CopyFolder()).empty());
}

TEST_F(ReplaceFileContentUnderWine, AFullDiskFailsAndKeepsTheOldFile) {
    fs::path target = Root / "disk" / "hosts";
    std::string old = ReadWholeFile(target);
    // Checks the prepared disk first, since comparing the old bytes would prove little on an empty
    // file.
    ASSERT_EQ(old.size(), 20000u);
    SaveResult result = Save(target, MakeBytes(50000, 9));
    EXPECT_EQ(result.Status, SaveStatus::Failed);
    // The code ErrorsOf lists as `diskFull`.
    EXPECT_EQ(result.SystemError, 112) << Describe(result);
    EXPECT_TRUE(ReadWholeFile(target) == old);
    EXPECT_TRUE(LeftoversIn(Root / "disk").empty());
}

TEST_F(ReplaceFileContentUnderWine, ALinkedTargetIsReplacedWhereItLies) {
    EXPECT_EQ(Save(Root / "link" / "hosts", "new linked\n").Status, SaveStatus::Ok);
    // Reads the file in the real folder, so a save that only replaced the link would fail here.
    EXPECT_EQ(ReadWholeFile(Root / "real" / "hosts"), "new linked\n");
    EXPECT_TRUE(LeftoversIn(Root / "link").empty());
    EXPECT_TRUE(LeftoversIn(Root / "real").empty());
}

TEST_F(ReplaceFileContentUnderWine, ADanglingLinkFailsAndStaysALink) {
    SaveResult result = Save(Root / "link" / "dangling", "new\n");
    EXPECT_EQ(result.Status, SaveStatus::Failed);
    EXPECT_EQ(result.Stage, SaveStage::DanglingLink);
    EXPECT_TRUE(LeftoversIn(Root / "link").empty());
    EXPECT_TRUE(LeftoversIn(Root / "real").empty());
}

#endif
