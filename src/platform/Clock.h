// The process's millisecond clock, replaceable by tests.
#pragma once

#include <cstdint>

namespace kestrel {

// Milliseconds on a monotonic clock as a 32-bit value that wraps about every
// 49.7 days, like the multimedia clock the timing rules are written for.
// Compare times only through differences (uint32_t arithmetic).
// Any thread.
uint32_t TimeGetTime();

// Microseconds on the monotonic clock (never replaced; for measurements).
uint64_t MonotonicMicros();

// Sleeps the calling thread for at least ms milliseconds of real time.
void SleepMs(uint32_t ms);

// Where TimeGetTime reads its value. Tests install their own source to step
// time by hand (and across the wrap); {nullptr, nullptr} restores the system
// clock. Install before the threads that read the clock start.
struct TimeSource {
    uint32_t (*now)(void* context) = nullptr;
    void* context = nullptr;
};
void SetTimeSource(TimeSource source);

// A hand-stepped clock for tests; installs itself while it lives.
class ManualClock {
public:
    explicit ManualClock(uint32_t start = 0);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void Set(uint32_t ms);
    void Advance(uint32_t ms);
    uint32_t Now() const;

private:
    static uint32_t Read(void* self);
    struct State;
    State* state_;
};

}  // namespace kestrel
