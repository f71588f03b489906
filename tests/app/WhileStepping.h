// WhileStepping: runs a queued engine operation on a thread of its own while the test keeps passing.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/Clock.h"

namespace kestrel::test {

// A queued operation waits for the worker to take its command, and the
// worker only runs when the test passes: the operation runs on a thread of
// its own while step() is called (1 ms apart) until it has returned.
inline bool WhileStepping(const std::function<void()>& step, const std::function<bool()>& operation) {
    std::atomic<bool> finished{false};
    bool result = false;
    std::thread t([&] {
        result = operation();
        finished = true;
    });
    while (!finished) {
        step();
        SleepMs(1);
    }
    t.join();
    return result;
}

}  // namespace kestrel::test
