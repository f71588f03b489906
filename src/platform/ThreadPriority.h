// Scheduling priority of the calling thread: normal, lowered for background work, or raised for audio work.
#pragma once

#include <string>

namespace kestrel {

enum class ThreadPriorityLevel {
    kBelowNormal,   // time-sharing scheduling with a nice value kLoweredNice above the thread's own
    kNormal,        // the scheduling the thread started with
    kTimeCritical,  // real-time FIFO scheduling where permitted, else a lower nice value
};

// Applies the level to the calling thread. Raising tries SCHED_FIFO at
// kRealtimePriority first, then nice values from kRaisedNice towards 0; when
// nothing is permitted the thread stays as it is. Lowering leaves a real-time
// policy it inherited and raises the nice value by kLoweredNice (at most to
// 19), which is always permitted. Returning to kNormal restores the policy
// and nice value the thread had before its first change (coming back from
// below needs the permission to lower a nice value). Returns a short
// description of the outcome for the trace ("SCHED_FIFO 10", "nice -10",
// "nice 5", "unchanged: Operation not permitted").
// Any thread, for itself.
std::string SetCurrentThreadPriority(ThreadPriorityLevel level);

inline constexpr int kRealtimePriority = 10;
inline constexpr int kRaisedNice = -10;
inline constexpr int kLoweredNice = 5;

}  // namespace kestrel
