// CPlayoutController: the playout queue's target fill from the measured arrival jitter, and the resampling
// ratio that holds it.
#include "audio/PlayoutController.h"

#include <algorithm>
#include <cmath>

namespace kestrel {
namespace {

// Intervals before the window's measure is trusted on its own.
constexpr int kMeasuredIntervals = 10;
// The filtered fill follows each interval's mean by this share.
constexpr double kFilter = 0.2;
// Loop gains per interval: the share of the error the P part removes in one
// interval, and the I part's, critically damped.
constexpr double kP = 0.05;
constexpr double kI = kP * kP / 4;

}  // namespace

int64_t CPlayoutController::Frames(double ms) const {
    return std::llround(ms * rate_ / 1000.0);
}

void CPlayoutController::Reset(int rate, int blockFrames) {
    *this = CPlayoutController{};
    rate_ = std::max(rate, 1000);
    blockFrames_ = std::max(blockFrames, 1);
    intervalFrames_ = Frames(kIntervalMs);
    jitter_ = Frames(kStartJitterMs);
    target_ = Frames(kMarginMs) + blockFrames_ + jitter_;
}

int64_t CPlayoutController::StartFrames() const {
    return Frames(kMarginMs) + blockFrames_ + Frames(kStartJitterMs);
}

void CPlayoutController::Observe(int64_t fillFrames, int64_t playedFrames) {
    if (intervalEnd_ < 0) intervalEnd_ = playedFrames + intervalFrames_;
    while (playedFrames >= intervalEnd_) {
        CloseInterval();
        intervalEnd_ += intervalFrames_;
    }
    low_ = low_ < 0 ? fillFrames : std::min(low_, fillFrames);
    Queued(fillFrames);
}

void CPlayoutController::Queued(int64_t fillFrames) {
    fillSum_ += static_cast<double>(fillFrames);
    ++fillCount_;
}

void CPlayoutController::CloseInterval() {
    ++intervals_;
    if (fillCount_ == 0 || low_ < 0) return;  // nothing arrived: the next arrival's fill tells
    meanFill_ = fillSum_ / static_cast<double>(fillCount_);
    const double dip = meanFill_ - static_cast<double>(low_);
    fillSum_ = 0;
    fillCount_ = 0;
    low_ = -1;
    dips_[static_cast<size_t>(next_)] = dip;
    next_ = (next_ + 1) % kWindowIntervals;
    count_ = std::min(count_ + 1, kWindowIntervals);

    jitter_ = std::llround(*std::max_element(dips_.begin(), dips_.begin() + count_));
    if (count_ < kMeasuredIntervals) jitter_ = std::max(jitter_, Frames(kStartJitterMs));
    target_ = Frames(kMarginMs) + blockFrames_ + jitter_;

    filtered_ = filtered_ < 0 ? meanFill_ : filtered_ + kFilter * (meanFill_ - filtered_);
    // Positive: more is queued than needed, so play it slightly faster.
    const double error = (filtered_ - static_cast<double>(target_)) / static_cast<double>(intervalFrames_);
    const double far = static_cast<double>(Frames(kMoveThresholdMs)) / static_cast<double>(intervalFrames_);
    const double bound = std::abs(error) > far ? kMoveBound : kDriftBound;
    const double proposed = kP * error + integral_;
    // The integral, which carries the clock drift, stops growing while the
    // ratio is at its bound.
    if (std::abs(proposed) < bound) integral_ = std::clamp(integral_ + kI * error, -kDriftBound, kDriftBound);
    ratio_ = 1 + std::clamp(kP * error + integral_, -bound, bound);
}

}  // namespace kestrel
