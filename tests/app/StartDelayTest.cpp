/*
 * Tests picking a start delay from the command line and the setting, and waiting it out.
 * WaitStartDelay takes a start time, a delay in seconds and a pause callback; each test builds a
 * ManualClock that the pauses advance by hand. The tests then count pauses and check that the
 * clock ends at start plus delay, across the 32-bit wrap and beyond its span, and that a pause
 * returning false ends the wait with false.
 */
#include <gtest/gtest.h>

#include "app/StartDelay.h"
#include "platform/Clock.h"

namespace kestrel {
namespace {

TEST(StartDelay, CommandLineWinsUnlessZero) {
    struct Row {
        uint32_t commandLine;
        int setting;
        uint32_t expected;
    };
    // A non-zero command-line value wins; otherwise the setting is used, and a negative setting
    // gives 0.
    const Row rows[] = {{5, 20, 5}, {0, 20, 20}, {0, 0, 0}, {3, 0, 3}, {0, -4, 0}, {7, -4, 7}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.commandLine << " / " << row.setting);
        EXPECT_EQ(ChooseStartDelay(row.commandLine, row.setting), row.expected);
    }
}

// Each pause advances the hand-stepped clock by what was asked.
struct SteppedPause {
    ManualClock& clock;
    int looks = 0;
    int giveUpAfter = -1;
    bool operator()(uint32_t ms) {
        EXPECT_EQ(ms, kStartDelayLookMs);
        // On the giveUpAfter-th look it refuses without moving the clock; -1 never matches.
        if (looks == giveUpAfter) return false;
        ++looks;
        clock.Advance(ms);
        return true;
    }
};

TEST(StartDelay, WaitsUntilStartPlusDelay) {
    struct Row {
        const char* name;
        uint32_t start;
        uint32_t now;
        uint32_t seconds;
        int looks;
    };
    // Looks are the remaining milliseconds per look: 5000 ms in 500 looks and 3000 ms in 300, rows
    // that hold for a 10 ms kStartDelayLookMs.
    const Row rows[] = {
        {"five seconds from now", 1000, 1000, 5, 500},
        {"part already gone", 1000, 3000, 5, 300},
        {"already over", 1000, 9000, 5, 0},
        {"no delay", 1000, 1000, 0, 0},
        {"across the clock wrap", 0xFFFFF000u, 0xFFFFF000u, 20, 2000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManualClock clock(row.now);
        SteppedPause pause{clock};
        EXPECT_TRUE(WaitStartDelay(row.start, row.seconds, std::ref(pause)));
        EXPECT_EQ(pause.looks, row.looks);
        if (row.looks > 0) {
            // Unsigned subtraction gives the elapsed time across the wrap: 0xFFFFF000 plus 20000
            // ms passes 2^32, and the difference is still 20000.
            EXPECT_EQ(clock.Now() - row.start, row.seconds * 1000);
        }
    }
}

TEST(StartDelay, LongerThanTheClockCanSpan) {
    // 50 days is more than the 32-bit millisecond clock holds; step in big
    // strides so the test stays quick.
    ManualClock clock(123);
    int looks = 0;
    auto pause = [&](uint32_t) {
        ++looks;
        clock.Advance(3600 * 1000);
        return true;
    };
    // 50 days is 4,320,000,000 ms, past the 4,294,967,295 a 32-bit clock holds; hour-long strides
    // give 1200 looks.
    EXPECT_TRUE(WaitStartDelay(123, 50 * 86400, pause));
    EXPECT_EQ(looks, 50 * 24);
}

TEST(StartDelay, GivingUpEndsTheWait) {
    ManualClock clock(0);
    SteppedPause pause{clock};
    pause.giveUpAfter = 42;
    // The refusal ends the wait early, and the result is false.
    EXPECT_FALSE(WaitStartDelay(0, 5, std::ref(pause)));
    EXPECT_EQ(pause.looks, 42);
}

}  // namespace
}  // namespace kestrel
