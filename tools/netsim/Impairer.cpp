// CImpairer: decides what happens to each datagram of one relay direction.
#include "netsim/Impairer.h"

namespace kestrel {
namespace {

// Each call advances x, so successive calls fill the four state words with different values from
// one seed.
uint64_t SplitMix64(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t Rotl(uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

}  // namespace

CImpairer::CImpairer(const ImpairmentConfig& config, uint64_t seed) : config_(config) {
    uint64_t x = seed;
    for (uint64_t& s : state_) s = SplitMix64(x);
}

// xoshiro256**: fixed output on every platform, unlike the standard library's
// distributions.
double CImpairer::Uniform() {
    // The output is taken from state_[1] before the state is stepped.
    const uint64_t result = Rotl(state_[1] * 5, 7) * 9;
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = Rotl(state_[3], 45);
    // The top 53 bits times 2^-53 give a double in [0, 1).
    return static_cast<double>(result >> 11) * 0x1.0p-53;
}

// Steps run back to back from the first arrival: with steps of 20 ms for 10 s and 50 ms for 5 s,
// 12 s in gives 50, and 20 s in also gives 50 as the last step holds.
uint32_t CImpairer::JitterMsAt(uint64_t arrivalUs) const {
    if (config_.jitterSteps.empty()) return config_.jitterMs;
    uint64_t stepEndUs = firstArrivalUs_;
    for (const JitterStep& step : config_.jitterSteps) {
        stepEndUs += static_cast<uint64_t>(step.seconds) * 1000000u;
        if (arrivalUs < stepEndUs) return step.jitterMs;
    }
    return config_.jitterSteps.back().jitterMs;
}

uint64_t CImpairer::Release(uint64_t arrivalUs, double draw) {
    const uint64_t jitterUs = static_cast<uint64_t>(JitterMsAt(arrivalUs)) * 1000u;
    uint64_t release = arrivalUs + static_cast<uint64_t>(config_.delayMs) * 1000u +
                       static_cast<uint64_t>(draw * static_cast<double>(jitterUs + 1));
    // lastReleaseUs_ is the latest release so far, duplicate copies included.
    if (!config_.reorder && release < lastReleaseUs_) release = lastReleaseUs_;
    if (release > lastReleaseUs_) lastReleaseUs_ = release;
    return release;
}

DatagramFate CImpairer::Next(uint64_t arrivalUs) {
    DatagramFate fate;
    fate.number = ++count_;
    if (fate.number == 1) firstArrivalUs_ = arrivalUs;
    // All four draws are taken before any decision, so every fate consumes the same amount of the
    // stream.
    const double lossDraw = Uniform();
    const double duplicate_draw = Uniform();
    const double jitterDraws[2] = {Uniform(), Uniform()};

    for (const DropRange& r : config_.drops) {
        if (fate.number >= r.first && fate.number <= r.last) fate.scriptedDrop = true;
    }
    // Scripted drops take precedence over random loss.
    if (fate.scriptedDrop) return fate;
    if (lossDraw * 100.0 < config_.lossPercent) {
        fate.lost = true;
        return fate;
    }
    fate.copies = duplicate_draw * 100.0 < config_.duplicate_percent ? 2 : 1;
    // The second copy gets its own jitter draw, and without reordering it cannot be released
    // before the first.
    for (int i = 0; i < fate.copies; ++i) fate.releaseUs[i] = Release(arrivalUs, jitterDraws[i]);
    return fate;
}

}  // namespace kestrel
