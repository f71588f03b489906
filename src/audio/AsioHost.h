// CAsioHost: plays and records through a low-latency driver in blocks of the driver's buffer size.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/AdaptivePlayout.h"
#include "audio/AsioDriver.h"
#include "codec/RateConverter.h"
#include "platform/EventWaiter.h"

namespace kestrel {

// Exchanges 16-bit PCM with the hub through two queues of driver-sized
// blocks. The driver always runs at 48000 Hz; converters take the call's
// rate to and from it. Like the other back ends it holds output and input
// between marks by dropping or inserting single sample frames, mixes library
// and notify audio into the output, applies levels, keeps peaks and silences
// starts.
//
// Output path, in one place: AddData converts into the output intermediate
// buffer (where the marks are kept), and moves whole blocks from there into
// the output queue, whose slots the driver thread plays oldest first.
// Input path: the driver thread fills input slots; Read moves them into the
// capture intermediate and converts from there.
//
// With adaptive playout (SetAdaptive) the output leaves the marks aside in
// the automatic modes (0, 10, 100, 110): it starts with the silence the
// jitter calls for, not a full buffer, and holds the fill (the intermediate
// and the queued blocks) by resampling, so no sample frame is dropped or
// inserted; audio after the driver ran dry fades in. In mode 20 a told
// correction resamples as many frames.
//
// Smoothing modes (output): 0, 100 and 110 keep their own low-delay marks,
// 10 keeps the buffer nearly full, 20 corrects only when told, 30 plays
// library audio as it comes. Input mode 0 corrects by its marks, 1 switches
// the input off, others take what comes.
//
// Threads: everything but the driver callbacks runs on one thread (the
// engine's worker). The callbacks touch only the queues' slots, the peaks
// and flags, all single-producer single-consumer; they never lock, allocate
// or block.
class CAsioHost {
public:
    enum State : int { kNone = 0, kListRead = 16, kOpen = 32, kRunning = 33 };

    static constexpr int kDeviceRate = 48000;
    static constexpr int kSlots = 24;
    static constexpr int kOutputBytes = 53248;
    static constexpr int kMixBytes = 27648;
    static constexpr int kCaptureBytes = 18432;
    static constexpr int kMaxInputs = 4;
    static constexpr int kMaxOutputs = 2;
    static constexpr int kMaxBufferSize = 8192;  // samples
    static constexpr int kRepeatedUnderruns = 4;

    // drivers: where the list of drivers comes from; it must outlive the host.
    explicit CAsioHost(CAsioDriverList& drivers, RateQuality quality = RateQuality::kStandard);
    ~CAsioHost();
    CAsioHost(const CAsioHost&) = delete;
    CAsioHost& operator=(const CAsioHost&) = delete;

    // Reads the list of drivers; state kListRead. False when it cannot be read.
    bool ReadDriverList();
    const CAsioDriverList& Drivers() const { return drivers_; }
    // Used at the next Open.
    void SelectDriver(int index, int firstInput, int firstOutput);
    void SetBlockTime(int ms) { blockTime_ = ms; }

    // Creates and initialises the selected driver at rate (48000) and
    // prepares its buffers; state kOpen. True at once when open. False with
    // GetErrorText() set (empty when the driver cannot be created).
    bool Open(int rate = kDeviceRate);
    // Creates the driver's buffers and starts it; state kRunning.
    bool Start();
    // Stops a running driver, releases it and frees the queues; kListRead.
    void Close();

