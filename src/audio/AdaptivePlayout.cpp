// CAdaptivePlayout: an output's adaptive playout: the fill it steers to, the resampling that holds it, the
// fade-in after the device ran dry.
#include "audio/AdaptivePlayout.h"

#include <algorithm>
#include <new>

#include "audio/DeviceTrace.h"

namespace kestrel {

bool CAdaptivePlayout::Init() {
    // Allocates the block only once, so a second Init keeps it; it holds two samples for each of
    // kMaxFrames frames.
    if (!out_) out_.reset(new (std::nothrow) int16_t[static_cast<size_t>(kMaxFrames) * 2]);
    return out_ != nullptr;
}

bool CAdaptivePlayout::Start(int rate, int channels, int blockFrames) {
    rate_ = rate;
    channels_ = channels;
    // Each Start resets the controller and the counts, so fill history from an earlier device does
    // not steer this one.
    controller_.Reset(rate, blockFrames);
    queuedFrames_ = 0;
    toldFrames_ = 0;
    fadeIn_ = false;
    // Fails when Init has not allocated the block or the resampler cannot start for this channel
    // count.
    return out_ && resampler_.Init(channels);
}

void CAdaptivePlayout::Arrive(int64_t fillFrames) {
    // Nothing left: the device ran dry, and what comes now fades in.
    if (fillFrames == 0 && queuedFrames_ > 0 && !fadeIn_) {
        fadeIn_ = true;
        DeviceTrace("CAdaptivePlayout.Arrive: Ran dry, fading in!\n");
    }
    const int64_t intervals = controller_.Intervals();
    // The second argument is what the device has played since Start: frames queued minus frames it
    // still holds.
    controller_.Observe(fillFrames, queuedFrames_ - fillFrames);
    // Traces once per hundred intervals, when the count crosses a multiple of 100 (e.g. 199 to
    // 200).
    if (controller_.Intervals() / 100 != intervals / 100) {
        DeviceTrace("CAdaptivePlayout.Arrive: Fill %.1f ms, target %.1f ms, jitter %.1f ms, ratio %.6f\n",
                    controller_.MeanFillMs(), static_cast<double>(controller_.TargetFrames()) * 1000 / rate_,
                    controller_.JitterMs(), controller_.Ratio());
    }
}

void CAdaptivePlayout::Tell(int64_t frames) {
    if (toldFrames_ == 0) toldFrames_ = frames;
}

void CAdaptivePlayout::Steer(bool fixedDelay) {
    double ratio = controller_.Ratio();
    if (fixedDelay) {
        // The sign of the pending correction picks the drift bound; with none the ratio is exactly
        // 1.
        ratio = toldFrames_ > 0   ? 1 - CPlayoutController::kDriftBound
                : toldFrames_ < 0 ? 1 + CPlayoutController::kDriftBound
                                  : 1.0;
    }
    resampler_.SetRatio(ratio, rate_ / 10);
}

int CAdaptivePlayout::Process(const int16_t* in, int frames, int* consumed) {
    int used = 0;
    const int out = resampler_.Process(in, frames, &used, out_.get(), kMaxFrames);
    *consumed = used;
    if (toldFrames_ != 0) {
        // out - used is what this block gained: told 100, out 480, used 470 leaves 90. When the
        // rest reaches zero or changes sign it is cleared, so an overshoot never becomes an
        // opposite correction.
        const int64_t left = toldFrames_ - (out - used);
        toldFrames_ = (left > 0) == (toldFrames_ > 0) ? left : 0;
    }
    if (out > 0 && fadeIn_) {
        // At 48000 frames per second the ramp is 96 frames, with gain f/ramp, so the first frame
        // is silent; only this one block fades.
        const int ramp = std::max(1, rate_ * kFadeMs / 1000);
        for (int f = 0; f < std::min(out, ramp); ++f) {
            for (int c = 0; c < channels_; ++c) {
                int16_t& v = out_[static_cast<size_t>(f * channels_ + c)];
                v = static_cast<int16_t>(v * f / ramp);
            }
        }
        fadeIn_ = false;
    }
    queuedFrames_ += out;
    return out;
}

void CAdaptivePlayout::FadeOut(int16_t* samples, int frames) const {
    // The ramp is clamped to the block; gain (ramp - 1 - f)/ramp makes the last frame zero.
    const int ramp = std::min(frames, std::max(1, rate_ * kFadeMs / 1000));
    int16_t* tail = samples + static_cast<ptrdiff_t>(frames - ramp) * channels_;
    for (int f = 0; f < ramp; ++f) {
        for (int c = 0; c < channels_; ++c) {
            int16_t& v = tail[f * channels_ + c];
            v = static_cast<int16_t>(v * (ramp - 1 - f) / ramp);
        }
    }
}

}  // namespace kestrel
