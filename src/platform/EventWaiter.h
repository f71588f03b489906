// WakeEvent and EventWaiter: waiting on several descriptors and on a signal anyone can raise.
#pragma once

#include <poll.h>

#include <cstddef>

namespace kestrel {

// A counter in the kernel (eventfd) that any thread can raise without
// blocking, allocating or locking; its descriptor is readable while raised.
// Signal() is safe in real-time callbacks and in signal handlers.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    bool IsValid() const { return fd_ >= 0; }
    // Readable while raised; -1 when the event could not be made.
    int Fd() const { return fd_; }
    // Any thread.
    void Signal() const;
    // Lowers the event; true when it was raised. The waiting thread.
    bool Drain() const;

private:
    int fd_ = -1;
};

// Waits with a bounded timeout until one of its descriptors is readable or
// its own WakeEvent is signalled. Adding a descriptor is one call; raised
// wake descriptors registered with drain = true are lowered by Wait, so a
// signal wakes one wait and then stops counting.
// Add, Remove, Enable and Wait belong to the owning thread; Signal to any.
class EventWaiter {
public:
    static constexpr size_t kMaxDescriptors = 8;

    EventWaiter() = default;
    EventWaiter(const EventWaiter&) = delete;
    EventWaiter& operator=(const EventWaiter&) = delete;

    // False when the own wake event could not be made; Wait then only sleeps.
    bool IsValid() const { return wake_.IsValid(); }

    // Adds fd (waited for with `events`, POLLIN by default). drain: fd is an
    // eventfd-style counter that Wait lowers after it fired. False for a
    // negative fd, a duplicate, or when kMaxDescriptors are in use.
    bool Add(int fd, short events = POLLIN, bool drain = false);
    // False when fd was not added.
    bool Remove(int fd);
    // Leaves fd in the set but skips it while off (a socket whose data cannot
    // be taken yet would otherwise wake every wait at once).
    bool Enable(int fd, bool on);
    size_t Count() const { return count_; }

    // Wakes the current or the next Wait. Any thread; never blocks.
    void Signal() const { wake_.Signal(); }

    // Waits up to timeoutMs (0: only looks; negative counts as 0). Returns
    // true when a descriptor was ready or Signal was called, false when the
    // time ran out (or the wait was interrupted).
    bool Wait(int timeoutMs);

private:
    struct Entry {
        int fd = -1;
        short events = POLLIN;
        bool drain = false;
        bool enabled = true;
    };
    Entry* Find(int fd);

    WakeEvent wake_;
    Entry entries_[kMaxDescriptors];
    size_t count_ = 0;
};

}  // namespace kestrel