    // The call's formats: channels 1 for device modes 10 and 11, else 2.
    // Starts the converter, prepares the marks and the silent start; the
    // output intermediate is filled with silence, the input one emptied.
    // False when the converter cannot be set up.
    bool SetOutputFormat(int codingType, int sourceRate, int deviceMode);
    bool SetInputFormat(int codingType, int outputRate, int deviceMode);
    // Stop handing audio over in one direction; the output plays silence.
    void StopOutput() { outputSet_.store(false, std::memory_order_release); }
    void StopInput() { inputSet_.store(false, std::memory_order_release); }
    bool OutputOpen() const { return outputSet_.load(std::memory_order_relaxed); }
    bool InputOpen() const { return inputSet_.load(std::memory_order_relaxed); }
    // Signalled after every buffer switch (null: none). It must outlive the
    // running driver.
    void SetWakeEvent(const WakeEvent* event) { wake_.store(event, std::memory_order_release); }
    void SetOutputSmoothing(int mode, int flag);
    // Adaptive playout on or off; takes effect at the next SetOutputFormat.
    void SetAdaptive(bool on) { adaptiveWanted_ = on; }
    // Whether the output plays out adaptively now, its mean fill in ms and
    // the resampling ratio (1 when it does not).
    bool Adaptive() const { return adaptive_ && outMode_ != 30; }
    double PlayoutDelayMs() const { return playout_.DelayMs(); }
    double PlayoutRatio() const { return Adaptive() ? playout_.Ratio() : 1.0; }
    const CPlayoutController& Controller() const { return playout_.Controller(); }
    // The output's fill: the intermediate and the queued blocks, in bytes.
    int OutputQueued() const;
    void SetInputSmoothing(int mode);
    void SetMute(bool on);
    void Pause();
    void Continue();
    // Output level in 0.1 neper steps (0: unchanged).
    void SetLevel(int level);
    // Input level in 0.1 neper steps (0: unchanged).
    void SetInputLevel(int level);

    // Output: converts and queues decoded audio. Returns the input bytes
    // taken (0 when not running).
    int AddData(const int16_t* pcm, int bytes);
    // Audio mixed into the output, at the mix format; the mix starts once
    // more than 6 blocks are held. Returns the input bytes taken.
    int AddMixData(const int16_t* pcm, int bytes);
    int GetMixSpace() const;
    bool SetMixFormat(int rate, int deviceMode);
    void SetMixing(bool on) { mixing_.store(on, std::memory_order_relaxed); }

    // Input: up to bytes of captured audio at the call's format; returns the
    // bytes written (0 when not running or nothing is there).
    int Read(int16_t* buffer, int bytes);

    // The largest absolute samples since the last read; reading clears them.
    void GetPeaks(int* left, int* right);
    void GetInputPeaks(int* left, int* right);

    // Opens the settings of driver index (a control application).
    bool OpenControlPanel(int index);
    const std::string& GetErrorText() const { return error_; }

    // The buffer size for a block time and what the driver offers.
    static int ChooseBufferSize(int blockTimeMs, int minimum, int maximum, int preferred, int granularity);
    // 16-bit samples from and to a driver sample type; count samples.
    static void ToPcm16(const void* from, int type, int16_t* to, int count, int step);
    static void FromPcm16(const int16_t* from, int step, int type, void* to, int count);

    // State, for the hub and for tests.
    int GetState() const { return state_; }
    int BufferSize() const { return bufferSize_; }
    int SampleType() const { return sampleType_; }
    int UsedInputs() const { return usedInputs_; }
    int UsedOutputs() const { return usedOutputs_; }
    int OutputFill() const { return outFill_; }
    int OutputCapacity() const { return outCapacity_; }
    int OutputLowMark() const { return outLow_; }
    int OutputHighMark() const { return outHigh_; }
    int OutputMuteCountdown() const { return outMute_; }
    int InputMuteCountdown() const { return inMute_; }
    int InputHighMark() const { return inHigh_; }
    int InputCapacity() const { return inCapacity_; }
    int Correction() const { return outCorrection_; }
    int FilledOutputSlots() const;
    int64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }

    // The driver's callbacks (public for the driver glue and tests).
    void BufferSwitch(int index);
    static long AsioMessage(long selector, long value);

private:
    struct Slot {
        std::atomic<bool> filled{false};
        uint32_t sequence = 0;
    };

