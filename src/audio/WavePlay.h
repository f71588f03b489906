// CWavePlay: playback through a WAVE output device in header blocks, with fill smoothing, mixing, level and
// peaks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/AdaptivePlayout.h"
#include "audio/WaveDevice.h"
#include "codec/RateConverter.h"
#include "platform/EventWaiter.h"

namespace kestrel {

class CWaveSystem;

// Plays decoded audio through a WAVE output device. Audio is queued here and
// sent to the device in blocks, each in one of up to 12 headers; the queue
// is held below a high mark by dropping or inserting single sample frames
// (one per block sent). Library and notify audio are mixed in; the output
// level, peak meters (carried in each header's user word until the device
// returns it) and a silent start of 10 blocks are applied here.
//
// Smoothing modes: 0 and 100 prime the device (5 headers, 2 blocks before it
// starts, a block with whatever is there when fewer than 3 play); 110
// primes with a high mark of 12 blocks; 10 starts paused and restarts once
// the queue is full; 20 corrects only when told; 30 plays library audio as
// it comes.
//
// With adaptive playout (SetAdaptive) the automatic modes (0, 10, 100, 110)
// leave the marks and the priming aside: the device starts once the fill
// the jitter calls for is queued, every whole block goes to it, and the fill
// (the queue and the blocks with the device) is held by resampling, so no
// sample frame is dropped or inserted. When the device has nothing left
// and less than a block is queued, what there is fades out and silence fills
// the block; the audio after that gap fades in. In mode 20 a told correction is made by resampling as many
// frames.
//
// With "EnableSRC" the device runs at 48000 Hz and a converter takes the
// source rate to it; without, the device is opened at the source rate.
// Used from the engine's worker thread; the device's thread only raises the
// peaks and marks headers done.
class CWavePlay {
public:
    static constexpr int kHeaders = 12;
    static constexpr int kAreaBytes = 8192;
    static constexpr int kQueueBytes = 61440;
    static constexpr int kMixBytes = 49152;
    static constexpr int kMuteBlocks = 10;
    static constexpr int kDeviceRate = 48000;

    explicit CWavePlay(CWaveSystem& system);
    ~CWavePlay();
    CWavePlay(const CWavePlay&) = delete;
    CWavePlay& operator=(const CWavePlay&) = delete;

    // Block ms from the "BlockTime" setting: 12 x (t / 10) + 12 (negative
    // counts as 0).
    static int BlockMsFor(int blockTime);
    // Filter length of the WAVE converters by the call's rate.
    static int ConverterTaps(int rate);

    // Block time and "EnableSRC"; allocates the queue, the header areas and
    // the mix buffer. False when that fails.
    bool Init(int blockTime, bool enableSrc, RateQuality quality = RateQuality::kStandard);
    // Stereo for device modes 20 to 22, else mono.
    void SetFormat(int sourceRate, int deviceMode);
    // Block and frame bytes, headers in use, priming and the high mark of the
    // smoothing mode.
    void PrepareBuffers();
    // Output device by index; takes effect at the next Start.
    void SetDevice(int index) { device_ = index; }
    // Signalled from the device's thread whenever it returns a block.
    void SetWakeEvent(const WakeEvent* wake) { wake_ = wake; }
    // 0: no scaling; else samples are divided by e^(-0.1 x level).
    void SetLevel(int level);
    // Silences the output; switched off, 10 more blocks stay silent.
    void SetMute(bool on);
    // Format of the audio handed to AddMixData (mode 10: mono); while open.
    void SetMixParams(int rate, int deviceMode);
    // Mode as in the class comment; in mode 20 a correction argument asks
    // for frames more (> 0) or fewer (< 0) over the next blocks.
    void SetSmoothing(int mode, int correction);
    // Adaptive playout on or off; takes effect at the next Start.
    void SetAdaptive(bool on) { adaptiveWanted_ = on; }
    // Peaks since the last read, unless paused.
    void GetPeaks(int* left, int* right);
    // "Output device error:" and the text of the last device error code.
    std::string GetLastError() const;

