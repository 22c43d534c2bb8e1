// Rendezvous: a gate at which a set number of threads meet before any of them goes on.
#include "tests/support/Rendezvous.h"

namespace nxTest {

void Rendezvous::ArriveAndWait() {
    std::unique_lock<std::mutex> lock(Mutex);
    const int round = Round;
    if (++Arrived == Count) {
        Arrived = 0;
        ++Round;
        Changed.notify_all();
        return;
    }
    Changed.wait(lock, [&] { return Round != round; });
}

} // namespace nxTest
