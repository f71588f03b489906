// CPlayoutController: the playout queue's target fill from the measured arrival jitter, and the resampling
// ratio that holds it.
#pragma once

#include <array>
#include <cstdint>

namespace kestrel {

// Steers the fill of a playout queue, all in the device's sample frames.
//
// The caller reports the fill it finds each time new audio arrives, just
// before queueing it (with a steady device and bursty arrivals that is where
// the fill is lowest), and the fill just after. Every interval of device
// time the depth of that interval's deepest dip below its mean fill is kept,
// over a sliding window: the arrival jitter is the deepest dip of the window.
// The target of the mean fill is that jitter plus a safety margin and one
// device block, so it rises within one interval after late audio (or an
// underrun) and falls once the late audio has left the window. Dips are
// measured against each interval's own mean, so a fill that is still moving
// towards its target does not count as jitter.
//
// A PI loop on the filtered mean fill sets the resampling ratio (input frames
// per output frame: above 1 drains the queue): within +-kDriftBound for
// clock drift, up to +-kMoveBound while the fill is far from the target.
class CPlayoutController {
public:
    static constexpr int kWindowIntervals = 100;
    static constexpr double kIntervalMs = 100;  // the window is 10 s
    static constexpr double kMarginMs = 2;
    static constexpr double kDriftBound = 0.002;
    static constexpr double kMoveBound = 0.005;
    static constexpr double kMoveThresholdMs = 4;  // beyond this the larger bound applies
    static constexpr double kStartJitterMs = 20;   // assumed until the window holds a measure

    // rate: device frames per second; blockFrames: the device's block.
    void Reset(int rate, int blockFrames);

    // The fill found as audio arrives, and how many frames the device has
    // played in all (it only grows; its steps close the intervals).
    void Observe(int64_t fillFrames, int64_t playedFrames);
    // The fill just after the arrival was queued (for the mean delay).
    void Queued(int64_t fillFrames);

    // The ratio to resample by now.
    double Ratio() const { return ratio_; }
    // The target of the mean fill, and the fill at which to start playing
    // (with the jitter assumed before it is measured).
    int64_t TargetFrames() const { return target_; }
    int64_t StartFrames() const;
    // The measured jitter and the queue's mean fill over the last interval.
    int64_t JitterFrames() const { return jitter_; }
    double MeanFillMs() const { return rate_ > 0 ? meanFill_ * 1000.0 / rate_ : 0.0; }
    double JitterMs() const { return rate_ > 0 ? static_cast<double>(jitter_) * 1000.0 / rate_ : 0.0; }
    // Intervals closed since Reset.
    int64_t Intervals() const { return intervals_; }

private:
    void CloseInterval();
    int64_t Frames(double ms) const;

    int rate_ = 48000;
    int blockFrames_ = 144;
    int64_t intervalFrames_ = 4800;
    int64_t intervalEnd_ = -1;  // played frames where the open interval ends
    int64_t low_ = -1;          // lowest fill in the open interval (-1: none yet)
    double fillSum_ = 0;
    int64_t fillCount_ = 0;

    std::array<double, kWindowIntervals> dips_{};
    int count_ = 0;  // dips in the window
    int next_ = 0;
    int64_t intervals_ = 0;

    int64_t jitter_ = 0;
    int64_t target_ = 0;
    double filtered_ = -1;  // filtered mean fill; -1 before the first interval
    double integral_ = 0;
    double ratio_ = 1.0;
    double meanFill_ = 0;
};

}  // namespace kestrel
