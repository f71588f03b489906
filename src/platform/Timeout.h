// CTimeout: a millisecond deadline on the process clock (TimeGetTime).
#pragma once

#include <cstdint>

namespace kestrel {

// A deadline that survives the 32-bit wrap of the millisecond clock. Each
// instance belongs to one thread; there is no lock.
class CTimeout {
public:
    // Starts (or restarts) the deadline ms milliseconds from now.
    void Start(uint32_t ms);
    // True once the deadline has passed; stays true until Stop() or Start().
    // Each true result measures Elapsed() anew.
    bool Expired();
    void Stop() { active_ = false; }
    bool IsActive() const { return active_; }
    // Milliseconds from Start() to the latest Expired() that returned true.
    uint32_t Elapsed() const { return elapsed_; }
    uint32_t Deadline() const { return deadline_; }

private:
    bool active_ = false;
    bool wrap_ = false;
    uint32_t start_ = 0;
    uint32_t deadline_ = 0;
    uint32_t elapsed_ = 0;
};

}  // namespace kestrel
