// What saves killed earlier left: the names of our files, and TidyLeftovers, which removes a dead process's
// temporary and backup files and names its recovery copies, and never touches a live process's files.
#include <climits>

#include "core/platform/ReplaceFile.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/platform/detail/ReplaceFileSteps.h"
#include "tests/core/platform/replace/ReplaceTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"

using namespace nxCore::Platform;
using namespace nxTest;
using namespace SaveTest;

namespace {

const unsigned char Random[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// No process has this id (POSIX: above the largest pid there can be; Windows: far above the ids in use).
const detail::ProcessTag Ended = {0x7ffffff0, 1};

// Whether a path TidyLeftovers named is the file; the system may spell the folder differently.
bool Names(const std::string& found, const fs::path& file) {
    std::error_code error;
    return !found.empty() && fs::equivalent(found, file, error);
}

// How this system names a file of ours beside `target`, as the save makes it.
fs::path OwnFileBeside(const fs::path& target, const detail::ProcessTag& process, const char* suffix,
                       const uint64_t* digest = nullptr) {
#ifdef _WIN32
    return detail::OwnFileName(target.parent_path().string() + "\\", target.filename().string(), process,
                               suffix, Random, 259, digest);
#else
    return target.parent_path() /
           detail::OwnFileName(".", target.filename().string(), process, suffix, Random, NAME_MAX, digest);
#endif
}

// A recovery copy, whole or while it is written, where it goes when the folder takes none: in the folder of
// ours in the temporary folder (made as a save makes it), named after the target and its path.
fs::path OwnFileInTheTemporaryFolder(const fs::path& target, const detail::ProcessTag& process,
                                     const char* suffix = ".orig", const uint64_t* digest = nullptr) {
    detail::Target resolved;
    EXPECT_TRUE(
        detail::ResolveTarget(target.string().c_str(), resolved, detail::NewNameProbe::Skip).IsDone());
    EXPECT_TRUE(detail::OpenCopyFolder(resolved, detail::CopyFolderUse::Make));
    const std::string base = detail::OwnFileBase(resolved, detail::OwnFileFolder::Temporary);
#ifdef _WIN32
    return detail::OwnFileName(CopyFolder().string() + "\\", base, process, suffix, Random, 259, digest);
#else
    return CopyFolder() / detail::OwnFileName(".", base, process, suffix, Random, NAME_MAX, digest);
#endif
}

void Make(const fs::path& file) {
    WriteWholeFile(file, "left behind");
}

class ReplaceFileContentLeftovers : public SaveFolderTest {};

} // namespace

TEST(OwnFileName, IsRecognisedForItsBaseAndNothingElse) {
    const detail::ProcessTag process = {0x1a2b, 0x3c4d5e};
    const std::string base = "hosts";
    const uint64_t digest = 0xfedcba9876543210u;
    for (const char* lead : {".", "C:\\Windows\\System32\\drivers\\etc\\"}) {
        SCOPED_TRACE(lead);
        for (const char* suffix : {".tmp", ".orig", ".part", ".bak"}) {
            for (const uint64_t* record : {static_cast<const uint64_t*>(nullptr), &digest}) {
                const std::string name =
                    detail::OwnFileName(lead, base, process, suffix, Random, 255, record);
                EXPECT_EQ(name, std::string(lead) + "hosts.1a2b-3c4d5e.0123456789abcdef" +
                                    (record ? ".fedcba9876543210" : "") + suffix);
                detail::OwnFile found;
                const bool parsed = detail::ParseOwnFileName(name, lead, base, 255, found);
                // A temporary file carries no digest: the name of one that does is none of ours.
                if (record && std::string(suffix) == ".tmp") {
                    EXPECT_FALSE(parsed) << name;
                    continue;
                }
                ASSERT_TRUE(parsed) << name;
                EXPECT_EQ(found.Name, name);
                EXPECT_EQ(found.Suffix, suffix);
                EXPECT_EQ(found.Process.Id, process.Id);
                EXPECT_EQ(found.Process.Started, process.Started);
                EXPECT_EQ(found.HasDigest, record != nullptr);
                EXPECT_EQ(found.Digest, record ? digest : 0);
            }
        }
        const std::string others[] = {
            "hosts.1a2b-3c4d5e.0123456789abcdef.tmp2",                 // another suffix
            "hosts.1a2b-3c4d5e.0123456789ABCDEF.tmp",                  // upper-case hex
            "hosts.1a2b-3c4d5e.0123456789abcde.tmp",                   // 15 random digits
            "hosts.1a2b-3c4d5e.0123456789abcdef.fedcba987654321.orig", // a digest of 15 digits
            "hosts.1a2b.0123456789abcdef.tmp",                         // no start time
            "hosts.0-3c4d5e.0123456789abcdef.tmp",                     // no process has id 0
            "hosts.1a2b-3c4d5e-1.0123456789abcdef.tmp",                // a tag of three numbers
            "hosts.local.1a2b-3c4d5e.0123456789abcdef.tmp",            // the file hosts.local's
            "host.1a2b-3c4d5e.0123456789abcdef.tmp",                   // the file host's, not shortened
            ".1a2b-3c4d5e.0123456789abcdef.tmp",                       // no base
            "hosts.tmp",
            "hosts.lock",
        };
        for (const std::string& other : others) {
            detail::OwnFile found;
            EXPECT_FALSE(detail::ParseOwnFileName(lead + other, lead, base, 255, found)) << other;
        }
        detail::OwnFile found;
        EXPECT_FALSE(detail::ParseOwnFileName(
            std::string("X") + lead + "hosts.1a2b-3c4d5e.0123456789abcdef.tmp", lead, base, 255, found))
            << "another lead";
    }
    // A long base is shortened to fit the limit, and the shortened name is still recognised as its.
    const std::string longBase(300, 'h');
    for (const uint64_t* record : {static_cast<const uint64_t*>(nullptr), &digest}) {
        const std::string name = detail::OwnFileName(".", longBase, process, ".orig", Random, 255, record);
        EXPECT_EQ(name.size(), 255u);
        detail::OwnFile found;
        EXPECT_TRUE(detail::ParseOwnFileName(name, ".", longBase, 255, found));
        EXPECT_FALSE(detail::ParseOwnFileName(name, ".", longBase.substr(0, 100), 255, found));
    }
}

TEST(ContentDigest, DependsOnEveryByteAndTheSizeButNotOnHowTheBytesArrive) {
    const std::string bytes = MakeBytes(1000, 3);
    const auto digestOf = [](const std::string& text, size_t piece) {
        detail::ContentDigest digest;
        for (size_t at = 0; at < text.size(); at += piece)
            digest.Add(text.data() + at, std::min(piece, text.size() - at));
        return digest.Finish();
    };
    const uint64_t whole = digestOf(bytes, bytes.size());
    for (size_t piece : {1, 7, 31, 32, 33, 500})
        EXPECT_EQ(digestOf(bytes, piece), whole) << "in pieces of " << piece;
    std::string flipped = bytes;
    for (size_t at : {0, 31, 32, 999}) {
        flipped[at] ^= 1;
        EXPECT_NE(digestOf(flipped, flipped.size()), whole) << "byte " << at;
        flipped[at] ^= 1;
    }
    EXPECT_NE(digestOf(bytes + '\0', 1001), whole);
    EXPECT_NE(digestOf(std::string(32, '\0'), 32), digestOf(std::string(64, '\0'), 64));
}

TEST_F(ReplaceFileContentLeftovers, TemporaryFilesOfAnEndedProcessGoAndItsRecoveryCopyIsKeptAndNamed) {
    WriteWholeFile(Target, "current");
    const detail::ProcessTag self = detail::OwnProcess();
    const detail::ProcessTag reused = {self.Id,
                                       self.Started + 1}; // this id, but a process that started earlier
    // Copies that were never finished go too, beside the file and in the temporary folder: the file still
    // held what they were copies of.
    const fs::path removed[] = {OwnFileBeside(Target, Ended, ".tmp"), OwnFileBeside(Target, reused, ".tmp"),
                                OwnFileBeside(Target, Ended, ".part"),
                                OwnFileInTheTemporaryFolder(Target, Ended, ".part")};
    const fs::path copy = OwnFileBeside(Target, Ended, ".orig");
    const fs::path kept[] = {
        copy,
        OwnFileBeside(Target, self, ".tmp"), // this process's own: not ended
        Root / ".hosts.tmp",
        OwnFileBeside(Root / "other", Ended, ".tmp"),
    };
    for (const fs::path& file : removed)
        Make(file);
    for (const fs::path& file : kept)
        Make(file);

    const Leftovers dry = TidyLeftovers(Target.string().c_str(), Tidying::ListOnly);
    EXPECT_EQ(dry.Removed, 0);
    ASSERT_EQ(dry.Copies.size(), 1u);
    EXPECT_TRUE(Names(dry.Copies[0].Path, copy)) << dry.Copies[0].Path;
    for (const fs::path& file : removed)
        EXPECT_TRUE(fs::exists(file)) << "a dry run removed " << file.string();

    const Leftovers tidied = TidyLeftovers(Target.string().c_str(), Tidying::Remove);
    EXPECT_EQ(tidied.Removed, 4);
    ASSERT_EQ(tidied.Copies.size(), 1u);
    EXPECT_TRUE(Names(tidied.Copies[0].Path, copy)) << tidied.Copies[0].Path;
    EXPECT_FALSE(tidied.Copies[0].HoldsNewContent);
    EXPECT_EQ(tidied.Copies[0].File, FileBesideCopy::Unknown);
    for (const fs::path& file : removed)
        EXPECT_FALSE(fs::exists(file)) << file.string();
    for (const fs::path& file : kept)
        EXPECT_TRUE(fs::exists(file)) << file.string();
    EXPECT_EQ(ReadWholeFile(Target), "current");
}

// A copy of the earlier content, a recovery copy or a backup, beside the file or in the temporary folder,
// stays until the file holds exactly its bytes again, and says meanwhile what the file holds.
TEST_F(ReplaceFileContentLeftovers, ACopyStaysUntilTheFileHoldsExactlyItsBytes) {
    const std::string earlier = "127.0.0.1 localhost\r\n10.0.0.1 box\r\n";
    const std::string written = "127.0.0.1 localhost\r\n10.0.0.2 box\r\n";
    detail::ContentDigest digest;
    digest.Add(written.data(), written.size());
    const uint64_t writtenDigest = digest.Finish();
    struct Where {
        const char* Name;
        fs::path (*Place)(const fs::path& target, const char* suffix, uint64_t digest);
        const char* Suffix;
    };
    const Where places[] = {
        {"recovery copy beside the file",
         [](const fs::path& target, const char* suffix, uint64_t record) {
             return OwnFileBeside(target, Ended, suffix, &record);
         },
         ".orig"},
        {"recovery copy in the temporary folder",
         [](const fs::path& target, const char* suffix, uint64_t record) {
             return OwnFileInTheTemporaryFolder(target, Ended, suffix, &record);
         },
         ".orig"},
        {"backup",
         [](const fs::path& target, const char* suffix, uint64_t record) {
             return OwnFileBeside(target, Ended, suffix, &record);
         },
         ".bak"},
    };
    struct FileNow {
        const char* Name;
        const std::string* Content; // null: missing
        FileBesideCopy Expected;
    };
    const std::string torn = written.substr(0, 25);
    const FileNow states[] = {
        {"the file holds the new content", &written, FileBesideCopy::HoldsNewContent},
        {"the file is torn", &torn, FileBesideCopy::Unknown},
        {"the file is missing", nullptr, FileBesideCopy::Missing},
    };
    for (const Where& place : places) {
        for (const FileNow& state : states) {
            SCOPED_TRACE(std::string(place.Name) + ", " + state.Name);
            const fs::path copy = place.Place(Target, place.Suffix, writtenDigest);
            WriteWholeFile(copy, earlier);
            if (state.Content)
                WriteWholeFile(Target, *state.Content);
            else
                fs::remove(Target);
            for (Tidying tidying : {Tidying::ListOnly, Tidying::Remove}) {
                const Leftovers tidied = TidyLeftovers(Target.string().c_str(), tidying);
                EXPECT_EQ(tidied.Removed, 0);
                ASSERT_EQ(tidied.Copies.size(), 1u);
                EXPECT_TRUE(Names(tidied.Copies[0].Path, copy)) << tidied.Copies[0].Path;
                EXPECT_EQ(tidied.Copies[0].File, state.Expected);
                EXPECT_TRUE(ReadWholeFile(copy) == earlier);
            }
            // Once the file holds the copy's bytes, the copy is only a copy: a dry run keeps it quietly, a
            // run removes it.
            WriteWholeFile(Target, earlier);
            Leftovers tidied = TidyLeftovers(Target.string().c_str(), Tidying::ListOnly);
            EXPECT_TRUE(tidied.Copies.empty());
            EXPECT_TRUE(fs::exists(copy));
            tidied = TidyLeftovers(Target.string().c_str(), Tidying::Remove);
            EXPECT_TRUE(tidied.Copies.empty());
            EXPECT_EQ(tidied.Removed, 1);
            EXPECT_FALSE(fs::exists(copy));
        }
    }
}

// A replacement that stopped between its two moves leaves the old content in the backup and the new in the
// temporary file: both stay, the temporary file named as the new content. Without a backup beside it a
// temporary file of an ended process is only a leftover to remove.
TEST_F(ReplaceFileContentLeftovers, ATemporaryFileLeftWithABackupIsKeptAsTheNewContent) {
    WriteWholeFile(Target, "another writer's");
    const fs::path backup = OwnFileBeside(Target, Ended, ".bak");
    const fs::path temp = OwnFileBeside(Target, Ended, ".tmp");
    WriteWholeFile(backup, "earlier");
    WriteWholeFile(temp, "new");
    const Leftovers tidied = TidyLeftovers(Target.string().c_str(), Tidying::Remove);
    EXPECT_EQ(tidied.Removed, 0);
    ASSERT_EQ(tidied.Copies.size(), 2u);
    for (const KeptCopy& copy : tidied.Copies) {
        const bool isTemp = Names(copy.Path, temp);
        EXPECT_TRUE(isTemp || Names(copy.Path, backup)) << copy.Path;
        EXPECT_EQ(copy.HoldsNewContent, isTemp) << copy.Path;
    }
    fs::remove(backup);
    EXPECT_TRUE(TidyLeftovers(Target.string().c_str(), Tidying::Remove).Copies.empty());
    EXPECT_FALSE(fs::exists(temp));
}

// The temporary folder holds the copies of files of one name in many folders: each belongs to its own file,
// which alone names it, and a file of the same name that holds its bytes does not remove it.
TEST_F(ReplaceFileContentLeftovers, ACopyInTheTemporaryFolderBelongsToItsOwnFileAlone) {
    TempFolder elsewhere;
    const fs::path other = elsewhere.Path("hosts");
    WriteWholeFile(other, "torn");
    const fs::path copy = OwnFileInTheTemporaryFolder(other, Ended);
    WriteWholeFile(copy, "earlier");
    WriteWholeFile(Target, "earlier");
    const Leftovers mine = TidyLeftovers(Target.string().c_str(), Tidying::Remove);
    EXPECT_TRUE(mine.Copies.empty()) << "named another file's copy: " << mine.Copies.front().Path;
    EXPECT_EQ(mine.Removed, 0);
    EXPECT_TRUE(fs::exists(copy));
    const Leftovers theirs = TidyLeftovers(other.string().c_str(), Tidying::Remove);
    ASSERT_EQ(theirs.Copies.size(), 1u);
    EXPECT_TRUE(Names(theirs.Copies[0].Path, copy)) << theirs.Copies[0].Path;
    fs::remove(copy);
}

// Another save's replacement empties the name for an instant: a file that is back at the next look is
// not said to be missing.
TEST_F(ReplaceFileContentLeftovers, AFileMissingOnlyForAnInstantIsNotSaidToBeMissing) {
    const fs::path backup = OwnFileBeside(Target, Ended, ".bak");
    Make(backup);
    static fs::path* comingBack;
    comingBack = &Target;
    FaultHook hook;
    // After the first look at the target, as the backup's maker is looked up.
    hook.OnCall = [](FaultHook&, int, const SaveCallInfo& call) {
        if (call.Call == SaveCall::ProcessState && !fs::exists(*comingBack))
            WriteWholeFile(*comingBack, "current");
    };
    const Leftovers tidied = TidyLeftovers(Target.string().c_str(), Tidying::Remove);
    ASSERT_EQ(tidied.Copies.size(), 1u);
    EXPECT_EQ(tidied.Copies[0].File, FileBesideCopy::Unknown);
    EXPECT_TRUE(fs::exists(backup));
    EXPECT_EQ(ReadWholeFile(Target), "current");
}

TEST_F(ReplaceFileContentLeftovers, AFailingCallOnlyMakesItFindLess) {
    WriteWholeFile(Target, "current");
    const fs::path temp = OwnFileBeside(Target, Ended, ".tmp");
    const fs::path copy = OwnFileBeside(Target, Ended, ".orig");
    const fs::path own = OwnFileBeside(Target, detail::OwnProcess(), ".tmp");
    std::vector<CallRecord> calls;
    {
        Make(temp);
        Make(copy);
        Make(own);
        FaultHook hook;
        TidyLeftovers(Target.string().c_str(), Tidying::Remove);
        calls = hook.Counted;
    }
    ASSERT_FALSE(calls.empty());
    for (size_t at = 1; at <= calls.size(); ++at) {
        for (FaultHook::Mode mode : {FaultHook::Mode::Fail, FaultHook::Mode::Persistent}) {
            SCOPED_TRACE("call " + std::to_string(at) + " " + calls[at - 1].Function +
                         (mode == FaultHook::Mode::Fail ? " fails once" : " fails from then on"));
            Make(temp);
            Make(copy);
            Make(own);
            FaultHook hook;
            hook.Kind = mode;
            hook.At = static_cast<int>(at);
            hook.Error = ErrorsOf(calls[at - 1].Call).front();
            const Leftovers tidied = TidyLeftovers(Target.string().c_str(), Tidying::Remove);
            EXPECT_EQ(tidied.Removed, fs::exists(temp) ? 0 : 1);
            EXPECT_TRUE(fs::exists(copy)) << "a recovery copy was removed";
            EXPECT_TRUE(fs::exists(own)) << "a live process's file was removed";
            EXPECT_TRUE(tidied.Copies.empty() || Names(tidied.Copies[0].Path, copy));
            EXPECT_EQ(ReadWholeFile(Target), "current");
        }
    }
    fs::remove(own);
}

#ifndef _WIN32

// Another process that is still running: its files stay, whatever it left.
TEST_F(ReplaceFileContentLeftovers, AProcessThatStillRunsKeepsItsFiles) {
    WriteWholeFile(Target, "current");
    int toParent[2], fromParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(fromParent), 0);
    pid_t child = fork();
    if (child == 0) {
        const detail::ProcessTag own = detail::OwnProcess();
        (void)!write(toParent[1], &own, sizeof own);
        char done = 0;
        (void)!read(fromParent[0], &done, 1);
        std::_Exit(0);
    }
    detail::ProcessTag running;
    ASSERT_EQ(read(toParent[0], &running, sizeof running), static_cast<ssize_t>(sizeof running));
    EXPECT_EQ(running.Id, static_cast<uint64_t>(child));
    EXPECT_NE(running.Started, 0u) << "no start time from /proc";
    const fs::path temp = OwnFileBeside(Target, running, ".tmp");
    const fs::path copy = OwnFileBeside(Target, running, ".orig");
    Make(temp);
    Make(copy);
    Leftovers tidied = TidyLeftovers(Target.string().c_str(), Tidying::Remove);
    EXPECT_EQ(tidied.Removed, 0);
    EXPECT_TRUE(tidied.Copies.empty()) << "a running save's recovery copy was named";
    EXPECT_TRUE(fs::exists(temp));

