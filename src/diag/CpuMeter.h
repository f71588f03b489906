// CCpuMeter: the machine's processor load, read once a second for the status strip.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "platform/ProcStat.h"

namespace kestrel {

// The colours of the load field (0x00BBGGRR).
struct CpuColours {
    uint32_t text;
    uint32_t background;
};

inline constexpr int kCpuAlarmLoad = 80;  // a load above this is shown in alarm colours
inline constexpr uint32_t kCpuAlarmText = 0x0000FF;
inline constexpr uint32_t kCpuAlarmBackground = 0xD2D2E0;
inline constexpr uint32_t kCpuNormalText = 0x000000;
inline constexpr uint32_t kCpuNormalBackground = 0xE0E8E0;

// Reads the processor time counters; false when they cannot be read.
using CpuTimesReader = std::function<bool(CpuTimes&)>;

// The load of all processors since the previous reading, from the kernel's
// idle and total time counters. The first reading, with nothing before it,
// gives the average since the machine started.
// Read() on one thread (the user-interface thread); ReadingTimestamp() on
// any thread.
class CCpuMeter {
public:
    explicit CCpuMeter(
        CpuTimesReader reader = ReadCpuTimes,
        std::function<std::time_t()> now = [] { return std::time(nullptr); });

    // The load in percent, 0 to 100; 0 when there is no reading (the
    // counters cannot be read or did not move). Each reading also keeps
    // the time it was made.
    int Read();

    // The local time of the last reading, or of now when there was none,
    // as "2024-03-01 14:05:09": what the version check reports.
    std::string ReadingTimestamp() const;

    // "CPU: 12%"; the load is clamped to 0 to 100.
    static std::string Text(int load);
    // Alarm colours above kCpuAlarmLoad, the normal ones otherwise.
    static CpuColours Colours(int load);

private:
    CpuTimesReader reader_;
    std::function<std::time_t()> now_;
    CpuTimes previous_;  // zero before the first reading
    std::atomic<int64_t> readingTime_{-1};
};

}  // namespace kestrel
