// CRateConverter: 16-bit PCM sample-rate and channel-count converter (polyphase FIR or libsoxr).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "codec/RateConverterKernels.h"

struct soxr;  // libsoxr's stream resampler, used by the high-quality setting

namespace kestrel {

// Which filter converts the rate. Standard is the polyphase Gaussian-windowed
// sinc described below; High hands the rate change to libsoxr at its high
// quality (the "HighQualitySRC" setting), at the cost of some 20 ms of
// delay. Both keep the same block structure and the same
// InputBytesFor/OutputBytesFor sizes.
enum class RateQuality { kStandard = 0, kHigh = 1 };

// Converts interleaved 16-bit PCM from one rate and channel count (1 or 2) to
// another by the fixed rational factor L/M (output rate = input rate x L / M).
// The standard filter is a polyphase FIR whose L phases of G taps are a
// Gaussian-windowed sinc in Q16 with a gain of 0.88 and a cut-off 5 % below
// the lower Nyquist frequency. Output leaves in whole blocks of BlockSize()
// 16-bit samples of the filter (twice as many bytes when a mono filter feeds
// stereo output); a partial block waits inside for the next call.
//
// One object belongs to one thread at a time; Init and Process must not run
// concurrently. Process never allocates with the standard filter (libsoxr
// may grow its own buffers during the first calls).
class CRateConverter {
public:
    static constexpr double Gain = 0.88;
    static constexpr int kMinTaps = 11;    // G = Taps - 10 must leave one tap
    static constexpr int kMaxTaps = 8192;  // keeps the block at most 16384 samples
    static constexpr int kMaxRate = 1000000;

    CRateConverter();
    ~CRateConverter();
    CRateConverter(const CRateConverter&) = delete;
    CRateConverter& operator=(const CRateConverter&) = delete;

    // The filter length (taps) a device's converter uses for the audio of a
    // call or mix at rate: shorter filters for the low rates of speech codings.
    static int TapsForRate(int rate);

    // Sets the converter up for inRate/inChannels -> outRate/outChannels.
    // taps is the length parameter (24 ... 128 in practice): G = taps - 10 up
    // to 100 taps, else 100. Equal rates copy (or only convert channels).
    // Unequal rates need a row of the factor table (one side 48000 Hz) or an
    // integer ratio. Returns false, with ErrorText() set and the converter
    // unusable, when the rates or channels are not supported, taps is out of
    // range, the ratio needs too large a table or memory runs out. Any thread
    // that owns the object.
    bool Init(int inRate, int inChannels, int outRate, int outChannels, int taps,
              RateQuality quality = RateQuality::kStandard);

    // Converts from in (inBytes bytes) into out (outCap bytes). Takes at most
    // InputBytesFor(the whole blocks that fit in outCap) bytes of input, in
    // whole input frames; sets *consumed to the input bytes taken and returns
    // the output bytes written (always whole blocks when the rate changes).
    // Returns 0 and takes nothing when no output block fits or the converter
    // is not initialised. With the high quality, output leaves as evenly as
    // the input comes, behind it by libsoxr's lag at its largest (some 20 ms
    // between 44.1 and 48 kHz, more from the lowest rates);
    // blocks that input already given accounts for also leave on a call
    // without input. The owning thread; real-time safe with the standard
    // filter.
    int Process(const int16_t* in, int inBytes, int* consumed, int16_t* out, int outCap);

    // Byte sizes: inBytes x L / M x OutChannels / InChannels (resp. the
    // inverse), rounded down to a multiple of 4; 0 for negative input. Any
    // thread once initialised.
    int InputBytesFor(int outBytes) const;
    int OutputBytesFor(int inBytes) const;

    // Restricts the standard filter's inner loop to one instruction set
    // (benchmarks and tests compare them); applies at once, also to a running
    // stream. False when the processor lacks it.
    bool UseKernel(RateKernel kernel);
    RateKernel Kernel() const { return kernel_; }

    const std::string& ErrorText() const { return error_; }

