// CLossConcealer: pitch search, repetition with crossfades, fade-out and the crossfade back into real audio.
#include "codec/LossConcealer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace kestrel {
namespace {

int16_t Clip(double v) {
    const long r = std::lround(v);
    return static_cast<int16_t>(std::clamp(r, -32768L, 32767L));
}

}  // namespace

bool CLossConcealer::Configure(int samplerate, int channels) {
    history_.reset();
    capacity_ = 0;
    samplerate_ = 0;
    channels_ = 0;
    Reset();
    if (samplerate < 8000 || samplerate > 192000 || channels < 1 || channels > 2) return false;
    const int capacity = samplerate * kHistoryMs / 1000;
    history_.reset(new (std::nothrow) int16_t[static_cast<size_t>(capacity) * channels]());
    scores_.reset(new (std::nothrow) double[static_cast<size_t>(samplerate * kMaxPeriodMs / 1000) + 1]);
    if (!history_ || !scores_) {
        history_.reset();
        return false;
    }
    samplerate_ = samplerate;
    channels_ = channels;
    capacity_ = capacity;
    crossfade_ = std::max(1, samplerate * kCrossfadeMs / 1000);
    hold_ = samplerate * kHoldMs / 1000;
    fade_ = std::max(1, samplerate * kFadeMs / 1000);
    return true;
}

void CLossConcealer::Reset() {
    filled_ = 0;
    concealing_ = false;
    period_ = unit_ = unitStart_ = position_ = elapsed_ = 0;
}

void CLossConcealer::Accept(int16_t* pcm, int frames) {
    if (!history_ || pcm == nullptr || frames <= 0) return;
    if (concealing_) {
        // Crossfade from where the concealment would have gone on (silence
        // once it has faded out) into the real audio.
        const int n = std::min(frames, crossfade_);
        int16_t c[2];
        for (int i = 0; i < n; ++i) {
            Next(c);
            const double w = static_cast<double>(i + 1) / (n + 1);
            for (int ch = 0; ch < channels_; ++ch) {
                int16_t& s = pcm[i * channels_ + ch];
                s = Clip(w * s + (1 - w) * c[ch]);
            }
        }
        concealing_ = false;
    }
    // Keep the newest capacity_ frames.
    const int take = std::min(frames, capacity_);
    const int keep = std::min(filled_, capacity_ - take);
    int16_t* h = history_.get();
    std::memmove(h, h + static_cast<size_t>(filled_ - keep) * channels_,
                 static_cast<size_t>(keep) * channels_ * sizeof(int16_t));
    std::memcpy(h + static_cast<size_t>(keep) * channels_,
                pcm + static_cast<size_t>(frames - take) * channels_,
                static_cast<size_t>(take) * channels_ * sizeof(int16_t));
    filled_ = keep + take;
}

void CLossConcealer::Conceal(int16_t* out, int frames) {
    if (out == nullptr || frames <= 0) return;
    if (!history_) {
        std::memset(out, 0, static_cast<size_t>(frames) * sizeof(int16_t));
        return;
    }
    if (!concealing_) Start();
    for (int i = 0; i < frames; ++i) Next(out + static_cast<size_t>(i) * channels_);
}

void CLossConcealer::Start() {
    concealing_ = true;
    elapsed_ = 0;
    position_ = 0;
    period_ = unit_ = unitStart_ = 0;
    const int window = samplerate_ * kMinUnitMs / 1000;
    const int minLag = std::max(1, samplerate_ * kMinPeriodMs / 1000);
    const int maxLag = std::min(samplerate_ * kMaxPeriodMs / 1000, filled_ - window);
    if (maxLag < minLag) return;  // too little audio to repeat: fade from silence
    period_ = FindPeriod(window, minLag, maxLag);
    // Whole periods of at least kMinUnitMs, with room before them for the
    // crossfade at each repetition.
    const int minUnit = samplerate_ * kMinUnitMs / 1000;
    const int periods = (minUnit + period_ - 1) / period_;
    int unit = period_ * periods;
    // A period between two whole samples is rounded; over several periods
    // that adds up, so the unit is matched afresh within the rounding.
    int best = unit;
    double bestScore = -2;
    for (int lag = std::max(minLag, unit - periods); lag <= std::min(maxLag, unit + periods); ++lag) {
        const double c = Score(window, lag);
        if (c > bestScore) {
            bestScore = c;
            best = lag;
        }
    }
    unit = best;
    while (unit > period_ && unit + crossfade_ > filled_) unit -= period_;
    if (unit + crossfade_ > filled_) {
        period_ = 0;
        return;
    }
    unit_ = unit;
    unitStart_ = filled_ - unit;
}

double CLossConcealer::Score(int window, int lag) const {
    // Normalised correlation of the newest window with the window one lag
    // earlier, on the sum of the channels.
    const int16_t* h = history_.get();
    auto mono = [&](int frame) {
        const int16_t* s = h + static_cast<size_t>(frame) * channels_;
        return channels_ == 2 ? (static_cast<double>(s[0]) + s[1]) : static_cast<double>(s[0]);
    };
    double now = 0, then = 0, cross = 0;
    for (int i = filled_ - window; i < filled_; ++i) {
        const double a = mono(i), b = mono(i - lag);
        now += a * a;
        then += b * b;
        cross += a * b;
    }
    const double denominator = std::sqrt(now * then);
    return denominator > 0 ? cross / denominator : 0.0;
}

int CLossConcealer::FindPeriod(int window, int minLag, int maxLag) {
    // The shortest lag at a local peak that comes within a hair of the
    // best: a steady tone repeats by one period, not by a multiple of it.
    double* scores = scores_.get();
    double best = -2;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        scores[lag] = Score(window, lag);
        best = std::max(best, scores[lag]);
    }
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const bool peak = (lag == minLag || scores[lag] >= scores[lag - 1]) &&
                          (lag == maxLag || scores[lag] >= scores[lag + 1]);
        if (peak && scores[lag] >= best - 0.01) return lag;
    }
    return minLag;
}

void CLossConcealer::Next(int16_t* out) {
    double gain = 0;
    if (elapsed_ < hold_) {
        gain = 1;
    } else if (elapsed_ < hold_ + fade_) {
        gain = 1 - static_cast<double>(elapsed_ - hold_ + 1) / fade_;
    }
    ++elapsed_;
    if (gain <= 0 || unit_ == 0) {
        for (int ch = 0; ch < channels_; ++ch) out[ch] = 0;
        return;
    }
    const int16_t* h = history_.get();
    const int16_t* s = h + static_cast<size_t>(unitStart_ + position_) * channels_;
    const int into = position_ - (unit_ - crossfade_);
    if (into >= 0) {
        // The end of each repetition turns into the audio that led up to
        // the unit's start, so that the next repetition follows smoothly.
        const int16_t* lead = h + static_cast<size_t>(unitStart_ - crossfade_ + into) * channels_;
        const double w = static_cast<double>(crossfade_ - into) / (crossfade_ + 1);
        for (int ch = 0; ch < channels_; ++ch) out[ch] = Clip(gain * (w * s[ch] + (1 - w) * lead[ch]));
    } else {
        for (int ch = 0; ch < channels_; ++ch) out[ch] = Clip(gain * s[ch]);
    }
    position_ = (position_ + 1) % unit_;
}

}  // namespace kestrel
