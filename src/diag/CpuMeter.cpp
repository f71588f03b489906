// CCpuMeter: the machine's processor load, read once a second for the status strip.
#include "diag/CpuMeter.h"

#include <algorithm>
#include <cstdio>

namespace kestrel {

CCpuMeter::CCpuMeter(CpuTimesReader reader, std::function<std::time_t()> now)
    : reader_(std::move(reader)), now_(std::move(now)) {}

int CCpuMeter::Read() {
    CpuTimes times;
    if (!reader_ || !reader_(times)) return 0;
    readingTime_.store(static_cast<int64_t>(now_()), std::memory_order_relaxed);
    // The counters only grow, but the kernel's idle time has been seen to
    // step back a little (waits for input and output are estimated): a
    // difference below zero counts as none.
    const int64_t total = static_cast<int64_t>(times.total - previous_.total);
    const int64_t idle = static_cast<int64_t>(times.idle - previous_.idle);
    previous_ = times;
    if (total <= 0) return 0;
    const int64_t load = 100 - std::max<int64_t>(idle, 0) * 100 / total;
    return static_cast<int>(std::clamp<int64_t>(load, 0, 100));
}

std::string CCpuMeter::ReadingTimestamp() const {
    int64_t when = readingTime_.load(std::memory_order_relaxed);
    std::time_t t = when >= 0 ? static_cast<std::time_t>(when) : now_();
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    char text[80];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string CCpuMeter::Text(int load) {
    return "CPU: " + std::to_string(std::clamp(load, 0, 100)) + "%";
}

CpuColours CCpuMeter::Colours(int load) {
    if (load > kCpuAlarmLoad) return {kCpuAlarmText, kCpuAlarmBackground};
    return {kCpuNormalText, kCpuNormalBackground};
}

}  // namespace kestrel
