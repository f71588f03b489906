// CVirtualSignal: the input a virtual capture endpoint produces.
#include "audio/backends/virtual/VirtualSignal.h"

#include <charconv>
#include <cmath>
#include <numbers>

namespace kestrel {
namespace {

// Turns a level into a peak amplitude. 0 dBFS gives 32767, -10 dBFS gives 32767 × 10^-0.5 ≈ 10362,
// and -6 dBFS gives about 16423.
double AmplitudeOf(double levelDbfs) {
    return 32767.0 * std::pow(10.0, levelDbfs / 20.0);
}

// Rounds to the nearest integer, then saturates to the int16 range, so a value just past full
// scale gives 32767 or -32768 instead of wrapping.
int16_t Clip(double v) {
    long r = std::lround(v);
    if (r > 32767) return 32767;
    if (r < -32768) return -32768;
    return static_cast<int16_t>(r);
}

// The whole field must be one finite number. An empty field, trailing text such as "440Hz", "inf"
// or "nan" all fail.
bool ParseNumber(std::string_view text, double& value) {
    if (text.empty()) return false;
    // from_chars for double has no leading '+'; a '-' is handled.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

}  // namespace

CVirtualSignal CVirtualSignal::Silence() {
    return CVirtualSignal();
}

CVirtualSignal CVirtualSignal::Sine(double frequencyHz, double levelDbfs) {
    CVirtualSignal s;
    s.kind_ = Kind::kSine;
    s.frequency_ = frequencyHz;
    s.amplitude_ = AmplitudeOf(levelDbfs);
    return s;
}

CVirtualSignal CVirtualSignal::Clicks(int intervalMs, double levelDbfs) {
    CVirtualSignal s;
    s.kind_ = Kind::kClicks;
    s.intervalMs_ = intervalMs > 0 ? intervalMs : 1;
    s.amplitude_ = AmplitudeOf(levelDbfs);
    return s;
}

CVirtualSignal CVirtualSignal::Samples(std::shared_ptr<const std::vector<int16_t>> samples, int channels,
                                       bool loop) {
    CVirtualSignal s;
    s.kind_ = Kind::kSamples;
    s.samples_ = std::move(samples);
    s.sampleChannels_ = channels == 2 ? 2 : 1;
    s.loop_ = loop;
    return s;
}

// Splits at every colon, so "sine:440:-6" gives three parts. An empty text still yields one empty
// part, so parts[0] always exists. Extra parts reject the text, and so does "silence" with any
// part after it.
bool CVirtualSignal::Parse(std::string_view text, CVirtualSignal& signal, std::string& error) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t colon = text.find(':', start);
        // With no colon left, substr with npos takes the rest of the text as the last part.
        parts.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    double a = 0;
    double level = -10.0;
    // The level is parsed before the kind is checked. Without a third part it stays at -10, while
    // an empty third part, as in "sine:440:", fails the parse.
    bool levelOk = parts.size() < 3 || ParseNumber(parts[2], level);
    if (parts[0] == "silence" && parts.size() == 1) {
        signal = Silence();
        return true;
    }
    if (parts[0] == "sine" && parts.size() >= 2 && parts.size() <= 3 && ParseNumber(parts[1], a) && a > 0 &&
        a < 96000 && levelOk && level <= 0) {
        signal = Sine(a, level);
        return true;
    }
    // The interval is cut to an int after the range check, so "clicks:2.9" gives a 2 ms interval.
    if (parts[0] == "clicks" && parts.size() >= 2 && parts.size() <= 3 && ParseNumber(parts[1], a) &&
        a >= 1 && a <= 3600000 && levelOk && level <= 0) {
        signal = Clicks(static_cast<int>(a), level);
        return true;
    }
    error = "unknown test signal \"" + std::string(text) +
            "\": use silence, sine:<Hz>[:<dBFS>] or clicks:<ms>[:<dBFS>] (dBFS at most 0)";
    return false;
}

// A rate or channel count that is not positive falls back to 48000 Hz or one channel.
void CVirtualSignal::Start(int rate, int channels) {
    rate_ = rate > 0 ? rate : 48000;
    channels_ = channels > 0 ? channels : 1;
    phase_ = 0;
    // The phase step is in radians per frame. For 997 Hz at 48000 Hz it is 2π × 997 / 48000 ≈
    // 0.1305.
    step_ = 2.0 * std::numbers::pi * frequency_ / rate_;
    position_ = 0;
    // The click interval in frames. 500 ms at 48000 Hz gives 24000. A result of 0, as for 1 ms at
    // 500 Hz or for kinds without an interval, becomes 1 so the modulo below never divides by
    // zero.
    interval_ = static_cast<uint64_t>(intervalMs_) * static_cast<uint64_t>(rate_) / 1000u;
    if (interval_ == 0) interval_ = 1;
}

void CVirtualSignal::Generate(int16_t* out, int frames) {
    // position_ counts frames since Start() for every kind. Clicks and samples are indexed by it.
    for (int f = 0; f < frames; ++f, ++position_) {
        int16_t left = 0;
        int16_t right = 0;
        switch (kind_) {
            case Kind::kSilence:
                break;
            case Kind::kSine:
                left = right = Clip(amplitude_ * std::sin(phase_));
                phase_ += step_;
                // One subtraction per frame keeps the phase inside [0, 2π), because the step is
                // under 2π for any frequency the parser accepts below the rate.
                if (phase_ >= 2.0 * std::numbers::pi) phase_ -= 2.0 * std::numbers::pi;
                break;
            case Kind::kClicks:
                // Clicks fall on frames 0, interval, 2 × interval, and so on.
                if (position_ % interval_ == 0) left = right = Clip(amplitude_);
                break;
            case Kind::kSamples: {
                // The count of whole frames. A stereo buffer with an odd sample count drops its
                // last sample.
                size_t total = samples_ ? samples_->size() / static_cast<size_t>(sampleChannels_) : 0;
                if (total == 0) break;
                uint64_t frame = position_;
                if (frame >= total) {
                    if (!loop_) break;
                    // A looping buffer of 1000 frames plays frame 1000 as frame 0.
                    frame %= total;
                }
                const int16_t* s = samples_->data() + frame * static_cast<uint64_t>(sampleChannels_);
                left = s[0];
                right = sampleChannels_ == 2 ? s[1] : s[0];
                break;
            }
        }
        if (channels_ == 1) {
            // A stereo source heard in mono: the mean of both channels.
            out[f] = kind_ == Kind::kSamples && sampleChannels_ == 2
                         ? static_cast<int16_t>((static_cast<int>(left) + right) / 2)
                         : left;
        } else {
            int16_t* frame = out + static_cast<ptrdiff_t>(f) * channels_;
            frame[0] = left;
            frame[1] = right;
            // Channels past the second are written as silence.
            for (int c = 2; c < channels_; ++c) frame[c] = 0;
        }
    }
}

}  // namespace kestrel
