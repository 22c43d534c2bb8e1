// Saves against real Linux conditions: a full disk, bind mounts, read-only files, folders and mounts,
// an immutable file, kept ownership. Needs root; the program moves into a mount namespace of its own.
#ifdef __linux__

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "tests/core/platform/replace/ReplaceTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"

using namespace nxCore::Platform;
using namespace nxTest;
using namespace SaveTest;

namespace {

// Uid and gid of a plain user. Target files are given to it and AsNobody takes it on, so the child
// can own a file without holding any of root's powers.
const unsigned Nobody = 65534;

// The mount namespace is made once for the whole suite, while mounts belong to one test: what goes
// through Mount is noted in Mounts and taken off again in TearDown.
class ReplaceFileContentOnLinux : public ::testing::Test {
protected:
    // Only records the outcome; SetUp asserts on it, so every test names the reason instead of
    // mounting in the system's own namespace. Marking the tree private matters as much as unshare:
    // a new namespace inherits shared mounts, and mounts made under those would still spread to
    // the outside.
    static void SetUpTestSuite() {
        if (geteuid() != 0)
            return;
        // Mounts made by these tests stay inside this process and vanish with it.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            NamespaceError = std::strerror(errno);
        else
            InNamespace = true;
    }

    void SetUp() override {
        ASSERT_EQ(geteuid(), 0u) << "needs root for mount namespaces, mounts and other owners";
        ASSERT_TRUE(InNamespace) << "no mount namespace: " << NamespaceError;
    }

    // Goes backwards, as a later mount may lie on top of or inside an earlier one. MNT_DETACH
    // takes a mount off even while something still uses it. The members, Temp among them, are
    // destroyed only after this has run.
    void TearDown() override {
        for (auto mount = Mounts.rbegin(); mount != Mounts.rend(); ++mount)
            umount2(mount->c_str(), MNT_DETACH);
    }

    void Mount(const char* source, const fs::path& target, const char* type, unsigned long flags,
               const char* options = nullptr) {
        ASSERT_EQ(mount(source, target.c_str(), type, flags, options), 0)
            << target << ": " << std::strerror(errno);
        // Reached only when the mount succeeded, so a failed one leaves nothing for TearDown to
        // undo.
        Mounts.push_back(target);
    }
    // 64k is 65536 bytes, or 16 pages of 4096. A file of 20000 bytes takes 5 of them and leaves
    // 11, room for 45056 bytes more.
    void MountTmpfs64k(const fs::path& at) {
        fs::create_directories(at);
        Mount("tmpfs", at, "tmpfs", 0, "size=64k");
    }
    // Source may be a file or a folder, but the target must already exist and be of the same kind.
    void Bind(const fs::path& source, const fs::path& target) {
        Mount(source.c_str(), target, nullptr, MS_BIND);
    }

