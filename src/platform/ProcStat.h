// ProcStat: the processor time counters of /proc/stat.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrel {

// The machine's processor time since boot, all processors together, in the
// kernel's clock ticks.
struct CpuTimes {
    uint64_t idle = 0;   // idle, including waits for input and output
    uint64_t total = 0;  // every state the kernel counts (guest time is inside user time)
};

// Reads the "cpu" line of /proc/stat. False when the file cannot be read or
// its first line is not the summary line.
bool ReadCpuTimes(CpuTimes& times);

// Parses the text of /proc/stat: "cpu  user nice system idle iowait irq
// softirq steal ..." on its first line (kernels before 2.6 give only the
// first four). False when the line is missing or malformed.
bool ParseCpuTimes(std::string_view text, CpuTimes& times);

}  // namespace kestrel
