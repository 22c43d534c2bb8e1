// The lookups of a pass: the lines that wait on the network spread over threads that take the next one from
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

// How every line's candidates are resolved and probed.
struct LineResolvers {
    HostResolver Resolve4;
    HostResolver6 Resolve6;
    ProbeRule Probe;

    LineLookup Resolve(const MarkedLine& parsed) const {
        return ResolveCandidates(parsed, Resolve4, Resolve6, Probe);
    }
};

// Takes lines by the shared counter until none is left. Each line is looked up by exactly one taker and
// written only by it; waiting for the threads publishes the results.
class LineTaker : public Thread {
public:
    void Prepare(Array<HostsLine>* lines, const Array<int>* asking, std::atomic<int>* next,
                 const LineResolvers* resolvers) {
        Lines = lines;
        Asking = asking;
        Next = next;
        Resolvers = resolvers;
    }

    void Execute() override { TakeLines(); }

    void TakeLines() {
        for (int i = Next->fetch_add(1); i < Asking->GetSize(); i = Next->fetch_add(1)) {
            HostsLine& line = Lines->GetAt(Asking->GetAt(i));
            line.Lookup = Resolvers->Resolve(line.Parsed);
        }
    }

private:
    Array<HostsLine>* Lines = nullptr;
    const Array<int>* Asking = nullptr;
    std::atomic<int>* Next = nullptr;
    const LineResolvers* Resolvers = nullptr;
};

// Looks up the lines `asking` names with up to `inFlight` takers: the calling thread and threads of their
// own. The calling thread is the first taker, so every line is looked up even when no thread can start,
// or no memory is there for the others.
void TakeAskingLines(Array<HostsLine>& lines, const Array<int>& asking, int inFlight,
                     const LineResolvers& resolvers) {
    if (asking.GetSize() == 0)
        return;
    std::atomic<int> next{0};
    const int takers = LookupsWithDescriptors(asking.GetSize() < inFlight ? asking.GetSize() : inFlight);
    LineTaker first;
    first.Prepare(&lines, &asking, &next, &resolvers);
    const std::unique_ptr<LineTaker[]> others(takers > 1 ? new (std::nothrow) LineTaker[takers - 1]
                                                         : nullptr);
    const std::unique_ptr<StartedThread[]> started(others ? new (std::nothrow) StartedThread[takers - 1]
                                                          : nullptr);
    const int count = started ? takers - 1 : 0;
    for (int i = 0; i < count; ++i) {
        others[i].Prepare(&lines, &asking, &next, &resolvers);
        started[i] = StartThread(&others[i]);
    }
    first.TakeLines();
    for (int i = 0; i < count; ++i)
        started[i].Wait();
}

} // namespace

void ResolveLines(Array<HostsLine>& lines, HostResolver resolve, int inFlight, HostResolver6 resolve6,
                  const ProbeRule& probe) {
    const LineResolvers resolvers{resolve, resolve6, probe};
    inFlight = inFlight < 1 ? 1 : inFlight > MaxLookupsInFlight ? MaxLookupsInFlight : inFlight;
    // A line whose candidates decide by their text costs no wait, so it is resolved here and now; only
    // the others go to the takers, and a file whose marked lines ask the network nothing starts no thread.
    Array<int> asking;
    for (int i = 0; i < lines.GetSize(); ++i) {
        HostsLine& line = lines.GetAt(i);
        if (!AsksTheNetwork(line.Parsed, probe) || asking.Add(i) < 0)
            line.Lookup = resolvers.Resolve(line.Parsed);
    }
    TakeAskingLines(lines, asking, inFlight, resolvers);
}
