// Test signals (sine, sweep, noise) and their analysis (Goertzel level, frequency, SNR) for codec tests.
#pragma once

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

}  // namespace kestrel::test
