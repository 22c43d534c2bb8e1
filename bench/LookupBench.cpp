// Lookup benchmark: whole update passes over hosts files of 1, 10 and 50 marked lines, their lines
// looked up one after the other against at the same time, with a name server that never answers and
// with one that answers. A plain program, started by bench/lookups.sh inside its private namespace.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/io/Buffer.h"
#include "tool/HostsUpdate.h"

using namespace nxCore;

namespace {

constexpr int LineCounts[] = {1, 10, 50};
// The name every line's last candidate resolves to, and its address (a --host-record of the script).
constexpr const char* AnsweredName = "up.test";
constexpr const char* AnsweredAddress = "203.0.113.1";

// The two worlds: the first candidate of every line is either swallowed by the silent server (each such
// lookup costs the resolver's whole timeout) or answered at once as unknown (NXDOMAIN).
struct Server {
    const char* Name;
    const char* FirstDomain; ///< where the first candidates lie: line<number>.<domain>
};
constexpr Server DeadServer = {"silent", "slow.test"};
constexpr Server AnsweringServer = {"answering", "nx.test"};

struct Figures {
    double Sequential = 0; ///< median wall time of a pass, milliseconds, lines one after the other
    double Parallel = 0;   ///< the same with the default number of lines in flight
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "LookupBench: %s\n", what.c_str());
    std::exit(1);
}

std::string WriteHostsFile(const std::string& folder, const Server& server, int lines) {
    std::string path = folder + "/" + server.Name + "-" + std::to_string(lines) + ".hosts";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        Fail("cannot write " + path);
    std::fprintf(file, "127.0.0.1 localhost\r\n");
    for (int line = 0; line < lines; ++line)
        std::fprintf(file, "192.0.2.1 host%d # Wayfindermark: line%d.%s, %s\r\n", line, line,
                     server.FirstDomain, AnsweredName);
    if (std::fclose(file) != 0)
        Fail("cannot write " + path);
    return path;
}

// One dry pass (the file is never written, so every run sees the same input), timed by the wall clock;
// every line must have got the answered address from its last candidate.
double TimePass(const std::string& path, int lines, int inFlight) {
    UpdateOptions options;
    options.DryRun = true;
    options.LookupsInFlight = inFlight;
    Buffer loaded, rebuilt;
    const auto start = std::chrono::steady_clock::now();
    const UpdateResult update = UpdateHostsFile(String(path.c_str()), options, loaded, rebuilt);
    const auto end = std::chrono::steady_clock::now();
    const TextChanges& changes = update.Changes;
    if (update.Outcome != HostsUpdate::WouldUpdate || changes.Lines.GetSize() != lines)
        Fail(path + ": the pass did not find every line to change");
    for (int i = 0; i < changes.Lines.GetSize(); ++i) {
        const LineChange& change = changes.Lines.GetAt(i);
        if (change.NewAddress.Compare(AnsweredAddress) != 0 || change.Candidate.Compare(AnsweredName) != 0)
            Fail(path + ": a line got " + change.NewAddress.GetString() + " from '" +
                 change.Candidate.GetString() + "'");
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// `runs` passes each way, interleaved so that a drift of the machine weighs on both alike, the order of
// each pair drawn at random (fixed seed): in a fixed order, passes of the very same code came out up to
// 15 % apart by their place alone.
Figures Measure(const std::string& path, int lines, int runs) {
    const int inFlight[2] = {1, MaxLookupsInFlight};
    std::vector<double> times[2];
    std::mt19937 order(1);
    for (int run = 0; run < runs; ++run) {
        const int first = static_cast<int>(order() & 1);
        for (const int way : {first, 1 - first})
            times[way].push_back(TimePass(path, lines, inFlight[way]));
    }
    return {Median(times[0]), Median(times[1])};
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

void Report(const Server& server, const Figures (&figures)[3], int runs) {
    std::printf("%s name server (%d run%s each way, median):\n", server.Name, runs, runs == 1 ? "" : "s");
    std::printf("  %5s  %14s  %14s  %8s\n", "lines", "sequential", "parallel", "speed-up");
    for (int i = 0; i < 3; ++i)
        std::printf("  %5d  %11.2f ms  %11.2f ms  %7.2fx\n", LineCounts[i], figures[i].Sequential,
                    figures[i].Parallel, figures[i].Sequential / figures[i].Parallel);
}

// A count of runs from the command line; anything but a decimal number fails the program.
int RunsArgument(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long runs = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || runs > 1000000)
        Fail(std::string("not a count of runs: ") + text);
    return static_cast<int>(runs);
}

} // namespace

int main(int argc, char** argv) {
    // Inside the script's namespace every name is answered by its own servers; anywhere else these names
    // would go to the machine's resolver.
    if (!std::getenv("WAYFINDERMARK_E2E_INSIDE"))
        Fail("run me through bench/lookups.sh, which gives me a private name server");
    if (argc != 4)
        Fail("usage: LookupBench <work folder> <runs with the silent server> <runs with the answering one>");
    const std::string folder = argv[1];
    const int deadRuns = std::max(0, RunsArgument(argv[2])); // 0: the silent server is left out
    const int answeringRuns = std::max(1, RunsArgument(argv[3]));

    Figures dead[3], answering[3];
    for (int i = 0; i < 3; ++i) {
        const int lines = LineCounts[i];
        answering[i] = Measure(WriteHostsFile(folder, AnsweringServer, lines), lines, answeringRuns);
        if (deadRuns > 0)
            dead[i] = Measure(WriteHostsFile(folder, DeadServer, lines), lines, deadRuns);
    }

    std::printf("Marked lines whose first candidate fails and whose second resolves; a dry pass each\n"
                "(load, lookups, rebuild), at most %d lines in flight.\n",
                MaxLookupsInFlight);
    if (deadRuns > 0)
        Report(DeadServer, dead, deadRuns);
    Report(AnsweringServer, answering, answeringRuns);
    std::printf("targets:\n");
    for (int i = 1; i < 3 && deadRuns > 0; ++i) {
        const double ratio = dead[i].Parallel / dead[0].Parallel;
        std::printf("  silent server, parallel: %d lines take %.2fx the time of one (target <= 1.5): %s\n",
                    LineCounts[i], ratio, Verdict(ratio <= 1.5));
    }
    // One line starts no thread, so both ways run the same code there: 5 % is left for noise.
    for (int i = 0; i < 3; ++i) {
        const double ratio = answering[i].Parallel / answering[i].Sequential;
        std::printf("  answering server, %d line%s: parallel / sequential = %.2f (target <= 1, 1.05 for "
                    "noise): %s\n",
                    LineCounts[i], LineCounts[i] == 1 ? "" : "s", ratio, Verdict(ratio <= 1.05));
    }
    return 0;
}
