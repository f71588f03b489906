// CLossConcealer: hides lost PCM by a short pitch-synchronous repetition of the audio before the gap, faded
// out.
#pragma once

#include <cstdint>
#include <memory>

namespace kestrel {

// Keeps the last few tens of milliseconds of decoded audio. When frames are
// lost it repeats the end of that audio in whole pitch periods (found by
// autocorrelation), crossfading each repetition into the next, at full level
// for kHoldMs and then fading to silence over kFadeMs; after that it gives
// silence. The first good audio after a gap is crossfaded in from the
// concealment, so neither edge of a gap clicks.
//
// 16-bit interleaved PCM of one or two channels. One thread at a time (the
// one that decodes); nothing is allocated after Configure.
class CLossConcealer {
public:
    static constexpr int kHistoryMs = 60;
    static constexpr int kHoldMs = 20;
    static constexpr int kFadeMs = 20;
    static constexpr int kCrossfadeMs = 2;
    // The shortest stretch repeated: whole pitch periods of at least this.
    static constexpr int kMinUnitMs = 10;
    // The pitch periods searched.
    static constexpr int kMinPeriodMs = 1;
    static constexpr int kMaxPeriodMs = 20;

    CLossConcealer() = default;
    CLossConcealer(const CLossConcealer&) = delete;
    CLossConcealer& operator=(const CLossConcealer&) = delete;

    // Sizes the history for the format and forgets all audio. False (and
    // unusable until the next Configure) for a format outside 8000-192000 Hz
    // and 1-2 channels or when memory is short.
    bool Configure(int samplerate, int channels);
    // Forgets all audio and any concealment in progress.
    void Reset();

    // Good audio of `frames` sample frames, as it goes to the output. When it
    // follows a concealment, its first kCrossfadeMs are crossfaded from the
    // concealment (pcm is changed in place).
    void Accept(int16_t* pcm, int frames);
    // Writes `frames` sample frames of concealment to out.
    void Conceal(int16_t* out, int frames);

    // True between a Conceal and the next Accept.
    bool Concealing() const { return concealing_; }
    // The pitch period (sample frames) of the concealment in progress; 0
    // when none or when the history was too short to repeat.
    int Period() const { return concealing_ ? period_ : 0; }

private:
    void Start();
    // The next concealment sample frame into out (channels values).
    void Next(int16_t* out);
    int FindPeriod(int window, int minLag, int maxLag);
    // Normalised correlation of the newest window of audio with the one lag
    // sample frames before it.
    double Score(int window, int lag) const;

    int samplerate_ = 0;
    int channels_ = 0;
    int capacity_ = 0;  // sample frames
    std::unique_ptr<int16_t[]> history_;
    std::unique_ptr<double[]> scores_;  // by lag, for the pitch search
    int filled_ = 0;                    // sample frames held, the newest at the end

    bool concealing_ = false;
    int period_ = 0;
    int unit_ = 0;       // sample frames repeated
    int unitStart_ = 0;  // index in the history
    int position_ = 0;   // within the unit
    int elapsed_ = 0;    // sample frames concealed so far
    int crossfade_ = 0;  // sample frames
    int hold_ = 0;
    int fade_ = 0;
};

}  // namespace kestrel
