// Tests of CEngineEvents: posting needs a receiver, order is kept, the descriptor follows the queue, the
// queue is bounded.
#include "app/EngineEvents.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace kestrel {
namespace {

// Polls with a zero timeout, so it never blocks. It is true only when the one descriptor reports
// an event.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// The message numbers are pinned as 1034 to 1042, one apart. EngineMessageName returns an empty
// text for 1043, one past the last.
TEST(EngineEventsTest, MessagesKeepTheirNumbers) {
    EXPECT_EQ(WM_ENGINE_RUNNING, 1034u);
    EXPECT_EQ(WM_ENGINE_STATE, 1035u);
    EXPECT_EQ(WM_ENGINE_REMOTE_INFO, 1036u);
    EXPECT_EQ(WM_ENGINE_RX_CODING, 1037u);
    EXPECT_EQ(WM_ENGINE_RX_STATUS, 1038u);
    EXPECT_EQ(WM_ENGINE_TX_CODING, 1039u);
    EXPECT_EQ(WM_ENGINE_TX_STATUS, 1040u);
    EXPECT_EQ(WM_ENGINE_REMOTE_VERSION, 1041u);
    EXPECT_EQ(WM_ENGINE_MEASURED, 1042u);
    EXPECT_EQ(kRemoteTooOldForFixedDelay, 0xF000F010u);
    EXPECT_STREQ(EngineMessageName(1041), "WM_ENGINE_REMOTE_VERSION");
    EXPECT_STREQ(EngineMessageName(1043), "");
}

// Post returns false and queues nothing until Attach(true). Attach(false) empties the queue and
// makes Post fail again.
TEST(EngineEventsTest, PostingFailsUntilAReceiverIsAttached) {
    CEngineEvents q;
    EXPECT_FALSE(q.Post(WM_ENGINE_RUNNING, 0, 0));
    EXPECT_EQ(q.Size(), 0u);
    q.Attach(true);
    EXPECT_TRUE(q.Post(WM_ENGINE_RUNNING, 0, 0));
    q.Attach(false);  // detaching drops what waits
    EXPECT_EQ(q.Size(), 0u);
    EXPECT_FALSE(q.Post(WM_ENGINE_STATE, 16, 256));
}

// The descriptor is readable exactly while events wait: still readable after one of two is taken,
// and not after the last. Events come out in posting order with their values intact, and Take on
// an empty queue returns false.
TEST(EngineEventsTest, EventsArriveInOrderAndTheDescriptorFollowsTheQueue) {
    CEngineEvents q;
    q.Attach(true);
    ASSERT_GE(q.Fd(), 0);
    EXPECT_FALSE(Readable(q.Fd()));
    ASSERT_TRUE(q.Post(WM_ENGINE_STATE, 48, 256));
    ASSERT_TRUE(q.Post(WM_ENGINE_REMOTE_VERSION, 0, kRemoteTooOldForFixedDelay));
    EXPECT_TRUE(Readable(q.Fd()));
    EngineEvent e;
    ASSERT_TRUE(q.Take(e));
    EXPECT_EQ(e, (EngineEvent{WM_ENGINE_STATE, 48, 256}));
    EXPECT_TRUE(Readable(q.Fd()));
    ASSERT_TRUE(q.Take(e));
    EXPECT_EQ(e, (EngineEvent{WM_ENGINE_REMOTE_VERSION, 0, 0xF000F010u}));
    EXPECT_FALSE(Readable(q.Fd()));
    EXPECT_FALSE(q.Take(e));
}

TEST(EngineEventsTest, QueueIsBoundedAndAcceptsFromAnotherThread) {
    CEngineEvents q;
    q.Attach(true);
    // ASSERT inside the lambda returns only from the lambda, ending the posting loop. Its failure
    // is still recorded for the test.
    std::thread poster([&] {
        for (size_t i = 0; i < CEngineEvents::kCapacity; ++i)
            ASSERT_TRUE(q.Post(WM_ENGINE_STATE, uint32_t(i), 0));
    });
    // The join ensures all kCapacity posts are done before the next Post is checked.
    poster.join();
    // A queue holding kCapacity events refuses one more.
    EXPECT_FALSE(q.Post(WM_ENGINE_STATE, 0, 0));
    EngineEvent e;
    for (size_t i = 0; i < CEngineEvents::kCapacity; ++i) {
        ASSERT_TRUE(q.Take(e));
        // Each event's wParam carries its posting index, so this checks order across threads. Once
        // the queue is drained, Post succeeds again.
        ASSERT_EQ(e.wParam, i);
    }
    EXPECT_TRUE(q.Post(WM_ENGINE_STATE, 0, 0));
}

}  // namespace
}  // namespace kestrel