    (void)!write(fromParent[1], "d", 1);
    int status = 0;
    waitpid(child, &status, 0);
    tidied = TidyLeftovers(Target.string().c_str(), Tidying::Remove);
    EXPECT_EQ(tidied.Removed, 1);
    ASSERT_EQ(tidied.Copies.size(), 1u);
    EXPECT_TRUE(Names(tidied.Copies[0].Path, copy)) << tidied.Copies[0].Path;
    EXPECT_FALSE(fs::exists(temp));
    for (int end : {toParent[0], toParent[1], fromParent[0], fromParent[1]})
        close(end);
}

#endif

#ifndef _WIN32

// The name of a file of ours in the folder of ours in the temporary folder, without the folder.
std::string CopyFileName(const fs::path& target, const detail::ProcessTag& process, const char* suffix) {
    detail::Target resolved;
    EXPECT_TRUE(
        detail::ResolveTarget(target.string().c_str(), resolved, detail::NewNameProbe::Skip).IsDone());
    const std::string base = detail::OwnFileBase(resolved, detail::OwnFileFolder::Temporary);
    return detail::OwnFileName(".", base, process, suffix, Random, NAME_MAX);
}

// Anyone may put something with the name of the folder of ours in the temporary folder before a save makes
// it: a link to a folder of theirs, a file, a folder others may write, a folder of another user. None is
// used: a rewrite whose folder takes no recovery copy goes on without one (the old bytes in memory still
// cover every failure it reports, as where no copy can be made at all), writes nothing there, and a later
// run neither names nor removes what is in it. What a save makes itself is a folder only this user may use.
TEST_F(ReplaceFileContentLeftovers, OnlyAFolderForCopiesOfThisUsersOwnIsUsed) {
    const fs::path folder = CopyFolder();
    const fs::path elsewhere = RecoveryFolder() / "elsewhere";
    struct Planted {
        const char* Name;
        void (*Plant)(const fs::path& folder, const fs::path& elsewhere);
        bool Used;
        bool RootOnly;
    };
    const Planted rows[] = {
        {"nothing there yet", [](const fs::path&, const fs::path&) {}, true, false},
        {"a link to a folder",
         [](const fs::path& at, const fs::path& other) {
             fs::create_directory(other);
             fs::permissions(other, fs::perms::owner_all);
             fs::create_directory_symlink(other, at);
         },
         false, false},
        {"a file", [](const fs::path& at, const fs::path&) { WriteWholeFile(at, ""); }, false, false},
        {"a folder others may write",
         [](const fs::path& at, const fs::path&) {
             fs::create_directory(at);
             fs::permissions(at, fs::perms::all);
         },
         false, false},
        {"a folder of another user",
         [](const fs::path& at, const fs::path&) {
             fs::create_directory(at);
             fs::permissions(at, fs::perms::owner_all);
             ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
         },
         false, true},
    };
    for (const Planted& row : rows) {
        if (row.RootOnly && geteuid() != 0)
            continue;
        SCOPED_TRACE(row.Name);
        fs::remove_all(folder);
        fs::remove_all(elsewhere);
        row.Plant(folder, elsewhere);
        WriteWholeFile(Target, "old content");
        // A copy that a save of ours could have left there, if the folder were ours.
        const fs::path inside = fs::is_directory(folder) ? folder : elsewhere;
        const fs::path planted = inside / CopyFileName(Target, Ended, ".orig");
        if (fs::is_directory(inside))
            WriteWholeFile(planted, "10.6.6.6 bank.example\n");

        bool madeCopy = false;
        {
            FaultHook hook;
            hook.DenyTemp = true;
            // The target's folder takes no recovery copy either.
            hook.OnCall = [](FaultHook& self, int number, const SaveCallInfo& call) {
                const std::string path = call.Path;
                if (call.Call == SaveCall::Open && path.find(".part") != std::string::npos &&
                    path.find('/') == std::string::npos) {
                    self.Kind = FaultHook::Mode::Fail;
                    self.At = number;
                    self.Error = AccessDenied();
                }
            };
            EXPECT_EQ(Save(Target, "new content").Status, SaveStatus::Ok);
            for (const CallRecord& call : hook.Log) {
                const bool there = call.Path.rfind(folder.string() + "/", 0) == 0;
                madeCopy = madeCopy || (call.Call == SaveCall::Open && there && IsRecoveryCopy(call.Path));
                EXPECT_FALSE(!row.Used && there) << call.Function << " " << call.Path;
            }
        }
        EXPECT_EQ(madeCopy, row.Used);
        EXPECT_EQ(ReadWholeFile(Target), "new content");
        if (row.Used) {
            struct stat status = {};
            ASSERT_EQ(lstat(folder.c_str(), &status), 0);
            EXPECT_TRUE(S_ISDIR(status.st_mode));
            EXPECT_EQ(status.st_mode & 07777, 0700u);
        }

        const Leftovers tidied = TidyLeftovers(Target.string().c_str(), Tidying::Remove);
        // The planted copy claims an earlier content: a run that looked in the folder would name it.
        EXPECT_TRUE(tidied.Copies.empty()) << tidied.Copies.front().Path;
        EXPECT_EQ(tidied.Removed, 0);
        if (fs::is_directory(inside)) {
            EXPECT_TRUE(fs::exists(planted));
        }
        EXPECT_EQ(fs::is_symlink(folder), std::string(row.Name) == "a link to a folder");
    }
    fs::remove_all(folder);
    fs::remove_all(elsewhere);
}