    static inline bool InNamespace = false;
    static inline const char* NamespaceError = "";
    TempFolder Temp;
    // Computed from Temp, so it must stay declared after it: members are initialised in the order
    // of declaration.
    fs::path Folder = RootOf(Temp);
    std::vector<fs::path> Mounts;
};

// Runs `save` as uid and gid 65534 in a child; its status: 0 Ok, 1 Failed, 2 Damaged, 3 no identity.
int AsNobody(const std::function<SaveResult()>& save) {
    pid_t child = fork();
    if (child == 0) {
        // The groups go first and the user id last: once the uid is no longer root's, the process
        // has no right to change its groups.
        if (setgroups(0, nullptr) != 0 || setresgid(Nobody, Nobody, Nobody) != 0 ||
            setresuid(Nobody, Nobody, Nobody) != 0)
            std::_Exit(3);
        // _Exit runs no destructors and no exit handlers, so the child's copies of the test's
        // objects cannot clean up what the parent still uses. The status travels back as the exit
        // code.
        std::_Exit(static_cast<int>(save().Status));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit code; -1 matches none of the codes it could have
    // returned.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The names in a folder but the writers' lock file, which stays once made, whatever the save did.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != ".hosts.lock")
            names.push_back(entry.path().filename().string());
    // A directory iterator gives the names in no fixed order, so they are sorted before being
    // compared with a list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(ReplaceFileContentOnLinux, AFullDiskFailsTheTemporaryFileAndKeepsTheOldOne) {
    fs::path disk = Folder / "disk";
    MountTmpfs64k(disk);
    fs::path target = disk / "hosts";
    std::string old = MakeBytes(20000, 3);
    WriteWholeFile(target, old);
    // The old file's 20000 bytes stay on the disk while the new ones are written beside them:
    // 50000 bytes need 13 pages and only 11 are free. The new content alone would have fitted.
    SaveResult result = Save(target, MakeBytes(50000, 4));
    EXPECT_EQ(result.Status, SaveStatus::Failed);
    EXPECT_EQ(result.SystemError, ENOSPC);
    EXPECT_TRUE(ReadWholeFile(target) == old);
    EXPECT_EQ(Names(disk), std::vector<std::string>{"hosts"});
}

// The target is a mount point, which Linux lets no rename replace, so the bytes must go into the
// file on the small disk. Its 65536 bytes cannot hold 70000, even counting the room the old
// content takes.
TEST_F(ReplaceFileContentOnLinux, AFullDiskUnderABindMountFailsTheReservationBeforeAnyOldByteIsTouched) {
    fs::path disk = Folder / "disk", etc = Folder / "etc";
    MountTmpfs64k(disk);
    fs::create_directory(etc);
    std::string old = MakeBytes(20000, 5);
    WriteWholeFile(disk / "hosts", old);
    // An empty file that serves only as the mount point; once bound, the path shows the file on
    // the small disk.
    WriteWholeFile(etc / "hosts", "");
    Bind(disk / "hosts", etc / "hosts");
    // No fault is set here: the hook only logs the calls, so that the loop below can look for
    // writes to the target.
    FaultHook hook;
    SaveResult result = Save(etc / "hosts", MakeBytes(70000, 6));
    EXPECT_EQ(result.Status, SaveStatus::Failed);
    EXPECT_EQ(result.SystemError, ENOSPC) << Describe(result);
    for (const CallRecord& call : hook.Log)
        EXPECT_FALSE(call.Call == SaveCall::Write && call.Path == "hosts") << "wrote over the old bytes";
    EXPECT_TRUE(ReadWholeFile(disk / "hosts") == old);
    EXPECT_EQ(Names(disk), std::vector<std::string>{"hosts"});
    EXPECT_EQ(Names(etc), std::vector<std::string>{"hosts"});
    EXPECT_TRUE(LeftoversIn(CopyFolder()).empty());
}

TEST_F(ReplaceFileContentOnLinux, ABindMountedFileIsRewrittenInPlaceUnderEveryFault) {
    fs::path source = Folder / "source", etc = Folder / "etc";
    fs::create_directory(etc);
    WriteWholeFile(source, "old");
    WriteWholeFile(etc / "hosts", "");
    Bind(source, etc / "hosts");
    EXPECT_EQ(Save(etc / "hosts", "new").Status, SaveStatus::Ok);
    // Read through the source path, which is the same file only if the save wrote into it and did
    // not put another in its place.
    EXPECT_EQ(ReadWholeFile(source), "new");
    // The in-place flag stays false: the mount point itself rules out the rename, so the faults
    // meet the fallback as a real system brings it about.
    for (const Fixture& fixture : Fixtures())
        for (bool expecting : {false, true})
            FaultAtEveryCall(etc / "hosts", fixture, {false, expecting});
}

TEST_F(ReplaceFileContentOnLinux, AReadOnlyFileIsRefusedAsRootAndAsItsOwner) {
    fs::path target = Folder / "hosts";
    // Anyone may create files here, so the refusal has to come from the mode of the file and not
    // from the folder.
    fs::permissions(Folder, fs::perms::all);
    WriteWholeFile(target, "old");
    ASSERT_EQ(chown(target.c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    // Mode bits do not stop root from writing, so this holds only if the save itself respects a
    // file without write permission.
    EXPECT_EQ(Save(target, "new").Status, SaveStatus::Failed);
    EXPECT_EQ(AsNobody([&] { return Save(target, "new"); }), 1);
    EXPECT_EQ(ReadWholeFile(target), "old");
    EXPECT_EQ(Take(target).Mode, 0444u);
    EXPECT_EQ(Names(Folder), std::vector<std::string>{"hosts"});
}

TEST_F(ReplaceFileContentOnLinux, AFolderWeMayNotWriteIsRewrittenInPlaceKeepingOwnerAndMode) {
    fs::path target = Folder / "hosts";
    // With 0755 other users may enter and read the folder but create nothing in it, while the
    // target below is writable for its owner. That leaves rewriting in place as the only way.
    ASSERT_EQ(chmod(Folder.c_str(), 0755), 0);
    WriteWholeFile(target, "old content");
    ASSERT_EQ(chown(target.c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    EXPECT_EQ(AsNobody([&] { return Save(target, "new"); }), 0);
    Snapshot after = Take(target);
    EXPECT_EQ(after.Content, "new");
    EXPECT_EQ(after.Owner, Nobody);
    EXPECT_EQ(after.Mode, 0644u);
    EXPECT_EQ(Names(Folder), std::vector<std::string>{"hosts"});
    EXPECT_TRUE(LeftoversIn(CopyFolder()).empty());
}

TEST_F(ReplaceFileContentOnLinux, AReadOnlyMountFails) {
    fs::path folder = Folder / "ro";
    fs::create_directory(folder);
    WriteWholeFile(folder / "hosts", "old");
    // Binding the folder onto itself makes it a mount of its own, which can then be made read-only
    // without touching the rest of the file system. The file is written before that, while it
    // still can be.
    Bind(folder, folder);
    // A bind ignores the read-only flag when first made, hence this second step. It changes the
    // existing mount, so Mounts holds the folder twice; the second umount2 finds nothing and its
    // result is not looked at.
    Mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY);
    SaveResult result = Save(folder / "hosts", "new");
    EXPECT_EQ(result.Status, SaveStatus::Failed);
    EXPECT_EQ(result.SystemError, EROFS);
    EXPECT_EQ(ReadWholeFile(folder / "hosts"), "old");
}

TEST_F(ReplaceFileContentOnLinux, AnImmutableFileFails) {
    fs::path target = Folder / "hosts";
    WriteWholeFile(target, "old");
    std::string set = "chattr +i '" + target.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(set.c_str()), 0) << "the test folder's file system has no immutable flag";
    SaveResult result = Save(target, "new");
    // The flag comes off before anything is checked, because an immutable file cannot be deleted
    // and would outlive the test in its folder.
    std::string unset = "chattr -i '" + target.string() + "'";
    EXPECT_EQ(std::system(unset.c_str()), 0);
    EXPECT_EQ(result.Status, SaveStatus::Failed);
    EXPECT_EQ(ReadWholeFile(target), "old");
    EXPECT_EQ(Names(Folder), std::vector<std::string>{"hosts"});
}

// An immutable folder takes no new file (EPERM, not EACCES), but the file in it may still be written.
TEST_F(ReplaceFileContentOnLinux, AFileInAnImmutableFolderIsRewrittenInPlace) {
    fs::path folder = Folder / "immutable", target = folder / "hosts";
    fs::create_directory(folder);
    WriteWholeFile(target, "old content");
    // Compared again after the save: the same inode shows that the file was written into and not
    // exchanged.
    const uint64_t inode = Take(target).Inode;
    std::string set = "chattr +i '" + folder.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(set.c_str()), 0) << "the test folder's file system has no immutable flag";
    SaveResult result = Save(target, "new");
    std::string unset = "chattr -i '" + folder.string() + "'";
    EXPECT_EQ(std::system(unset.c_str()), 0);
    EXPECT_EQ(result.Status, SaveStatus::Ok) << Describe(result);
    EXPECT_EQ(ReadWholeFile(target), "new");
    EXPECT_EQ(Take(target).Inode, inode);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"hosts"});
    EXPECT_TRUE(LeftoversIn(CopyFolder()).empty());
}

TEST_F(ReplaceFileContentOnLinux, OwnerModeAndAttributesSurviveTheRename) {
    fs::path target = Folder / "hosts";
    WriteWholeFile(target, "old");
    ASSERT_EQ(chown(target.c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(setxattr(target.c_str(), "user.t", "1", 1, 0), 0)
        << "the test folder's file system keeps no user attributes: " << std::strerror(errno);
    // Listed, and so copied, only for root.
    ASSERT_EQ(setxattr(target.c_str(), "trusted.t", "2", 1, 0), 0)
        << "the test folder's file system keeps no trusted attributes: " << std::strerror(errno);
    Snapshot before = Take(target);
    EXPECT_EQ(Save(target, "new").Status, SaveStatus::Ok);
    Snapshot after = Take(target);
    EXPECT_EQ(after.Content, "new");
    // A new inode means a new file, so owner, mode and attributes below can only match because the
    // save carried them over.
    EXPECT_NE(after.Inode, before.Inode) << "expected the rename path";
    EXPECT_EQ(after.Owner, Nobody);
    EXPECT_EQ(after.Group, Nobody);
    EXPECT_EQ(after.Mode, 0640u);
    EXPECT_EQ(after.Attributes, before.Attributes);
    // Guards the comparison above, which would also hold if both snapshots had listed no
    // attributes at all.
    EXPECT_EQ(after.Attributes.size(), 2u);
}

// Root without the right to change the mode of another user's file (a service whose powers are cut down to
// changing owners and reading everything): the new file cannot take the target's mode once it has the
// target's owner, so the save rewrites the file in place, keeping both, instead of failing.
TEST_F(ReplaceFileContentOnLinux, WithoutTheRightToChangeAnotherUsersModeTheFileIsRewrittenInPlace) {
    WriteWholeFile(Folder / "hosts", "old");
    ASSERT_EQ(chown((Folder / "hosts").c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chmod((Folder / "hosts").c_str(), 0640), 0);
    // A capability dropped from the permitted set cannot be taken back, so it is given up in a
    // child and the test process keeps its powers for the tests that follow.
    const pid_t child = fork();
    if (child == 0) {
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the interface passes the sets as two structs of 32 bits each. CAP_FOWNER is
        // number 3, so its mask is 8 in the first one.
        __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capget, &header, data) != 0)
            std::_Exit(3);
        // Both sets must lose the bit: the kernel refuses an effective capability that is not
        // permitted.
        for (__user_cap_data_struct& set : data) {
            set.effective &= ~(1u << CAP_FOWNER);
            set.permitted &= ~(1u << CAP_FOWNER);
        }
        if (syscall(SYS_capset, &header, data) != 0)
            std::_Exit(3);
        std::_Exit(static_cast<int>(Save(Folder / "hosts", "new").Status));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit code has a meaning only after a normal exit, so a child killed by a signal stops
    // the test here.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(SaveStatus::Ok));
    EXPECT_EQ(ReadWholeFile(Folder / "hosts"), "new");
    struct stat after {};
    stat((Folder / "hosts").c_str(), &after);
    EXPECT_EQ(after.st_uid, Nobody);
    // The mask drops the file type, which st_mode holds next to the permission bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_TRUE(LeftoversIn(Folder).empty());
}

#endif
