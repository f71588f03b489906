// TerminationSignals: Ctrl+C (SIGINT) and SIGTERM as an event to wait for.
#include "platform/TerminationSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Clock.h"

namespace kestrel {
namespace {

sigset_t TerminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

bool BlockTerminationSignals() {
    sigset_t set = TerminationSet();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

TerminationSignals::TerminationSignals() {
    sigset_t set = TerminationSet();
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

TerminationSignals::~TerminationSignals() {
    if (fd_ >= 0) close(fd_);
}

int TerminationSignals::Wait(int timeoutMs) {
    if (received_ != 0) return received_;
    if (fd_ < 0) {
        // Nothing can arrive; still honour the wait so callers never spin.
        SleepMs(timeoutMs < 0 ? 1000u : static_cast<uint32_t>(timeoutMs));
        return 0;
    }
    pollfd pfd{fd_, POLLIN, 0};
    int n = poll(&pfd, 1, timeoutMs);
    if (n <= 0) return 0;  // timed out, or interrupted: the caller looks again
    signalfd_siginfo info{};
    if (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        received_ = static_cast<int>(info.ssi_signo);
    return received_;
}

}  // namespace kestrel
