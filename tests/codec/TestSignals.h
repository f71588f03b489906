// Test signals (sine, sweep, noise) and their analysis (Goertzel level, frequency, SNR) for codec tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace kestrel::test {

inline constexpr double kPi = 3.14159265358979323846;

inline double DbfsToPeak(double dbfs) {
    return 32767.0 * std::pow(10.0, dbfs / 20.0);
}

inline int16_t Clip16(double v) {
    const double r = std::lround(v);
    return static_cast<int16_t>(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
}

// One channel of signal; Interleave() builds the PCM a codec takes.
inline std::vector<int16_t> Sine(double freq, double dbfs, int rate, int samples, double phase = 0) {
    std::vector<int16_t> v(samples);
    const double peak = DbfsToPeak(dbfs);
    for (int i = 0; i < samples; ++i) v[i] = Clip16(peak * std::sin(2 * kPi * freq * i / rate + phase));
    return v;
}

// Logarithmic sweep from f0 to f1 Hz over the whole length.
inline std::vector<int16_t> Sweep(double f0, double f1, double dbfs, int rate, int samples) {
    std::vector<int16_t> v(samples);
    const double peak = DbfsToPeak(dbfs);
    const double t1 = static_cast<double>(samples) / rate;
    const double k = std::log(f1 / f0);
    for (int i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / rate;
        v[i] = Clip16(peak * std::sin(2 * kPi * f0 * t1 / k * (std::exp(t / t1 * k) - 1)));
    }
    return v;
}

// Uniform white noise over the whole 16-bit range (extremes included), fixed seed.
inline std::vector<int16_t> Noise(uint32_t seed, int samples) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    std::vector<int16_t> v(samples);
    for (auto& s : v) s = static_cast<int16_t>(dist(gen));
    return v;
}

inline std::vector<int16_t> Interleave(const std::vector<int16_t>& left, const std::vector<int16_t>& right) {
    std::vector<int16_t> v(left.size() * 2);
    for (size_t i = 0; i < left.size(); ++i) {
        v[2 * i] = left[i];
        v[2 * i + 1] = right[i];
    }
    return v;
}

// One channel out of interleaved PCM.
inline std::vector<double> Channel(std::span<const int16_t> pcm, int channels, int channel) {
    std::vector<double> v(pcm.size() / channels);
    for (size_t i = 0; i < v.size(); ++i) v[i] = pcm[i * channels + channel];
    return v;
}

// Amplitude of the component at freq (Goertzel over the whole span).
inline double ToneAmplitude(std::span<const double> x, double freq, int rate) {
    const double w = 2 * kPi * freq / rate;
    double re = 0, im = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(w * i);
        im -= x[i] * std::sin(w * i);
    }
    return 2 * std::hypot(re, im) / x.size();
}

// Frequency of a steady tone from its rising zero crossings, interpolated.
inline double ToneFrequency(std::span<const double> x, int rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * rate / (last - first);
}

struct ToneFit {
    double frequency;  // Hz
    double amplitude;  // of the fitted sine, in sample units
    double snrDb;      // fitted sine against everything else
};

// Fits a sine at the measured frequency and compares the rest with it.
inline ToneFit FitTone(std::span<const double> x, int rate) {
    ToneFit fit{};
    fit.frequency = ToneFrequency(x, rate);
    if (fit.frequency <= 0) return fit;
    const double w = 2 * kPi * fit.frequency / rate;
    double re = 0, im = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(w * i);
        im += x[i] * std::sin(w * i);
    }
    const double a = 2 * re / x.size(), b = 2 * im / x.size();
    fit.amplitude = std::hypot(a, b);
    double signal = 0, noise = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double s = a * std::cos(w * i) + b * std::sin(w * i);
        signal += s * s;
        noise += (x[i] - s) * (x[i] - s);
    }
    fit.snrDb = noise > 0 ? 10 * std::log10(signal / noise) : 200;
    return fit;
}

// A sine of known frequency fitted to one block of one channel of
// interleaved PCM (least squares), for judging audio block by block.
struct BlockFit {
    double amplitude;
    double phase;
    double residual;  // RMS of what the sine leaves, relative to its amplitude
};
inline BlockFit FitBlock(std::span<const int16_t> pcm, int channels, double freq, int rate, size_t first,
                         int len) {
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (int i = 0; i < len; ++i) {
        const double w = 2 * kPi * freq * static_cast<double>(first + i) / rate;
        const double x = pcm[(first + i) * channels];
        cc += std::cos(w) * std::cos(w);
        ss += std::sin(w) * std::sin(w);
        cs += std::cos(w) * std::sin(w);
        xc += x * std::cos(w);
        xs += x * std::sin(w);
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
    double rest = 0;
    for (int i = 0; i < len; ++i) {
        const double w = 2 * kPi * freq * static_cast<double>(first + i) / rate;
        const double e = pcm[(first + i) * channels] - (a * std::cos(w) + b * std::sin(w));
        rest += e * e;
    }
    const double amplitude = std::hypot(a, b);
    return {amplitude, std::atan2(a, b), amplitude > 0 ? std::sqrt(rest / len) / amplitude : 1};
}

// The 1 ms blocks of channel 0 from sample frame `from` up to `to` that are
// no clean sine of the reference block's amplitude and phase: residual above
// 5 %, amplitude off by more than 10 %, or phase by more than 0.2 rad.
// Returns the first sample frame of each.
inline std::vector<size_t> DamagedBlocks(std::span<const int16_t> pcm, int channels, double freq, int rate,
                                         const BlockFit& reference, size_t from, size_t to) {
    std::vector<size_t> damaged;
    const int block = rate / 1000;
    const size_t frames = pcm.size() / channels;
    for (size_t start = from; start + block <= frames && start < to; start += block) {
        const BlockFit fit = FitBlock(pcm, channels, freq, rate, start, block);
        double jump = std::abs(fit.phase - reference.phase);
        jump = std::min(jump, 2 * kPi - jump);
        if (fit.residual > 0.05 ||
            std::abs(fit.amplitude - reference.amplitude) > 0.1 * reference.amplitude || jump > 0.2)
            damaged.push_back(start);
    }
    return damaged;
}

}  // namespace kestrel::test
