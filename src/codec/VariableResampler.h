// CVariableResampler: 16-bit PCM resampled by a ratio near 1 that may change while it runs (libsoxr's
// variable-rate mode).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct soxr;

namespace kestrel {

// Plays interleaved 16-bit audio slightly faster or slower: the ratio is the
// input frames taken per output frame, so above 1 the output is shorter than
// the input. A new ratio is reached gradually over slewFrames output frames,
// so the waveform never jumps and a tone's phase stays continuous. The
// filter holds back about Delay() frames at any time.
//
// One object belongs to one thread at a time. Process may let libsoxr grow
// its buffers during the first calls; it never blocks.
class CVariableResampler {
public:
    // Ratios are held within 1 +- kMaxDeviation.
    static constexpr double kMaxDeviation = 0.05;

    CVariableResampler();
    ~CVariableResampler();
    CVariableResampler(const CVariableResampler&) = delete;
    CVariableResampler& operator=(const CVariableResampler&) = delete;

    // Starts afresh at ratio 1 for channels (1 or 2) per frame. False with
    // ErrorText() set when libsoxr cannot start.
    bool Init(int channels);
    bool Initialised() const { return soxr_ != nullptr; }
    // Moves to ratio (clamped) over slewFrames output frames (0: at once).
    void SetRatio(double ratio, int slewFrames);
    double Ratio() const { return ratio_; }
    // Takes up to frames frames of in and writes at most outCap frames to
    // out; sets *consumed to the frames taken and returns the frames written.
    // Input is only left over when out is full.
    int Process(const int16_t* in, int frames, int* consumed, int16_t* out, int outCap);
    // Output frames the filter holds back (its group delay), about.
    int Delay() const;
    // Input frames taken and output frames given since Init.
    int64_t FramesIn() const { return framesIn_; }
    int64_t FramesOut() const { return framesOut_; }
    const std::string& ErrorText() const { return error_; }

private:
    struct SoxrDeleter {
        void operator()(soxr* s) const;
    };
    std::unique_ptr<soxr, SoxrDeleter> soxr_;
    int channels_ = 2;
    double ratio_ = 1.0;
    int64_t framesIn_ = 0;
    int64_t framesOut_ = 0;
    std::string error_;
};

}  // namespace kestrel
