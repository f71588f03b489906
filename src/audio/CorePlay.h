// CCorePlay: the playout client on a shared-mode endpoint, with fill smoothing, mixing, level and peaks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/AdaptivePlayout.h"
#include "codec/RateConverter.h"
#include "platform/Timeout.h"

namespace kestrel {

class CEndpointComponent;

// Plays decoded audio through a render client of the endpoint component. The
// component's clock and the sender's differ, so the audio queued in the
// component is held between a low and a high mark by inserting or dropping
// single sample frames, one per block, where the waveform changes least.
// Library audio and the notify sound are mixed in; the output level, peak
// meters and a silent start (25 blocks) are applied here.
//
// Smoothing modes: 0, 100 and 110 start the device once more than the low
// mark is queued and correct automatically with their own marks; 10 starts
// with the buffer nearly full and corrects automatically; 20 corrects only
// when told (SetSmoothing); 30 plays library audio as it comes (no start-up
// hold, no muting, no correction).
//
// With adaptive playout (SetAdaptive) the automatic modes leave the marks
// aside: a CPlayoutController sets the fill from the measured arrival jitter
// and holds it by resampling the audio slightly faster or slower, so no
// sample frame is dropped or inserted; the first block after the queue ran
// dry fades in. In mode 20 a told correction is made by resampling too, the
// same number of frames spread over a few seconds.
//
// Used only from the engine's worker thread; no locks. Nothing allocates
// after Init() except the converters, which are set up by Start() and
// SetMixParams().
class CCorePlay {
public:
    static constexpr int kMixBufferBytes = 61440;
    static constexpr int kBlockBufferBytes = 12284;  // most handed to the component at once
    static constexpr int kMaxBlockBytes = 12288;
    static constexpr int kMuteBlocks = 25;
    static constexpr int kComponentBufferBlocks = 50;

    explicit CCorePlay(CEndpointComponent& component);
    ~CCorePlay();
    CCorePlay(const CCorePlay&) = delete;
    CCorePlay& operator=(const CCorePlay&) = delete;

    // Block time in ms (at least 1) and the filter of both converters;
    // empties the mix buffer. False when the buffers cannot be allocated.
    bool Init(int blockTime, RateQuality quality = RateQuality::kStandard);
    // Source format of the decoded audio: stereo for device modes 20 to 22,
    // else mono; the device runs at deviceRate in stereo.
    void SetFormat(int codingType, int deviceRate, int sourceRate, int deviceMode);
    // Block bytes, frame bytes and the marks of the smoothing mode; with an
    // open client, the high mark stays three blocks below what it holds.
    void PrepareBuffers();
    // The render endpoint; a client that exists is started again on it.
    void SetDevice(int index);
    // Output level in 0.1 neper steps: samples are divided by e^(-0.1 x level);
    // 0 leaves them alone.
    void SetLevel(int level);
    // Silences the output; switching it off keeps the next 25 blocks silent.
    void SetMute(bool on);
    // Format of the audio handed to AddMixData (DM_MONO = 10 is mono).
    void SetMixParams(int rate, int deviceMode);
    // Mode as in the class comment; in mode 20 a non-zero correction asks
    // for one frame more (> 0) or less (< 0) in each of the next block-bytes
    // blocks.
    void SetSmoothing(int mode, int correction);
    // Adaptive playout on or off; takes effect at the next Start().
    void SetAdaptive(bool on) { adaptiveWanted_ = on; }
    // The largest absolute samples since the last read, left and right;
    // nothing while paused.
    void GetPeaks(int* left, int* right);
    // Fetches and keeps the component's last error text.
    void GetErrorString();
    // "Output device error: " and the kept text.
    std::string GetLastError() const;

    // Creates and opens the render client and the converter. False, with
    // the reason in the trace and GetLastError(), when that fails.
    bool Start();
    void Pause();
    void Continue();
    void Stop();

    // Converts and queues decoded audio. Returns the input bytes consumed:
    // 0 when not running or the component has less than two blocks free
    // (the caller keeps its data); all of them while the start-up hold
    // drops audio.
    int AddData(const int16_t* pcm, int bytes);
    // Queues audio to be mixed into the output once the device runs.
    // Returns the input bytes taken.
    int AddMixData(const int16_t* pcm, int bytes);
    int GetMixSpace() const { return kMixBufferBytes - mixFill_; }
    // Starts the device once enough is queued, then watches the marks.
    void Activate();

    // State, for the hub and for tests.
    int BlockTime() const { return blockTime_; }
    int BlockBytes() const { return blockBytes_; }
    int FrameBytes() const { return frameBytes_; }
    int LowMark() const { return lowMark_; }
    int HighMark() const { return highMark_; }
    int SmoothingMode() const { return mode_; }
    int Correction() const { return correction_; }
    int MuteCountdown() const { return muteCountdown_; }
    int MixFill() const { return mixFill_; }
    bool Running() const { return running_; }
    bool Activated() const { return activated_; }
    bool Paused() const { return paused_; }
    bool MixStarted() const { return mixStarted_; }
    // Bytes queued in the component now (0 without a client).
    int Buffered() const;
    // The component's client handle (0 when there is none).
    uint32_t ClientHandle() const { return client_; }
    // Sample frames inserted and dropped by corrections since Start().
    int64_t InsertedFrames() const { return insertedFrames_; }
    int64_t RemovedFrames() const { return removedFrames_; }
    // Adaptive playout: whether it steers now, the queue's mean fill in ms
    // and the resampling ratio (1 when it does not steer).
    bool Adaptive() const { return adaptive_ && mode_ != 30; }
    double PlayoutDelayMs() const { return playout_.DelayMs(); }
    double PlayoutRatio() const { return Adaptive() ? playout_.Ratio() : 1.0; }
    const CPlayoutController& Controller() const { return playout_.Controller(); }

private:
    void AddBlockToQueue(int16_t* samples, int bytes);
    // Resamples and queues a block in the adaptive modes.
    void QueueAdaptive(const int16_t* samples, int bytes);
    bool AutomaticMode() const { return mode_ == 0 || mode_ == 10 || mode_ == 100 || mode_ == 110; }

    CEndpointComponent& component_;
    uint32_t client_ = 0;
    int endpoint_ = 0;

    int blockTime_ = 3;
    RateQuality quality_ = RateQuality::kStandard;
    int blockBytes_ = 0;
    int frameBytes_ = 0;
    int lowMark_ = 0;
    int highMark_ = 0;
    int capacity_ = 0;  // bytes the open client holds; 0 without one

    int codingType_ = 0;
    int sourceRate_ = 48000;
    int sourceChannels_ = 2;
    int deviceRate_ = 48000;
    int deviceChannels_ = 2;

    int mode_ = 10;
    int correction_ = 0;
    CTimeout hold_;
    bool muted_ = false;
    int muteCountdown_ = 0;
    bool scaling_ = false;
    double divisor_ = 1.0;
    int peakLeft_ = 0;
    int peakRight_ = 0;
    bool peakReset_ = false;

    bool running_ = false;
    bool activated_ = false;
    bool paused_ = false;
    bool mixStarted_ = false;
    int64_t insertedFrames_ = 0;
    int64_t removedFrames_ = 0;

    std::unique_ptr<int16_t[]> mix_;
    int mixFill_ = 0;  // bytes
    std::unique_ptr<int16_t[]> block_;
    bool adaptiveWanted_ = false;
    bool adaptive_ = false;
    CAdaptivePlayout playout_;
    CRateConverter decode_;
    CRateConverter mixConverter_;
    std::string error_;
};

}  // namespace kestrel
