/*
 * Checks that a ManualClock replaces TimeGetTime with a 32-bit value it advances itself, and that
 * real time returns once the ManualClock is destroyed.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace kestrel {
namespace {

TEST(Clock, ManualClockReplacesAndRestores) {
    {
        ManualClock clock(0xFFFFFFF0u);
        EXPECT_EQ(TimeGetTime(), 0xFFFFFFF0u);
        clock.Advance(0x20);
        // 0xFFFFFFF0 + 0x20 = 0x100000010, which truncates to 0x10 in 32 bits.
        EXPECT_EQ(TimeGetTime(), 0x10u);  // wrapped
    }
    uint32_t a = TimeGetTime();
    SleepMs(5);
    uint32_t b = TimeGetTime();
    // The real clock must have moved at least the 5 ms slept, with a loose upper bound for slow
    // machines.
    EXPECT_GE(b - a, 5u);
    EXPECT_LT(b - a, 5000u);
}

}  // namespace
}  // namespace kestrel
