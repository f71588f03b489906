// CVirtualSignal: the input a virtual capture endpoint produces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// A test signal generated at the device's rate: silence, a sine, clicks at
// an interval, or samples handed in by the caller (a loaded file). Copies
// share the caller's samples. Start() and Generate() neither allocate nor
// lock, so they may run on a device thread.
class CVirtualSignal {
public:
    enum class Kind { kSilence, kSine, kClicks, kSamples };

    static CVirtualSignal Silence();
    // A sine of frequencyHz whose peak is levelDbfs below full scale (0 dBFS
    // = 32767).
    static CVirtualSignal Sine(double frequencyHz, double levelDbfs);
    // One sample frame at levelDbfs every intervalMs, silence between; the
    // first click is the first frame.
    static CVirtualSignal Clicks(int intervalMs, double levelDbfs);
    // Interleaved 16-bit samples of the given channel count at the device
    // rate; mono is copied to every channel, stereo is averaged for mono.
    // After the last frame the signal repeats when loop is set, else falls
    // silent.
    static CVirtualSignal Samples(std::shared_ptr<const std::vector<int16_t>> samples, int channels,
                                  bool loop);

    // Reads "silence", "sine:<Hz>:<dBFS>" or "clicks:<ms>:<dBFS>" (the level
    // may be left out: -10 dBFS). False, with a text, for anything else.
    static bool Parse(std::string_view text, CVirtualSignal& signal, std::string& error);

    Kind kind() const { return kind_; }

    // Restarts the signal for a device of rate Hz and channels channels.
    void Start(int rate, int channels);
    // Writes the next frames frames, interleaved.
    void Generate(int16_t* out, int frames);

private:
    Kind kind_ = Kind::kSilence;
    double frequency_ = 0;
    double amplitude_ = 0;
    int intervalMs_ = 0;
    std::shared_ptr<const std::vector<int16_t>> samples_;
    int sampleChannels_ = 1;
    bool loop_ = false;

    int rate_ = 48000;
    int channels_ = 2;
    double phase_ = 0;
    double step_ = 0;
    uint64_t position_ = 0;
    uint64_t interval_ = 0;
};

}  // namespace kestrel