    // Opens the device (direct, then through conversion). False, with the
    // error code kept, when neither opens or the converter cannot start.
    bool Start();
    void Pause();
    void Continue();
    void Stop();

    // Queues audio (converted with SRC); returns the input bytes taken.
    int AddData(const int16_t* pcm, int bytes);
    int AddMixData(const int16_t* pcm, int bytes);
    int GetMixSpace() const { return kMixBytes - mixFill_; }
    // Starts the device once enough is queued and sends blocks.
    void Poll();
    // The queue when it holds a block or more; else a block while headers
    // play; else 0.
    int QueuedBytes() const;

    // State, for the hub and for tests.
    bool Open() const { return open_ != nullptr; }
    bool Started() const { return started_; }
    int BlockMs() const { return blockMs_; }
    int BlockBytes() const { return blockBytes_; }
    int FrameBytes() const { return frameBytes_; }
    int HighMark() const { return highMark_; }
    int HeadersInUse() const { return headers_; }
    bool Priming() const { return priming_; }
    int SmoothingMode() const { return mode_; }
    int Correction() const { return correction_; }
    int MuteCountdown() const { return muteCountdown_; }
    int Fill() const { return fill_; }
    bool Paused() const { return paused_; }
    bool AutoPaused() const { return autoPaused_; }
    int LastErrorCode() const { return errorCode_; }
    // Headers with the device now.
    int Playing() const;
    // The queue and the blocks with the device, in bytes.
    int DeviceFill() const;
    // Adaptive playout: whether it steers now, the mean fill in ms and the
    // resampling ratio (1 when it does not steer).
    bool Adaptive() const { return adaptive_ && mode_ != 30; }
    double PlayoutDelayMs() const { return playout_.DelayMs(); }
    double PlayoutRatio() const { return Adaptive() ? playout_.Ratio() : 1.0; }
    const CPlayoutController& Controller() const { return playout_.Controller(); }

private:
    struct Header {
        WaveHeader wave;
        std::unique_ptr<uint8_t[]> area;
        bool sent = false;  // with the device until done
        int filled = 0;     // bytes of a block being filled
    };

    int FreeSpace();
    bool AutomaticMode() const { return mode_ == 0 || mode_ == 10 || mode_ == 100 || mode_ == 110; }
    // AddData in the adaptive modes: converts, resamples and queues.
    int AddAdaptive(const int16_t* pcm, int bytes);
    // Sends the next block from the queue; fill: an incomplete block is sent
    // when the device runs short.
    void WriteBlock(bool fill);
    void Submit(Header& h, int bytes);
    void DropFront(int bytes);
    void OnDone(WaveHeader* header);
    // Reclaims returned headers; the number still playing.
    int Reclaim();

    CWaveSystem& system_;
    const WakeEvent* wake_ = nullptr;
    std::unique_ptr<CWaveDevice> open_;
    int device_ = -1;
    int errorCode_ = 0;

    int blockMs_ = 24;
    bool src_ = true;
    RateQuality quality_ = RateQuality::kStandard;
    int blockBytes_ = 0;
    int frameBytes_ = 0;
    int headers_ = kHeaders;
    bool priming_ = false;
    int highMark_ = 0;

    int sourceRate_ = 48000;
    int channels_ = 2;

    std::unique_ptr<uint8_t[]> queue_;
    int fill_ = 0;
    Header header_[kHeaders];
    std::unique_ptr<int16_t[]> mix_;
    int mixFill_ = 0;
    bool mixStarted_ = false;

    int mode_ = 10;
    int correction_ = 0;
    bool started_ = false;
    bool paused_ = false;
    bool autoPaused_ = false;
    bool muted_ = false;
    int muteCountdown_ = 0;
    bool scaling_ = false;
    double divisor_ = 1.0;
    std::atomic<int> peakLeft_{0};
    std::atomic<int> peakRight_{0};
    std::atomic<bool> peakReset_{false};

    CRateConverter converter_;
    CRateConverter mixConverter_;

    bool adaptiveWanted_ = false;
    bool adaptive_ = false;
    CAdaptivePlayout playout_;
    std::unique_ptr<int16_t[]> converted_;  // adaptive: the converter's output
};

}  // namespace kestrel
