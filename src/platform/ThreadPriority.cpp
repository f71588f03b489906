// Scheduling priority of the calling thread: normal, lowered for background work, or raised for audio work.
#include "platform/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrel {
namespace {

// What the thread had before its first raise.
struct Saved {
    bool valid = false;
    int policy = SCHED_OTHER;
    sched_param param{};
    int nice = 0;
};
thread_local Saved t_saved;

id_t ThreadId() {
    return static_cast<id_t>(syscall(SYS_gettid));
}

}  // namespace

std::string SetCurrentThreadPriority(ThreadPriorityLevel level) {
    const pthread_t self = pthread_self();
    const id_t tid = ThreadId();
    if (level == ThreadPriorityLevel::kNormal) {
        if (!t_saved.valid) return "normal";
        int rc = pthread_setschedparam(self, t_saved.policy, &t_saved.param);
        // On Linux the nice value belongs to the thread.
        errno = 0;
        int niceRc = setpriority(PRIO_PROCESS, tid, t_saved.nice);
        int niceErr = errno;
        t_saved.valid = false;
        if (rc != 0) return std::string("normal, policy not restored: ") + std::strerror(rc);
        if (niceRc != 0) return std::string("normal, nice not restored: ") + std::strerror(niceErr);
        return "normal";
    }

    if (!t_saved.valid) {
        pthread_getschedparam(self, &t_saved.policy, &t_saved.param);
        errno = 0;
        int nice = getpriority(PRIO_PROCESS, tid);
        t_saved.nice = errno == 0 ? nice : 0;
        t_saved.valid = true;
    }
    if (level == ThreadPriorityLevel::kBelowNormal) {
        // A thread started from a real-time one inherits its policy; below
        // normal means ordinary time-sharing first.
        sched_param other{};
        int rc = pthread_setschedparam(self, SCHED_OTHER, &other);
        if (rc != 0) return std::string("unchanged: ") + std::strerror(rc);
        const int nice = std::min(t_saved.nice + kLoweredNice, 19);
        if (setpriority(PRIO_PROCESS, tid, nice) != 0)
            return std::string("unchanged: ") + std::strerror(errno);
        return "nice " + std::to_string(nice);
    }
    sched_param rt{};
    rt.sched_priority = kRealtimePriority;
    int rc = pthread_setschedparam(self, SCHED_FIFO, &rt);
    if (rc == 0) return "SCHED_FIFO " + std::to_string(kRealtimePriority);
    std::string why = std::strerror(rc);
    for (int nice = kRaisedNice; nice < t_saved.nice; ++nice) {
        if (setpriority(PRIO_PROCESS, tid, nice) == 0) return "nice " + std::to_string(nice);
    }
    return "unchanged: " + why;
}

}  // namespace kestrel
