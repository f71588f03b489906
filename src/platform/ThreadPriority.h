// Scheduling priority of the calling thread: normal, or raised for time-critical audio work.
#pragma once

#include <string>

namespace kestrel {

enum class ThreadPriorityLevel {
    kNormal,        // the scheduling the thread started with
    kTimeCritical,  // real-time FIFO scheduling where permitted, else a lower nice value
};

// Applies the level to the calling thread. Raising tries SCHED_FIFO at
// kRealtimePriority first, then nice values from kRaisedNice towards 0; when
// nothing is permitted the thread stays as it is. Returning to kNormal
// restores the policy and nice value the thread had before it was first
// raised. Returns a short description of the outcome for the trace
// ("SCHED_FIFO 10", "nice -10", "unchanged: Operation not permitted").
// Any thread, for itself.
std::string SetCurrentThreadPriority(ThreadPriorityLevel level);

inline constexpr int kRealtimePriority = 10;
inline constexpr int kRaisedNice = -10;

}  // namespace kestrel
