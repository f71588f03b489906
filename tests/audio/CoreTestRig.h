// Shared set-up of the playout and capture client tests: a simulated virtual
// device, a hand-stepped clock and a trace collector.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "audio/backends/virtual/VirtualComponent.h"
#include "base/Trace.h"
#include "platform/Clock.h"

namespace kestrel::test {

// Collects trace lines while it lives (without their clock stamp).
class TraceLines {
public:
    TraceLines() {
        SetTraceSink(
            [](std::string_view line, void* self) {
                size_t blank = line.find(' ');
                static_cast<TraceLines*>(self)->lines.emplace_back(
                    blank == std::string_view::npos ? line : line.substr(blank + 1));
            },
            this);
    }
    ~TraceLines() { SetTraceSink(nullptr, nullptr); }
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;

    int Count(std::string_view part) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        }));
    }
    bool Has(std::string_view line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    void Clear() { lines.clear(); }

    std::vector<std::string> lines;
};

inline VirtualComponentOptions SimulatedDevice(double ppm = 0.0) {
    VirtualComponentOptions o;
    o.pacing = VirtualPacing::kSimulated;
    o.clockOffsetPpm = ppm;
    o.recordLimitSamples = 48000u * 2u * 10u;
    return o;
}

// The process clock and the virtual device's clock, stepped together.
class SimulatedTime {
public:
    explicit SimulatedTime(CVirtualComponent& device) : device_(device), clock_(1000) {}
    void AdvanceMs(uint32_t ms) {
        clock_.Advance(ms);
        device_.Advance(static_cast<uint64_t>(ms) * 1000u);
    }
    uint32_t Now() const { return clock_.Now(); }

private:
    CVirtualComponent& device_;
    ManualClock clock_;
};

}  // namespace kestrel::test
