// WakeEvent and EventWaiter: waiting on several descriptors and on a signal anyone can raise.
#include "platform/EventWaiter.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/Clock.h"

namespace kestrel {

// The counter starts at zero, so the event begins lowered. With EFD_NONBLOCK, a Drain on a lowered
// event returns at once instead of blocking. If eventfd fails, fd_ stays -1, IsValid is false and
// Signal and Drain do nothing.
WakeEvent::WakeEvent() {
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) close(fd_);
}

void WakeEvent::Signal() const {
    if (fd_ < 0) return;
    const uint64_t one = 1;
    // Only fails when the counter is at its maximum, which still reads as raised.
    ssize_t n = write(fd_, &one, sizeof one);
    (void)n;
}

// Without EFD_SEMAPHORE, one read returns the whole counter and resets it to zero, so any number
// of Signal calls are lowered together. When nothing was raised, the read fails with EAGAIN and
// the result is false.
bool WakeEvent::Drain() const {
    if (fd_ < 0) return false;
    uint64_t value = 0;
    return read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

EventWaiter::Entry* EventWaiter::Find(int fd) {
    for (size_t i = 0; i < count_; ++i)
        if (entries_[i].fd == fd) return &entries_[i];
    return nullptr;
}

bool EventWaiter::Add(int fd, short events, bool drain) {
    // The wake descriptor is refused because Wait always polls it itself, in slot 0, and drains it
    // there.
    if (fd < 0 || count_ >= kMaxDescriptors || Find(fd) || fd == wake_.Fd()) return false;
    entries_[count_++] = Entry{fd, events, drain, true};
    return true;
}

bool EventWaiter::Remove(int fd) {
    Entry* e = Find(fd);
    if (!e) return false;
    *e = entries_[--count_];
    entries_[count_] = Entry{};
    return true;
}

bool EventWaiter::Enable(int fd, bool on) {
    Entry* e = Find(fd);
    if (!e) return false;
    e->enabled = on;
    return true;
}

bool EventWaiter::Wait(int timeoutMs) {
    if (timeoutMs < 0) timeoutMs = 0;
    if (!wake_.IsValid()) {
        if (timeoutMs > 0) SleepMs(static_cast<uint32_t>(timeoutMs));
        return false;
    }
    // Slot 0 is always the wake descriptor, followed by the enabled entries only. polled maps each
    // pollfd index back to its Entry; polled[0] stays null, which is why the drain loop starts at
    // 1.
    pollfd fds[kMaxDescriptors + 1];
    const Entry* polled[kMaxDescriptors + 1] = {};
    nfds_t n = 0;
    fds[n++] = pollfd{wake_.Fd(), POLLIN, 0};
    for (size_t i = 0; i < count_; ++i) {
        if (!entries_[i].enabled) continue;
        polled[n] = &entries_[i];
        fds[n++] = pollfd{entries_[i].fd, entries_[i].events, 0};
    }
    int ready = poll(fds, n, timeoutMs);
    // A negative result, such as EINTR, is reported the same way as a timeout.
    if (ready <= 0) return false;
    if (fds[0].revents != 0) wake_.Drain();
    for (nfds_t i = 1; i < n; ++i)
        if (fds[i].revents != 0 && polled[i]->drain) {
            uint64_t value = 0;
            ssize_t got = read(fds[i].fd, &value, sizeof value);
            (void)got;
        }
    return true;
}

}  // namespace kestrel