    void PrepareOutputMarks();
    void PrepareInputMarks();
    int OutputBlockBytes() const { return bufferSize_ * outChannels_ * 2; }
    int InputBlockBytes() const { return bufferSize_ * inChannels_ * 2; }
    void MoveBlocksToSlots(int& moved);
    void ProcessNewOutput(int16_t* samples, int& bytes);
    bool SteeredMode() const {
        return Adaptive() && (outMode_ == 0 || outMode_ == 10 || outMode_ == 100 || outMode_ == 110);
    }
    // AddData in adaptive playout: converts, resamples and queues.
    int AddAdaptive(const int16_t* pcm, int bytes);
    void Fail(std::string text);
    void DisposeQueues();

    CAsioDriverList& drivers_;
    RateQuality quality_;
    std::unique_ptr<CAsioDriver> driver_;
    std::string error_;
    int state_ = kNone;
    int selected_ = -1;
    int firstInput_ = 0;
    int firstOutput_ = 0;
    int blockTime_ = 4;

    int usedInputs_ = 0;
    int usedOutputs_ = 0;
    int bufferSize_ = 0;
    int sampleType_ = ASIOSTInt32LSB;
    bool outputReady_ = false;
    std::vector<AsioBufferInfo> buffers_;  // inputs, then outputs

    // Output path.
    std::atomic<bool> outputSet_{false};
    int outChannels_ = 2;
    int outMode_ = 10;
    int outFlag_ = 0;
    int outCorrection_ = 0;
    std::unique_ptr<int16_t[]> out_;  // intermediate
    int outFill_ = 0;
    int outCapacity_ = kOutputBytes;
    int outLow_ = 0;
    int outHigh_ = 0;
    bool muted_ = false;
    int outMute_ = 0;  // samples
    std::atomic<bool> paused_{false};
    std::atomic<int64_t> underruns_{0};
    int underrunsInARow_ = 0;  // driver thread
    bool scaling_ = false;
    double factor_ = 1.0;
    std::unique_ptr<int16_t[]> mix_;
    int mixFill_ = 0;
    int mixChannels_ = 2;
    bool mixStarted_ = false;
    std::atomic<bool> mixing_{false};
    std::unique_ptr<int16_t[]> outSlots_;
    Slot outSlot_[kSlots];
    uint32_t outSequence_ = 0;
    std::unique_ptr<int16_t[]> scratch_;  // worker: converter output
    bool adaptiveWanted_ = false;
    bool adaptive_ = false;
    CAdaptivePlayout playout_;

    // Input path.
    std::atomic<bool> inputSet_{false};
    int inChannels_ = 2;
    std::atomic<int> inMode_{10};
    int inCorrection_ = 0;
    std::unique_ptr<int16_t[]> in_;  // capture intermediate
    int inFill_ = 0;
    int inCapacity_ = kCaptureBytes;
    int inHigh_ = kCaptureBytes;
    int inMute_ = 0;  // samples
    bool gain_ = false;
    double gainFactor_ = 1.0;
    std::unique_ptr<int16_t[]> inSlots_;
    Slot inSlot_[kSlots];
    uint32_t inSequence_ = 0;  // driver thread

    // The formats as the driver thread reads them; a block of the old format
    // may still be converted as they change.
    std::atomic<int> driverOutChannels_{2};
    std::atomic<int> driverInChannels_{2};
    std::atomic<int> driverInMode_{20};
    std::atomic<const WakeEvent*> wake_{nullptr};
    std::atomic<int> peakOutLeft_{0};
    std::atomic<int> peakOutRight_{0};
    std::atomic<int> peakInLeft_{0};
    std::atomic<int> peakInRight_{0};

    CRateConverter outConverter_;
    CRateConverter mixConverter_;
    CRateConverter inConverter_;
};

}  // namespace kestrel
