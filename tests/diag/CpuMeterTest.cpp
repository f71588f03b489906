// Tests of the CPU meter: loads from the kernel's counters, the first
// reading, the alarm colours and the time kept for the version check.
#include "diag/CpuMeter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>

namespace kestrel {
namespace {

// Hands out prepared counter readings; an empty queue reads as a failure.
struct FakeProcStat {
    std::deque<CpuTimes> readings;
    bool Read(CpuTimes& t) {
        if (readings.empty()) return false;
        t = readings.front();
        readings.pop_front();
        return true;
    }
};

struct Clock {
    std::time_t now = 1709301909;  // 2024-03-01 14:05:09 UTC
};

CCpuMeter MeterOver(FakeProcStat& stat, Clock& clock) {
    return CCpuMeter([&stat](CpuTimes& t) { return stat.Read(t); }, [&clock] { return clock.now; });
}

TEST(CpuMeterTest, FirstReadingIsTheAverageSinceStartWithinZeroToHundred) {
    struct Case {
        CpuTimes first;
        int expected;
    };
    const Case cases[] = {
        {{750, 1000}, 25}, {{0, 1000}, 100}, {{1000, 1000}, 0}, {{1, 3}, 67},  // 100 - 33
        {{1200, 1000}, 0},  // idle above total (counters read apart) clamps to 0
        {{0, 0}, 0},        // nothing counted yet: no reading
    };
    for (const Case& c : cases) {
        FakeProcStat stat{{c.first}};
        Clock clock;
        CCpuMeter meter = MeterOver(stat, clock);
        EXPECT_EQ(meter.Read(), c.expected) << c.first.idle << "/" << c.first.total;
    }
}

TEST(CpuMeterTest, LaterReadingsMeasureSinceThePreviousOne) {
    FakeProcStat stat{{{100, 1000}, {150, 1100}, {150, 1200}, {250, 1300}, {240, 1400}, {240, 1400}}};
    Clock clock;
    CCpuMeter meter = MeterOver(stat, clock);
    EXPECT_EQ(meter.Read(), 90);
    EXPECT_EQ(meter.Read(), 50);   // 50 idle of 100
    EXPECT_EQ(meter.Read(), 100);  // no idle time at all
    EXPECT_EQ(meter.Read(), 0);    // all idle
    EXPECT_EQ(meter.Read(), 100);  // idle stepped back: counted as none
    EXPECT_EQ(meter.Read(), 0);    // the counters did not move: no reading
    EXPECT_EQ(meter.Read(), 0);    // the counters cannot be read: no reading
}

TEST(CpuMeterTest, ShownWithAlarmColoursAboveEighty) {
    struct Case {
        int load;
        const char* text;
        uint32_t textColour;
        uint32_t background;
    };
    const Case cases[] = {
        {0, "CPU: 0%", 0x000000, 0xE0E8E0},     {80, "CPU: 80%", 0x000000, 0xE0E8E0},
        {81, "CPU: 81%", 0x0000FF, 0xD2D2E0},   {100, "CPU: 100%", 0x0000FF, 0xD2D2E0},
        {130, "CPU: 100%", 0x0000FF, 0xD2D2E0}, {-5, "CPU: 0%", 0x000000, 0xE0E8E0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CCpuMeter::Text(c.load), c.text);
        CpuColours colours = CCpuMeter::Colours(c.load);
        EXPECT_EQ(colours.text, c.textColour) << c.load;
        EXPECT_EQ(colours.background, c.background) << c.load;
    }
}

TEST(CpuMeterTest, KeepsTheTimeOfTheLastReadingForTheVersionCheck) {
    const char* oldTz = std::getenv("TZ");
    std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    tzset();

    FakeProcStat stat{{{100, 1000}}};
    Clock clock;
    CCpuMeter meter = MeterOver(stat, clock);
    // No reading yet: the time now.
    EXPECT_EQ(meter.ReadingTimestamp(), "2024-03-01 14:05:09");
    clock.now += 61;
    meter.Read();
    clock.now += 3600;
    EXPECT_EQ(meter.ReadingTimestamp(), "2024-03-01 14:06:10");
    // A failed reading leaves the time of the last good one.
    meter.Read();
    EXPECT_EQ(meter.ReadingTimestamp(), "2024-03-01 14:06:10");

    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(CpuMeterTest, ReadsThisMachine) {
    CCpuMeter meter;
    // Two real readings: each within range.
    int first = meter.Read();
    int second = meter.Read();
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 100);
    EXPECT_GE(second, 0);
    EXPECT_LE(second, 100);
    CpuTimes times;
    ASSERT_TRUE(ReadCpuTimes(times));
    EXPECT_GT(times.total, 0u);
    EXPECT_LE(times.idle, times.total);
}

}  // namespace
}  // namespace kestrel
