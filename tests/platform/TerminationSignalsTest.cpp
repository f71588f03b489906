#include <gtest/gtest.h>
#include <signal.h>

#include "platform/TerminationSignals.h"

namespace kestrel {
namespace {

// Signals are raised at this thread, so no other thread of the test program
// can take them.
TEST(TerminationSignals, TakesSigtermAndSigintFromTheBlockedSet) {
    ASSERT_TRUE(BlockTerminationSignals());
    for (int signo : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signo);
        TerminationSignals signals;
        ASSERT_TRUE(signals.IsValid());
        EXPECT_EQ(signals.Wait(0), 0);
        EXPECT_EQ(signals.Wait(20), 0);
        ASSERT_EQ(pthread_kill(pthread_self(), signo), 0);
        EXPECT_EQ(signals.Wait(5000), signo);
        EXPECT_EQ(signals.Received(), signo);
        // It stays received.
        EXPECT_EQ(signals.Wait(0), signo);
    }
}

}  // namespace
}  // namespace kestrel
