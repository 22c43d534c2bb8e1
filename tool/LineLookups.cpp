// The lookups of a pass, spread over threads that take the next line from one shared counter.
#include "tool/LineLookups.h"

#include <atomic>

#include "core/pool/StartedThread.h"
#include "core/pool/Thread.h"

using namespace nxCore;

namespace {

// Takes lines by the shared counter until none is left. Each line is looked up by exactly one taker and
// written only by it; waiting for the threads publishes the results.
class LineTaker : public Thread {
public:
    void Prepare(Array<HostsLine>* lines, std::atomic<int>* next, HostResolver resolve,
                 HostResolver6 resolve6) {
        Lines = lines;
        Next = next;
        Resolve = resolve;
        Resolve6 = resolve6;
    }

    void Execute() override { TakeLines(); }

    void TakeLines() {
        for (int i = Next->fetch_add(1); i < Lines->GetSize(); i = Next->fetch_add(1)) {
            HostsLine& line = Lines->GetAt(i);
            line.Lookup = ResolveCandidates(line.Parsed, Resolve, Resolve6);
        }
    }

private:
    Array<HostsLine>* Lines = nullptr;
    std::atomic<int>* Next = nullptr;
    HostResolver Resolve = nullptr;
    HostResolver6 Resolve6 = nullptr;
};

} // namespace

void ResolveLines(Array<HostsLine>& lines, HostResolver resolve, int inFlight, HostResolver6 resolve6) {
    const int count = lines.GetSize();
    inFlight = inFlight < 1 ? 1 : inFlight > MaxLookupsInFlight ? MaxLookupsInFlight : inFlight;
    const int takers = count < inFlight ? count : inFlight;
    std::atomic<int> next{0};
    LineTaker taker[MaxLookupsInFlight];
    StartedThread started[MaxLookupsInFlight];
    for (int i = 0; i < takers; ++i)
        taker[i].Prepare(&lines, &next, resolve, resolve6);
    // The calling thread is the first taker, so lines are looked up even when no thread can start.
    for (int i = 1; i < takers; ++i)
        started[i] = StartThread(&taker[i]);
    if (takers > 0)
        taker[0].TakeLines();
    for (int i = 1; i < takers; ++i)
        started[i].Wait();
}
