/*
 * Checks CTimeout against time set by a ManualClock made before it, so no test waits in real time.
 * A table of cases starts the time-out, moves the clock and compares Expired and Elapsed, with
 * deadlines computed modulo 2^32: 4294967000 + 1000 wraps to 704. A second test covers a time-out
 * never started or stopped, and shows Elapsed measured afresh at each call.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Timeout.h"

namespace kestrel {
namespace {

struct TimeoutCase {
    const char* name;
    uint32_t start;
    uint32_t duration;
    uint32_t checkAt;
    bool expired;
};

TEST(CTimeout, ExpiresAtTheDeadlineAcrossTheWrap) {
    const TimeoutCase cases[] = {
        {"before deadline", 1000, 500, 1499, false},
        {"at deadline", 1000, 500, 1500, true},
        {"long after", 1000, 500, 90000, true},
        {"zero duration", 77, 0, 77, true},
        {"wrapping, before the wrap", 4294967000u, 1000, 4294967295u, false},
        {"wrapping, after the wrap but early", 4294967000u, 1000, 703, false},
        {"wrapping, at the deadline", 4294967000u, 1000, 704, true},
        {"wrapping, later", 4294967000u, 1000, 5000, true},
        {"deadline exactly at the wrap", 4294966296u, 1000, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock(c.start);
        CTimeout t;
        t.Start(c.duration);
        clock.Set(c.checkAt);
        EXPECT_EQ(t.Expired(), c.expired);
        if (c.expired) {
            // Unsigned subtraction keeps Elapsed right across the wrap: 704 - 4294967000 is 1000
            // in uint32_t.
            EXPECT_EQ(t.Elapsed(), c.checkAt - c.start);
        }
    }
}

TEST(CTimeout, StaysExpiredAndMeasuresEachCall) {
    ManualClock clock(100);
    CTimeout t;
    EXPECT_FALSE(t.Expired());  // never started
    t.Start(50);
    EXPECT_TRUE(t.IsActive());
    clock.Set(160);
    EXPECT_TRUE(t.Expired());
    // 160 - 100 = 60, and later 400 - 100 = 300.
    EXPECT_EQ(t.Elapsed(), 60u);
    clock.Set(400);
    EXPECT_TRUE(t.Expired());
    EXPECT_EQ(t.Elapsed(), 300u);
    t.Stop();
    EXPECT_FALSE(t.Expired());
    EXPECT_FALSE(t.IsActive());
}

}  // namespace
}  // namespace kestrel
