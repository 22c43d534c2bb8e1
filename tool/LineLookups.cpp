// The lookups of a pass: the lines that need the resolver spread over threads that take the next one from
// a shared counter; the others resolved on the calling thread.
#include "tool/LineLookups.h"

#include <atomic>
#include <memory>
#include <new>

#include "core/pool/StartedThread.h"
#include "core/pool/Thread.h"

using namespace nxCore;

namespace {

// Descriptors a lookup may hold at once (a socket, and the hosts file while it is read), and those kept
// for the rest of the process.
constexpr int DescriptorsPerLookup = 2;
constexpr int DescriptorsKept = 64;

// How many lookups may run at once so that none fails for want of a descriptor: up to `wanted`, as many as
// the limit of open files leaves room for after raising it, and at least one.
int LookupsWithDescriptors(int wanted) {
    const int limit = MakeRoomForDescriptors(DescriptorsKept + DescriptorsPerLookup * wanted);
    const int room = (limit - DescriptorsKept) / DescriptorsPerLookup;
    return room < 1 ? 1 : room < wanted ? room : wanted;
}

// Takes lines by the shared counter until none is left. Each line is looked up by exactly one taker and
// written only by it; waiting for the threads publishes the results.
class LineTaker : public Thread {
public:
    void Prepare(Array<HostsLine>* lines, const Array<int>* asking, std::atomic<int>* next,
                 HostResolver resolve, HostResolver6 resolve6) {
        Lines = lines;
        Asking = asking;
        Next = next;
        Resolve = resolve;
        Resolve6 = resolve6;
    }

    void Execute() override { TakeLines(); }

    void TakeLines() {
        for (int i = Next->fetch_add(1); i < Asking->GetSize(); i = Next->fetch_add(1)) {
            HostsLine& line = Lines->GetAt(Asking->GetAt(i));
            line.Lookup = ResolveCandidates(line.Parsed, Resolve, Resolve6);
        }
    }

private:
    Array<HostsLine>* Lines = nullptr;
    const Array<int>* Asking = nullptr;
    std::atomic<int>* Next = nullptr;
    HostResolver Resolve = nullptr;
    HostResolver6 Resolve6 = nullptr;
};

// Looks up the lines `asking` names with up to `inFlight` takers: the calling thread and threads of their
// own. The calling thread is the first taker, so every line is looked up even when no thread can start,
// or no memory is there for the others.
void TakeAskingLines(Array<HostsLine>& lines, const Array<int>& asking, int inFlight, HostResolver resolve,
                     HostResolver6 resolve6) {
    if (asking.GetSize() == 0)
        return;
    std::atomic<int> next{0};
    const int takers = LookupsWithDescriptors(asking.GetSize() < inFlight ? asking.GetSize() : inFlight);
    LineTaker first;
    first.Prepare(&lines, &asking, &next, resolve, resolve6);
    const std::unique_ptr<LineTaker[]> others(takers > 1 ? new (std::nothrow) LineTaker[takers - 1]
                                                         : nullptr);
    const std::unique_ptr<StartedThread[]> started(others ? new (std::nothrow) StartedThread[takers - 1]
                                                          : nullptr);
    const int count = started ? takers - 1 : 0;
    for (int i = 0; i < count; ++i) {
        others[i].Prepare(&lines, &asking, &next, resolve, resolve6);
        started[i] = StartThread(&others[i]);
    }
    first.TakeLines();
    for (int i = 0; i < count; ++i)
        started[i].Wait();
}

} // namespace

void ResolveLines(Array<HostsLine>& lines, HostResolver resolve, int inFlight, HostResolver6 resolve6) {
    inFlight = inFlight < 1 ? 1 : inFlight > MaxLookupsInFlight ? MaxLookupsInFlight : inFlight;
    // A line whose candidates decide by their text costs no wait, so it is resolved here and now; only
    // the others go to the takers, and a file whose marked lines ask no resolver starts no thread.
    Array<int> asking;
    for (int i = 0; i < lines.GetSize(); ++i) {
        HostsLine& line = lines.GetAt(i);
        if (!NeedsLookup(line.Parsed) || asking.Add(i) < 0)
            line.Lookup = ResolveCandidates(line.Parsed, resolve, resolve6);
    }
    TakeAskingLines(lines, asking, inFlight, resolve, resolve6);
}
