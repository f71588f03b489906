/*
 * Tests of CImpairer, which is built from an ImpairmentConfig and a seed and, for each datagram
 * arrival passed to Next in order, returns its fate: a number counted from 1, scripted drop or
 * random loss, zero to two copies, and a release time for each copy. Fates feeds arrivals at a
 * fixed spacing from 1 s and collects the results, Count sums them, and SameFates compares two
 * runs. The tests check that the seed fixes every choice, that rates hold and are exact at 0 and
 * 100 %, that delay plus jitter bounds each hold time, and that a jitter schedule switches by
 * time. They also check that reordering needs its flag and that scripted drops hit only their
 * inclusive ranges without changing other datagrams' choices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "netsim/Impairer.h"

namespace kestrel {
namespace {

// The fates of count datagrams arriving every spacingUs microseconds.
std::vector<DatagramFate> Fates(const ImpairmentConfig& config, uint64_t seed, int count,
                                uint64_t spacingUs = 1000) {
    CImpairer impairer(config, seed);
    std::vector<DatagramFate> fates;
    // The arrival times rise strictly, so each run of the same config and seed sees the same
    // sequence of calls.
    for (int i = 0; i < count; ++i) fates.push_back(impairer.Next(1000000 + i * spacingUs));
    return fates;
}

struct Totals {
    int dropped = 0, lost = 0, duplicated = 0, copies = 0;
};

Totals Count(const std::vector<DatagramFate>& fates) {
    Totals t;
    for (const auto& f : fates) {
        t.dropped += f.scriptedDrop;
        t.lost += f.lost;
        // A bool adds as 0 or 1, so duplicated counts the fates sent twice, while copies counts
        // every datagram sent out.
        t.duplicated += f.copies == 2;
        t.copies += f.copies;
    }
    return t;
}

bool SameFates(const std::vector<DatagramFate>& a, const std::vector<DatagramFate>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The datagram number and scripted flag are not compared; both release slots are, even
        // when fewer copies were sent.
        if (a[i].lost != b[i].lost || a[i].copies != b[i].copies || a[i].releaseUs[0] != b[i].releaseUs[0] ||
            a[i].releaseUs[1] != b[i].releaseUs[1]) {
            return false;
        }
    }
    return true;
}

TEST(CImpairer, LossAndDuplicationFollowTheirRatesAndTheSeed) {
    ImpairmentConfig config;
    config.lossPercent = 10;
    config.duplicate_percent = 5;
    config.delayMs = 20;
    config.jitterMs = 10;
    const int n = 20000;
    const auto a = Fates(config, 42, n);
    const auto b = Fates(config, 42, n);
    EXPECT_TRUE(SameFates(a, b));  // the same seed gives the same fates
    EXPECT_FALSE(SameFates(a, Fates(config, 43, n)));

    const Totals t = Count(a);
    EXPECT_EQ(t.dropped, 0);
    // Within six standard deviations of the binomial rates.
    EXPECT_NEAR(t.lost, n * 0.10, 6 * 42.4);
    EXPECT_NEAR(t.duplicated, (n - t.lost) * 0.05, 6 * 29.3);
    // Each surviving datagram goes out once and each duplicated one once more, so copies = n -
    // lost + duplicated.
    EXPECT_EQ(t.copies, n - t.lost + t.duplicated);
    for (int i = 0; i < n; ++i) EXPECT_EQ(a[i].number, static_cast<uint64_t>(i + 1));
}

TEST(CImpairer, EdgeRatesAreExact) {
    ImpairmentConfig none;
    Totals t = Count(Fates(none, 7, 5000));
    EXPECT_EQ(t.lost, 0);
    EXPECT_EQ(t.duplicated, 0);
    EXPECT_EQ(t.copies, 5000);

    ImpairmentConfig all;
    all.lossPercent = 100;
    EXPECT_EQ(Count(Fates(all, 7, 5000)).lost, 5000);

    ImpairmentConfig twice;
    twice.duplicate_percent = 100;
    EXPECT_EQ(Count(Fates(twice, 7, 5000)).copies, 10000);
}

TEST(CImpairer, DelayAndJitterStayWithinTheirBounds) {
    struct Case {
        uint32_t delayMs, jitterMs;
        bool reorder;
    };
    // With no jitter, every copy must be held exactly the delay; the fixed 20 % duplication also
    // checks that the second copies keep to the bounds.
    const Case cases[] = {{0, 0, false}, {25, 0, false}, {25, 10, true}, {0, 40, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delayMs << "+" << c.jitterMs);
        ImpairmentConfig config;
        config.delayMs = c.delayMs;
        config.jitterMs = c.jitterMs;
        config.reorder = c.reorder;
        config.duplicate_percent = 20;
        CImpairer impairer(config, 3);
        uint64_t lowest = UINT64_MAX, highest = 0;
        for (int i = 0; i < 5000; ++i) {
            const uint64_t arrival = 500000 + i * 700;
            const DatagramFate f = impairer.Next(arrival);
            for (int k = 0; k < f.copies; ++k) {
                const uint64_t held = f.releaseUs[k] - arrival;
                lowest = std::min(lowest, held);
                highest = std::max(highest, held);
            }
        }
        EXPECT_GE(lowest, c.delayMs * 1000u);
        EXPECT_LE(highest, (c.delayMs + c.jitterMs) * 1000u);
        if (c.jitterMs > 0) {
            // The jitter is used, not just allowed.
            EXPECT_LT(lowest, c.delayMs * 1000u + c.jitterMs * 100u);
            EXPECT_GT(highest, c.delayMs * 1000u + c.jitterMs * 900u);
        }
    }
}

// A schedule of 0, 30 and 0 ms for a second each, then 10 ms for good,
// counted from the direction's first datagram: each datagram's extra delay
// stays within the step it arrived in, and every step's jitter is used.
TEST(CImpairer, AJitterScheduleChangesTheJitterAtEachStep) {
    ImpairmentConfig config;
    config.delayMs = 5;
    config.jitterMs = 200;  // the schedule takes its place
    config.reorder = true;
    // Arrivals every 5 ms give 200 datagrams per step; after the four steps the last value, 10 ms,
    // stays in force, which the fifth bin checks.
    config.jitterSteps = {{0, 1}, {30, 1}, {0, 1}, {10, 1}};
    CImpairer impairer(config, 9);
    const uint64_t start = 2500000;
    struct Seen {
        uint64_t lowest = UINT64_MAX, highest = 0;
    } steps[5];  // the four steps and the time after them
    for (uint64_t t = 0; t < 5000000; t += 5000) {
        const DatagramFate f = impairer.Next(start + t);
        ASSERT_EQ(f.copies, 1);
        // The bin is the whole seconds since the first datagram, capped at 4 for the time after
        // the schedule ends.
        Seen& s = steps[std::min<uint64_t>(t / 1000000, 4)];
        const uint64_t held = f.releaseUs[0] - (start + t);
        s.lowest = std::min(s.lowest, held);
        s.highest = std::max(s.highest, held);
    }
    const uint32_t jitterMs[5] = {0, 30, 0, 10, 10};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(steps[i].lowest, 5000u);
        EXPECT_LE(steps[i].highest, 5000u + jitterMs[i] * 1000u);
        if (jitterMs[i] > 0) {
            EXPECT_GT(steps[i].highest, 5000u + jitterMs[i] * 800u);
        }
    }
}

TEST(CImpairer, ReorderingHappensOnlyWhenEnabled) {
    ImpairmentConfig config;
    config.delayMs = 5;
    config.jitterMs = 30;
    config.duplicate_percent = 10;
    for (bool reorder : {false, true}) {
        SCOPED_TRACE(reorder);
        config.reorder = reorder;
        int overtaken = 0;
        uint64_t previous = 0;
        for (const auto& f : Fates(config, 9, 3000)) {
            for (int k = 0; k < f.copies; ++k) {
                // A copy counts as overtaken when it is released before the latest release seen so
                // far, duplicate copies included; with reordering off there must be none.
                if (f.releaseUs[k] < previous) ++overtaken;
                previous = std::max(previous, f.releaseUs[k]);
            }
        }
        if (reorder) {
            EXPECT_GT(overtaken, 300);
        } else {
            EXPECT_EQ(overtaken, 0);
        }
    }
}

TEST(CImpairer, ScriptedDropsTakeExactlyTheNamedDatagrams) {
    ImpairmentConfig config;
    // Ranges are inclusive and may overlap: {10, 12} and {11, 14} together drop 10 to 14, each
    // once, and {3, 3} drops only datagram 3.
    config.drops = {{3, 3}, {10, 12}, {11, 14}, {100, 100}};
    const std::set<uint64_t> expected = {3, 10, 11, 12, 13, 14, 100};
    std::set<uint64_t> dropped;
    for (const auto& f : Fates(config, 1, 200)) {
        if (f.scriptedDrop) {
            dropped.insert(f.number);
            EXPECT_EQ(f.copies, 0);
        } else {
            EXPECT_EQ(f.copies, 1);
        }
    }
    EXPECT_EQ(dropped, expected);
}

TEST(CImpairer, ScriptedDropsLeaveTheRandomChoicesOfOthersAlone) {
    ImpairmentConfig config;
    config.lossPercent = 20;
    config.jitterMs = 10;
    config.reorder = true;
    const auto plain = Fates(config, 5, 500);
    config.drops = {{50, 60}};
    const auto scripted = Fates(config, 5, 500);
    for (size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(i + 1);
        if (scripted[i].scriptedDrop) {
            // Fate i belongs to datagram i + 1, since numbers start at 1; outside 50 to 60, loss
            // and first release must match the run without scripted drops.
            EXPECT_TRUE(i + 1 >= 50 && i + 1 <= 60);
            continue;
        }
        EXPECT_EQ(scripted[i].lost, plain[i].lost);
        EXPECT_EQ(scripted[i].releaseUs[0], plain[i].releaseUs[0]);
    }
}

}  // namespace
}  // namespace kestrel
