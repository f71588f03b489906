// CAdaptivePlayout: an output's adaptive playout: the fill it steers to, the resampling that holds it, the
// fade-in after the device ran dry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/PlayoutController.h"
#include "codec/VariableResampler.h"

namespace kestrel {

// The part every playout back end shares when it plays out adaptively. The
// back end converts the decoded audio to the device's rate and format and,
// instead of queueing it as it is, tells this object how much the device
// holds as the audio arrives (Arrive), has it resampled by the controller's
// ratio (Steer, Process) and queues what Process made. No sample frame is
// dropped or inserted: a CPlayoutController sets the fill from the measured
// arrival jitter and the ratio that holds it. The first audio after the
// device ran dry fades in.
//
// In the fixed-delay mode a correction the engine asks for (Tell) is made by
// resampling the same number of frames at the drift bound instead.
//
// One thread (the back end's worker side); nothing allocates after Init.
class CAdaptivePlayout {
public:
    // Most frames one Process call makes.
    static constexpr int kMaxFrames = 8192;
    static constexpr int kFadeMs = 2;

    // Allocates the output block. False when it cannot.
    bool Init();
    // Starts afresh for a device of rate frames per second in blocks of
    // blockFrames. False, with ErrorText(), when the resampler cannot start.
    bool Start(int rate, int channels, int blockFrames);

    // Audio arrives while the device plays: fillFrames is what the device
    // holds before it is queued. A fill of 0 after audio was queued means the
    // device ran dry: what comes next fades in.
    void Arrive(int64_t fillFrames);
    // The fill just after the arrival was queued.
    void Queued(int64_t fillFrames) { controller_.Queued(fillFrames); }
    // The device played silence for want of audio (when the back end sees it
    // rather than a fill of 0): what comes next fades in.
    void RanDry() { fadeIn_ = true; }
    // The last audio before a gap the back end sees coming: the last kFadeMs
    // of samples (frames frames; all of them when fewer) fall to silence.
    void FadeOut(int16_t* samples, int frames) const;

    // The fixed-delay mode: frames to gain (> 0) or shed (< 0) by
    // resampling; ignored while an earlier one is still being made.
    void Tell(int64_t frames);
    int64_t Told() const { return toldFrames_; }

    // Sets the ratio for the next audio: the controller's, or with
    // fixedDelay only what a told correction asks.
    void Steer(bool fixedDelay);
    // Resamples up to frames frames of in into Data() (at most kMaxFrames);
    // *consumed: the frames taken. Returns the frames made, which the caller
    // queues before calling again. Input is only left over when the block is
    // full.
    int Process(const int16_t* in, int frames, int* consumed);
    // What Process made; the caller may change it in place (level, mix).
    int16_t* Data() { return out_.get(); }

    const CPlayoutController& Controller() const { return controller_; }
    double Ratio() const { return resampler_.Ratio(); }
    double DelayMs() const { return controller_.MeanFillMs(); }
    const std::string& ErrorText() const { return resampler_.ErrorText(); }

private:
    CPlayoutController controller_;
    CVariableResampler resampler_;
    std::unique_ptr<int16_t[]> out_;
    int rate_ = 48000;
    int channels_ = 2;
    int64_t queuedFrames_ = 0;  // made since Start
    int64_t toldFrames_ = 0;    // still to gain (> 0) or shed
    bool fadeIn_ = false;
};

}  // namespace kestrel
