// CImpairer: decides what happens to each datagram of one relay direction.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrel {

// Datagrams first..last of one direction (numbered from 1) are dropped.
struct DropRange {
    uint64_t first = 0;
    uint64_t last = 0;
};

// jitterMs of jitter for seconds, one step of a jitter schedule.
struct JitterStep {
    uint32_t jitterMs = 0;
    uint32_t seconds = 0;
};

struct ImpairmentConfig {
    uint32_t delayMs = 0;   // fixed one-way delay
    uint32_t jitterMs = 0;  // extra delay, uniform in 0..jitterMs
    // When not empty, the jitter follows these steps from the direction's
    // first datagram on, in place of jitterMs; the last step holds on.
    std::vector<JitterStep> jitterSteps;
    bool reorder = false;  // jitter may let a datagram overtake earlier ones
    double lossPercent = 0;
    double duplicate_percent = 0;
    std::vector<DropRange> drops;
};

// What becomes of one datagram: dropped (by the script or at random) or sent
// once or twice at the given times.
struct DatagramFate {
    uint64_t number = 0;  // 1 for the first datagram of the direction
    bool scriptedDrop = false;
    bool lost = false;
    int copies = 0;
    uint64_t releaseUs[2] = {0, 0};
};

// Deterministic: the fates depend only on the seed, the configuration, the
// order of the datagrams and their arrival times, never on the clock of the
// machine or on what happens in the other direction. Every datagram takes
// the same number of random draws whatever its fate, so a scripted drop does
// not shift the random choices of the datagrams after it.
// Without reordering, a copy is never released before the copy released
// before it: a long draw holds back the datagrams behind it, as a queue does.
// One thread.
class CImpairer {
public:
    CImpairer(const ImpairmentConfig& config, uint64_t seed);

    DatagramFate Next(uint64_t arrivalUs);

private:
    double Uniform();  // in [0, 1)
    uint64_t Release(uint64_t arrivalUs, double draw);
    uint32_t JitterMsAt(uint64_t arrivalUs) const;

    ImpairmentConfig config_;
    uint64_t state_[4];
    uint64_t count_ = 0;
    uint64_t lastReleaseUs_ = 0;
    uint64_t firstArrivalUs_ = 0;  // of the direction's first datagram
};

}  // namespace kestrel