// Anyone may put a file in the temporary folder: one with our pattern that another user owns, that others
// may write, or that is a link, would name someone else's content as the file's earlier one, and removing
// it would delete what is theirs. Only this user's own regular files there count.
TEST_F(ReplaceFileContentLeftovers, FilesOthersPutInTheTemporaryFolderAreNeitherNamedNorRemoved) {
    WriteWholeFile(Target, "current");
    const fs::path othersCopy = OwnFileInTheTemporaryFolder(Target, Ended, ".orig");
    const fs::path othersPart = OwnFileInTheTemporaryFolder(Target, {Ended.Id + 1, 1}, ".part");
    const fs::path writableCopy = OwnFileInTheTemporaryFolder(Target, {Ended.Id + 2, 1}, ".orig");
    const fs::path linkedCopy = OwnFileInTheTemporaryFolder(Target, {Ended.Id + 3, 1}, ".orig");
    Make(othersCopy);
    Make(othersPart);
    Make(writableCopy);
    fs::create_symlink(Target, linkedCopy);
    fs::permissions(writableCopy, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(othersCopy.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(othersPart.c_str(), 65534, 65534), 0);
    }
    const Leftovers tidied = TidyLeftovers(Target.string().c_str(), Tidying::Remove);
    for (const KeptCopy& copy : tidied.Copies)
        EXPECT_TRUE(root ? false : Names(copy.Path, othersCopy)) << "named " << copy.Path;
    EXPECT_EQ(tidied.Removed, root ? 0 : 1);
    EXPECT_TRUE(fs::exists(othersCopy));
    EXPECT_EQ(fs::exists(othersPart), root);
    EXPECT_TRUE(fs::exists(writableCopy));
    EXPECT_TRUE(fs::is_symlink(linkedCopy));
    EXPECT_EQ(ReadWholeFile(Target), "current");
    for (const fs::path& file : {othersCopy, othersPart, writableCopy, linkedCopy})
        fs::remove(file);
}

#endif
