// Lock: the system's critical section plus the id of the thread that holds it, and its scoped guard.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/platform/Thread.h"

namespace nxCore {

/// Mutual exclusion for the pools and tables of the library. Not recursive: a thread that holds the lock
/// must not enter it again. The owner id is for inspection only; nothing depends on it.
class Lock {
public:
    Lock() noexcept = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    /// Blocks until the calling thread holds the lock, then records it as the owner.
    void Enter() noexcept {
        Section.Enter();
        Owner.store(Platform::CurrentThreadId(), std::memory_order_relaxed);
    }

    /// Clears the owner, then gives the lock up; only the holder may call this.
    void Leave() noexcept {
        Owner.store(0, std::memory_order_relaxed);
        Section.Leave();
    }

    /// Id of the thread that holds the lock, 0 when it is free; may be read from any thread.
    uint32_t GetOwner() const noexcept { return Owner.load(std::memory_order_relaxed); }

private:
    Platform::CriticalSection Section;
    std::atomic<uint32_t> Owner{0};
};

/// Enters a Lock when constructed and leaves it when destroyed, so the lock is held exactly for the
/// guard's scope. Neither copied nor moved.
class LockGuard {
public:
    explicit LockGuard(Lock& lock) noexcept : Held(lock) { Held.Enter(); }
    ~LockGuard() { Held.Leave(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& Held;
};

} // namespace nxCore
