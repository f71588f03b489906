// ProcStat: the processor time counters of /proc/stat.
#include "platform/ProcStat.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

namespace kestrel {

bool ParseCpuTimes(std::string_view text, CpuTimes& times) {
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.substr(0, 4) != "cpu ") return false;
    line.remove_prefix(4);
    // user nice system idle iowait irq softirq steal; guest and guest_nice
    // are already counted in user and nice.
    constexpr int kFields = 8;
    uint64_t value[kFields] = {};
    int count = 0;
    while (count < kFields) {
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (line.empty()) break;
        auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value[count]);
        if (error != std::errc() || (end != line.data() + line.size() && *end != ' ')) return false;
        line.remove_prefix(static_cast<size_t>(end - line.data()));
        ++count;
    }
    if (count < 4) return false;
    CpuTimes result;
    for (int i = 0; i < count; ++i) result.total += value[i];
    result.idle = value[3] + value[4];
    times = result;
    return true;
}

bool ReadCpuTimes(CpuTimes& times) {
    int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The summary line comes first; one read holds it.
    char buffer[512];
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n <= 0) return false;
    return ParseCpuTimes(std::string_view(buffer, static_cast<size_t>(n)), times);
}

}  // namespace kestrel
