// Rendezvous: a gate at which a set number of threads meet before any of them goes on.
#pragma once

#include <condition_variable>
#include <mutex>

namespace nxTest {

/// Threads wait at the gate until `count` of them have arrived; it then opens for all of them and is
/// ready for the next round.
class Rendezvous {
public:
    explicit Rendezvous(int count) : Count(count) {}

    void ArriveAndWait();

private:
    std::mutex Mutex;
    std::condition_variable Changed;
    const int Count;
    int Arrived = 0;
    int Round = 0;
};

} // namespace nxTest
