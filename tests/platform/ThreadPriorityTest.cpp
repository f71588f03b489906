// Tests of SetCurrentThreadPriority: raising changes the thread's scheduling (where permitted) and normal
// restores it.
#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

namespace kestrel {
namespace {

struct Scheduling {
    int policy = -1;
    int priority = -1;
    int nice = 0;
    bool operator==(const Scheduling&) const = default;
};

Scheduling Current() {
    Scheduling s;
    sched_param p{};
    pthread_getschedparam(pthread_self(), &s.policy, &p);
    s.priority = p.sched_priority;
    s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    return s;
}

TEST(ThreadPriorityTest, RaiseAndRestoreOnAThreadOfItsOwn) {
    std::thread t([] {
        const Scheduling before = Current();
        EXPECT_EQ(SetCurrentThreadPriority(ThreadPriorityLevel::kNormal), "normal");
        EXPECT_EQ(Current(), before);

        std::string what = SetCurrentThreadPriority(ThreadPriorityLevel::kTimeCritical);
        const Scheduling raised = Current();
        if (what.rfind("SCHED_FIFO", 0) == 0) {
            EXPECT_EQ(raised.policy, SCHED_FIFO);
            EXPECT_EQ(raised.priority, kRealtimePriority);
        } else if (what.rfind("nice", 0) == 0) {
            EXPECT_EQ(raised.policy, before.policy);
            EXPECT_LT(raised.nice, before.nice);
            EXPECT_EQ("nice " + std::to_string(raised.nice), what);
        } else {
            EXPECT_EQ(what.rfind("unchanged: ", 0), 0u) << what;
            EXPECT_EQ(raised, before);
        }
        // Raising twice keeps what the thread had at first.
        SetCurrentThreadPriority(ThreadPriorityLevel::kTimeCritical);
        EXPECT_EQ(SetCurrentThreadPriority(ThreadPriorityLevel::kNormal), "normal");
        EXPECT_EQ(Current(), before);
    });
    t.join();
}

TEST(ThreadPriorityTest, LoweringIsAlwaysPermittedAndLeavesRealTime) {
    std::thread t([] {
        const Scheduling before = Current();
        // A thread started by a raised one may have inherited real-time
        // scheduling; lowering must leave it too.
        SetCurrentThreadPriority(ThreadPriorityLevel::kTimeCritical);
        const std::string what = SetCurrentThreadPriority(ThreadPriorityLevel::kBelowNormal);
        const Scheduling lowered = Current();
        const int expected = std::min(before.nice + kLoweredNice, 19);
        EXPECT_EQ(what, "nice " + std::to_string(expected));
        EXPECT_EQ(lowered.policy, SCHED_OTHER);
        EXPECT_EQ(lowered.nice, expected);

        // Coming back needs the permission to lower a nice value; the result
        // says whether it was there.
        const std::string back = SetCurrentThreadPriority(ThreadPriorityLevel::kNormal);
        if (back == "normal") {
            EXPECT_EQ(Current(), before);
        } else {
            EXPECT_EQ(back.rfind("normal, nice not restored: ", 0), 0u) << back;
            EXPECT_EQ(Current().nice, expected);
        }
    });
    t.join();
}

}  // namespace
}  // namespace kestrel
