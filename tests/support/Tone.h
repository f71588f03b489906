// Test helpers for sine signals: making them and measuring one tone in a recording.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace kestrel::test {

// count frames of a sine of the given peak, every channel alike, starting at
// phase 0 after startFrame frames.
inline std::vector<int16_t> MakeSine(double hz, double peak, int rate, int channels, size_t frames,
                                     size_t startFrame = 0) {
    std::vector<int16_t> out(frames * static_cast<size_t>(channels));
    for (size_t f = 0; f < frames; ++f) {
        double v = peak * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(f + startFrame) / rate);
        for (int c = 0; c < channels; ++c) {
            out[f * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int16_t>(std::lround(v));
        }
    }
    return out;
}

struct ToneMeasure {
    double amplitude = 0;  // peak of the tone at the frequency asked for
    double rms = 0;        // of the whole excerpt
    double purity = 0;     // share of the excerpt's power that is the tone (1 = a clean sine)
    double frequency = 0;  // from the rising zero crossings
    // Peak of a sine with the excerpt's power: unlike amplitude, it does not
    // care when the tone runs a little fast or slow.
    double SinePeak() const { return rms * std::sqrt(2.0); }
};

// Measures the tone at hz in channel channel of frames [start, start + count).
inline ToneMeasure MeasureTone(const std::vector<int16_t>& samples, int channels, int channel, size_t start,
                               size_t count, double hz, int rate) {
    double re = 0;
    double im = 0;
    double power = 0;
    for (size_t i = 0; i < count; ++i) {
        double x = samples[(start + i) * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
        double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        re += x * std::cos(w);
        im += x * std::sin(w);
        power += x * x;
    }
    ToneMeasure m;
    // Rising zero crossings, placed between samples by linear interpolation.
    double firstCross = -1;
    double lastCross = -1;
    int crossings = 0;
    for (size_t i = 1; i < count; ++i) {
        double a = samples[(start + i - 1) * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
        double b = samples[(start + i) * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
        if (a < 0 && b >= 0) {
            double at = static_cast<double>(i - 1) + (-a) / (b - a);
            if (firstCross < 0) firstCross = at;
            lastCross = at;
            ++crossings;
        }
    }
    if (crossings > 1) m.frequency = (crossings - 1) * rate / (lastCross - firstCross);
    m.amplitude = 2.0 * std::hypot(re, im) / static_cast<double>(count);
    m.rms = std::sqrt(power / static_cast<double>(count));
    double tonePower = m.amplitude * m.amplitude / 2.0;
    m.purity = m.rms > 0 ? tonePower / (m.rms * m.rms) : 0;
    return m;
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The tone measured in consecutive 50 ms windows (about fifty periods of a
// tone near 1 kHz, so the estimate is good to a few parts in a thousand).
struct ToneWindows {
    std::vector<ToneMeasure> windows;
    // Share of windows whose sine peak is within tolerance (relative) of
    // peak and whose frequency is within tolerance of hz.
    double Share(double peak, double hz, double tolerance) const {
        if (windows.empty()) return 0;
        size_t good = 0;
        for (const ToneMeasure& m : windows) {
            if (std::abs(m.SinePeak() - peak) <= tolerance * peak &&
                std::abs(m.frequency - hz) <= tolerance * hz) {
                ++good;
            }
        }
        return static_cast<double>(good) / static_cast<double>(windows.size());
    }
    // Medians over the windows: a minority of windows hit by a dropout on a
    // busy machine does not move them.
    double MedianPeak() const {
        std::vector<double> v;
        for (const ToneMeasure& m : windows) v.push_back(m.SinePeak());
        return Median(v);
    }
    double MedianFrequency() const {
        std::vector<double> v;
        for (const ToneMeasure& m : windows) v.push_back(m.frequency);
        return Median(v);
    }
};

inline ToneWindows MeasureToneWindows(const std::vector<int16_t>& samples, int channels, int channel,
                                      size_t start, size_t count, double hz, int rate) {
    ToneWindows w;
    const size_t window = static_cast<size_t>(rate) / 20;
    size_t frames = samples.size() / static_cast<size_t>(channels);
    for (size_t at = start; at + window <= std::min(frames, start + count); at += window) {
        w.windows.push_back(MeasureTone(samples, channels, channel, at, window, hz, rate));
    }
    return w;
}

// Index of the first frame whose channel-0 sample is not zero; size when none.
inline size_t FirstSound(const std::vector<int16_t>& samples, int channels, size_t from = 0) {
    size_t frames = samples.size() / static_cast<size_t>(channels);
    for (size_t f = from; f < frames; ++f) {
        if (samples[f * static_cast<size_t>(channels)] != 0) return f;
    }
    return frames;
}

}  // namespace kestrel::test
