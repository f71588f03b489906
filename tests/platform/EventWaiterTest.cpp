// Tests of WakeEvent and EventWaiter: what wakes a wait, what does not, and that a wake is consumed.
#include "platform/EventWaiter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/Clock.h"

namespace kestrel {
namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    void Put() { ASSERT_EQ(write(fds[1], "x", 1), 1); }
    void Take() {
        char c;
        ASSERT_EQ(read(fds[0], &c, 1), 1);
    }
};

TEST(EventWaiterTest, TimesOutWithoutEventsAndWakesOnSignalOnce) {
    EventWaiter w;
    ASSERT_TRUE(w.IsValid());
    EXPECT_FALSE(w.Wait(0));
    EXPECT_FALSE(w.Wait(5));
    w.Signal();
    w.Signal();
    EXPECT_TRUE(w.Wait(0));
    // Both signals were consumed by the one wake.
    EXPECT_FALSE(w.Wait(0));
}

TEST(EventWaiterTest, SignalFromAnotherThreadEndsALongWait) {
    EventWaiter w;
    const uint64_t start = MonotonicMicros();
    std::thread other([&] {
        SleepMs(20);
        w.Signal();
    });
    EXPECT_TRUE(w.Wait(10000));
    other.join();
    EXPECT_LT(MonotonicMicros() - start, 9000000u);
}

TEST(EventWaiterTest, ReadableDescriptorWakesUntilItsDataIsTaken) {
    EventWaiter w;
    Pipe p;
    ASSERT_TRUE(w.Add(p.fds[0]));
    EXPECT_FALSE(w.Wait(0));
    p.Put();
    EXPECT_TRUE(w.Wait(0));
    EXPECT_TRUE(w.Wait(0));  // a plain descriptor is not drained by the wait
    // Switched off it no longer wakes; on again it does.
    ASSERT_TRUE(w.Enable(p.fds[0], false));
    EXPECT_FALSE(w.Wait(0));
    ASSERT_TRUE(w.Enable(p.fds[0], true));
    EXPECT_TRUE(w.Wait(0));
    p.Take();
    EXPECT_FALSE(w.Wait(0));
    ASSERT_TRUE(w.Remove(p.fds[0]));
    p.Put();
    EXPECT_FALSE(w.Wait(0));
}

TEST(EventWaiterTest, ForeignWakeEventIsDrainedByTheWait) {
    EventWaiter w;
    WakeEvent device;  // as a device thread would signal
    ASSERT_TRUE(w.Add(device.Fd(), POLLIN, true));
    device.Signal();
    EXPECT_TRUE(w.Wait(0));
    EXPECT_FALSE(w.Wait(0));
    EXPECT_FALSE(device.Drain());
}

TEST(EventWaiterTest, RefusesBadAndDuplicateDescriptorsAndKeepsItsLimit) {
    EventWaiter w;
    EXPECT_FALSE(w.Add(-1));
    WakeEvent events[EventWaiter::kMaxDescriptors + 1];
    for (size_t i = 0; i < EventWaiter::kMaxDescriptors; ++i)
        EXPECT_TRUE(w.Add(events[i].Fd(), POLLIN, true));
    EXPECT_FALSE(w.Add(events[EventWaiter::kMaxDescriptors].Fd()));
    EXPECT_FALSE(w.Add(events[0].Fd()));
    EXPECT_FALSE(w.Remove(events[EventWaiter::kMaxDescriptors].Fd()));
    EXPECT_FALSE(w.Enable(12345, true));
    // The last one still wakes after another was removed from the middle.
    ASSERT_TRUE(w.Remove(events[2].Fd()));
    events[EventWaiter::kMaxDescriptors - 1].Signal();
    EXPECT_TRUE(w.Wait(0));
    EXPECT_EQ(w.Count(), EventWaiter::kMaxDescriptors - 1);
}

}  // namespace
}  // namespace kestrel
