// Another writer for the races under Wine, a Windows program bound by share modes as installers are: appends
// a line to a file a given time after a given change in its folder (ReadDirectoryChangesW).
//
//   OtherWriter <folder> <file> <event>:<name pattern>[:<nth>] <delay in microseconds> <text>
//
// <event> is create, delete, modify, moved-from or moved-to, of a name in <folder> that matches the pattern
// (the nth such change, by default the first). Prints "ready" once it watches; then, the delay after that
// change, appends <text> and CR LF to <file> (open for appending, write, close), retrying for 10 s while
// the file is in use. A name "ended" made in the folder means the program ran to its end without the
// change. Prints what it did and exits 0 when it appended, 1 when it gave up, 3 when the change never came
// (or a minute passed).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <shlwapi.h>
#include <string>

namespace {

constexpr DWORD GiveUpMilliseconds = 10000;
constexpr DWORD WaitMilliseconds = 60000;
constexpr int Missed = 3;

struct Moment {
    DWORD Action = 0;
    std::string Pattern;
    int Nth = 1;
};

bool ParseMoment(const char* text, Moment& moment) {
    static const struct {
        const char* Name;
        DWORD Action;
    } actions[] = {{"create", FILE_ACTION_ADDED},
                   {"delete", FILE_ACTION_REMOVED},
                   {"modify", FILE_ACTION_MODIFIED},
                   {"moved-from", FILE_ACTION_RENAMED_OLD_NAME},
                   {"moved-to", FILE_ACTION_RENAMED_NEW_NAME}};
    const std::string written = text;
    const size_t colon = written.find(':');
    if (colon == std::string::npos)
        return false;
    for (const auto& action : actions)
        if (written.compare(0, colon, action.Name) == 0)
            moment.Action = action.Action;
    moment.Pattern = written.substr(colon + 1);
    const size_t second = moment.Pattern.find(':');
    if (second != std::string::npos) {
        moment.Nth = std::atoi(moment.Pattern.c_str() + second + 1);
        moment.Pattern.resize(second);
    }
    return moment.Action != 0 && moment.Nth > 0;
}

// The folder's changes, read one batch at a time; the first read is asked for before Open returns, so
// no change after it is missed.
class FolderChanges {
public:
    bool Open(const char* folder) {
        Folder =
            CreateFileA(folder, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        Pending.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        return Folder != INVALID_HANDLE_VALUE && Pending.hEvent && Ask();
    }

    enum class Outcome { Seen, TimedOut, Failed };

    // Calls seen(action, name) for each change until it returns true, a read fails or WaitMilliseconds
    // pass.
    template <typename Seen> Outcome Await(Seen seen) {
        const DWORD start = GetTickCount();
        for (;;) {
            const DWORD waited = GetTickCount() - start;
            if (waited >= WaitMilliseconds ||
                WaitForSingleObject(Pending.hEvent, WaitMilliseconds - waited) == WAIT_TIMEOUT)
                return Outcome::TimedOut;
            DWORD size = 0;
            if (!GetOverlappedResult(Folder, &Pending, &size, FALSE))
                return Outcome::Failed;
            for (DWORD offset = 0; size > 0;) {
                const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(Buffer + offset);
                if (seen(change->Action, NameOf(*change)))
                    return Outcome::Seen;
                if (change->NextEntryOffset == 0)
                    break;
                offset += change->NextEntryOffset;
            }
            if (!Ask())
                return Outcome::Failed;
        }
    }

private:
    bool Ask() {
        ResetEvent(Pending.hEvent);
        const DWORD filter =
            FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
        return ReadDirectoryChangesW(Folder, Buffer, sizeof Buffer, FALSE, filter, nullptr, &Pending,
                                     nullptr) ||
               GetLastError() == ERROR_IO_PENDING;
    }

    static std::string NameOf(const FILE_NOTIFY_INFORMATION& change) {
        char name[MAX_PATH] = {};
        WideCharToMultiByte(CP_ACP, 0, change.FileName,
                            static_cast<int>(change.FileNameLength / sizeof(WCHAR)), name, sizeof name - 1,
                            nullptr, nullptr);
        return name;
    }

    HANDLE Folder = INVALID_HANDLE_VALUE;
    OVERLAPPED Pending = {};
    alignas(DWORD) char Buffer[64 * 1024];
};

void SpinFor(long long microseconds) {
    LARGE_INTEGER frequency, now, start;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    do
        QueryPerformanceCounter(&now);
    while ((now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart < microseconds);
}

// A file in use refuses the open (32, or 5 while it is being replaced, or 2 in the moment between
// ReplaceFileA's two moves) or the write (33, a locked range).
bool InUse(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED || error == ERROR_FILE_NOT_FOUND;
}

bool AppendOnce(const char* path, const std::string& text, DWORD& error) {
    const HANDLE file =
        CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    DWORD written = 0;
    const bool whole = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                       written == text.size();
    error = whole ? 0 : GetLastError();
    CloseHandle(file);
    return whole;
}

// The number of tries it took, or 0 when the file was still in use after GiveUpMilliseconds, or refused
// the line for another reason.
int Append(const char* path, const std::string& text) {
    const DWORD start = GetTickCount();
    for (int tries = 1;; ++tries) {
        DWORD error = 0;
        if (AppendOnce(path, text, error))
            return tries;
        if (!InUse(error) || GetTickCount() - start > GiveUpMilliseconds) {
            std::printf("gave up after %d tries: error %lu\n", tries, error);
            return 0;
        }
        Sleep(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    Moment moment;
    if (argc != 6 || !ParseMoment(argv[3], moment)) {
        std::fprintf(stderr,
                     "usage: OtherWriter <folder> <file> <event>:<name pattern>[:<nth>] <delay> <text>\n");
        return 2;
    }
    const std::string line = std::string(argv[5]) + "\r\n";
    FolderChanges changes;
    if (!changes.Open(argv[1])) {
        std::fprintf(stderr, "OtherWriter: cannot watch %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    bool ended = false;
    int seen = 0;
    const auto outcome = changes.Await([&](DWORD action, const std::string& name) {
        ended = action == FILE_ACTION_ADDED && name == "ended";
        return ended || (action == moment.Action && PathMatchSpecA(name.c_str(), moment.Pattern.c_str()) &&
                         ++seen == moment.Nth);
    });
    if (outcome == FolderChanges::Outcome::Failed) {
        std::fprintf(stderr, "OtherWriter: cannot read the changes of %s: error %lu\n", argv[1],
                     GetLastError());
        return 1;
    }
    if (ended || outcome == FolderChanges::Outcome::TimedOut) {
        std::printf("missed\n");
        return Missed;
    }
    SpinFor(std::atoll(argv[4]));
    const int tries = Append(argv[2], line);
    if (tries == 0)
        return 1;
    std::printf("appended %s us after %s, %d tries\n", argv[4], argv[3], tries);
    return 0;
}