    bool Initialised() const { return initialised_; }
    int Taps() const { return taps_; }
    int InChannels() const { return inChannels_; }
    int OutChannels() const { return outChannels_; }
    bool StereoPath() const { return stereoPath_; }
    bool Active() const { return active_; }
    int L() const { return l_; }
    int M() const { return m_; }
    double InRate() const { return inRate_; }
    double Cutoff() const { return cutoff_; }
    double Window() const { return window_; }
    int G() const { return g_; }
    int HistoryKeep() const { return historyKeep_; }
    int InputCapacity() const { return inputCapacity_; }
    int BlockSize() const { return blockSize_; }
    RateQuality Quality() const { return quality_; }
    // Q16 coefficient of tap i in phase p (0 <= p < L, 0 <= i < G).
    int32_t Coefficient(int p, int i) const;

private:
    struct SoxrDeleter {
        void operator()(soxr* s) const;
    };

    void Reset();
    bool Fail(std::string text);
    bool PickFactors(int inRate, int outRate);
    bool BuildFilter();
    bool StartSoxr();
    int Copy(const int16_t* in, int inBytes, int* consumed, int16_t* out, int outCap);
    // Widens, sums or de-interleaves frames into the filter's sample layout.
    void LoadFrames(const int16_t* in, int frames, int16_t* const* dst) const;
    int ProcessFilter(const int16_t* in, int frames, int16_t* out, int blocks);
    int ProcessSoxr(const int16_t* in, int frames, int* framesTaken, int16_t* out, int blocks);
    // Whether the next staged block may leave: the input so far accounts for
    // it, less the pacing hold.
    bool PacedBlockDue() const;
    // Writes the full output block to out; returns the bytes written.
    int EmitBlock(const int16_t* block, int16_t* out) const;

    bool initialised_ = false;
    RateQuality quality_ = RateQuality::kStandard;
    RateKernel kernel_ = RateKernel::kScalar;
    std::string error_;

    int taps_ = 0;
    int inChannels_ = 0;
    int outChannels_ = 0;
    bool stereoPath_ = false;
    bool active_ = false;
    int l_ = 1;
    int m_ = 1;
    double inRate_ = 0;
    double cutoff_ = 0;
    double window_ = 0;
    int g_ = 0;
    int historyKeep_ = 0;
    int inputCapacity_ = 0;
    int blockSize_ = 0;

    // Standard filter. The history is kept per channel (planar) so the inner
    // loop reads contiguous samples; each channel holds G - 1 kept samples
    // followed by up to kPieceFrames new ones.
    int filterChannels_ = 1;
    RateFilter filter_{};
    RateFilterFn run_ = nullptr;
    AlignedBuffer<int16_t> coefs_;
    AlignedBuffer<int32_t> offsets_;
    AlignedBuffer<int16_t> history_[2];
    int historyFrames_ = 0;  // valid frames in each channel's history
    ptrdiff_t read_ = 0;     // history frame where phase 0 of the current step starts
    int phase_ = 0;
    AlignedBuffer<int16_t> block_;
    int blockFill_ = 0;  // 16-bit samples of the current block already computed

    // High quality: libsoxr writes into a staging area that leaves in blocks.
    // libsoxr produces its output in bursts (some 700 to 900 frames at a
    // time between 44.1 and 48 kHz), which would reach a device queue as
    // jumps of its fill. The staging area evens them out: a block leaves
    // once the input given so far accounts for it, less the largest lag of
    // libsoxr's output behind the input seen so far (paceHold_).
    std::unique_ptr<soxr, SoxrDeleter> soxr_;
    AlignedBuffer<int16_t> stage_;
    int stageCapacity_ = 0;  // in filter samples
    int stageFill_ = 0;
    AlignedBuffer<int16_t> scratch_;  // stereo input summed to mono before libsoxr
    int64_t soxrInFrames_ = 0;        // frames given to libsoxr
    int64_t soxrOutFrames_ = 0;       // frames it produced
    int64_t emittedFrames_ = 0;       // frames that left in blocks
    int64_t paceHold_ = 0;            // output frames held back behind the input
};

}  // namespace kestrel
