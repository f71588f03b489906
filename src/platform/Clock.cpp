// The process's millisecond clock, replaceable by tests.
#include "platform/Clock.h"

#include <atomic>
#include <ctime>

namespace kestrel {
namespace {

// Hold the test source's function and context. A null function means the monotonic system clock.
std::atomic<uint32_t (*)(void*)> g_now{nullptr};
std::atomic<void*> g_context{nullptr};

uint64_t MonotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

uint32_t TimeGetTime() {
    if (auto now = g_now.load(std::memory_order_acquire)) {
        return now(g_context.load(std::memory_order_acquire));
    }
    // The milliseconds are truncated to 32 bits, so the value wraps back to 0 after 2^32 ms.
    return static_cast<uint32_t>(MonotonicNanos() / 1000000ull);
}

uint64_t MonotonicMicros() {
    return MonotonicNanos() / 1000ull;
}

void SleepMs(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the time still left into ts, so an interrupted sleep resumes with only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void SetTimeSource(TimeSource source) {
    // The context is stored before the function. A reader that acquires the new function therefore
    // also sees the context stored with it.
    g_context.store(source.context, std::memory_order_release);
    g_now.store(source.now, std::memory_order_release);
}

struct ManualClock::State {
    std::atomic<uint32_t> ms;
};

ManualClock::ManualClock(uint32_t start) : state_(new State{start}) {
    SetTimeSource({&ManualClock::Read, this});
}

ManualClock::~ManualClock() {
    // The system clock is restored before the state that Read uses is freed.
    SetTimeSource({});
    delete state_;
}

void ManualClock::Set(uint32_t ms) {
    state_->ms.store(ms);
}
void ManualClock::Advance(uint32_t ms) {
    state_->ms.fetch_add(ms);
}
uint32_t ManualClock::Now() const {
    return state_->ms.load();
}
uint32_t ManualClock::Read(void* self) {
    return static_cast<ManualClock*>(self)->Now();
}

}  // namespace kestrel
