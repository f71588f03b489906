// Tests of the /proc/stat reader behind the CPU meter.
#include "platform/ProcStat.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(ProcStatTest, ParsesTheSummaryLine) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t idle;
        uint64_t total;
    };
    const Case cases[] = {
        // user nice system idle iowait irq softirq steal guest guest_nice
        {"cpu  100 5 50 800 20 3 2 10 40 0\ncpu0 50 2 25 400 10 1 1 5 20 0\n", true, 820, 990},
        {"cpu  1 2 3 4\n", true, 4, 10},  // old kernels: four fields
        {"cpu  1 2 3 4", true, 4, 10},    // no line end
        {"cpu  1 2 3\n", false, 0, 0},    // too few
        {"cpu0 1 2 3 4 5 6 7 8\n", false, 0, 0},
        {"intr 1 2 3 4\n", false, 0, 0},
        {"cpu  1 2 x 4\n", false, 0, 0},
        {"cpu  1 2 -3 4\n", false, 0, 0},
        {"cpu  1 2 99999999999999999999999 4\n", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        CpuTimes times{7, 7};
        EXPECT_EQ(ParseCpuTimes(c.text, times), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(times.idle, c.idle) << c.text;
            EXPECT_EQ(times.total, c.total) << c.text;
        } else {
            EXPECT_EQ(times.idle, 7u);  // untouched
        }
    }
}

}  // namespace
}  // namespace kestrel
