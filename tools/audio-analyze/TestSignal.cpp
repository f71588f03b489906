// TestSignal: the measurement signal, a steady sine with a distinct marker burst at a fixed interval.
#include "audio-analyze/TestSignal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace kestrel {

bool ValidTestSignalParams(const TestSignalParams& params, std::string& error) {
    if (!(params.seconds >= 1 && params.seconds <= 86400)) {
        error = "the length must be 1 to 86400 seconds";
    } else if (params.rate < 8000 || params.rate > 192000) {
        error = "the sample rate must be 8000 to 192000";
    } else if (params.channels < 1 || params.channels > 2) {
        error = "the signal has one or two channels";
    } else if (!(params.tone_hz >= 20 && params.tone_hz < params.rate / 5.0)) {
        error = "the tone must lie between 20 Hz and a fifth of the sample rate";
    } else if (!(params.interval_s >= 0.1 && params.interval_s <= params.seconds)) {
        error = "the marker interval must be at least 0.1 s and no longer than the signal";
    } else {
        return true;
    }
    return false;
}

std::vector<float> MarkerWaveform(int rate) {
    const size_t n = static_cast<size_t>(std::lround(kMarkerMs * rate / 1000.0));
    // From 3 kHz up to 12 kHz (less at low rates), far from the tone, so a
    // receiver's decoder has to carry it and the analyzer can tell it apart.
    const double f0 = std::min(3000.0, 0.3 * rate);
    const double f1 = std::min(12000.0, 0.45 * rate);
    const double duration = static_cast<double>(n) / rate;
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double phase = 2 * std::numbers::pi * (f0 * t + (f1 - f0) * t * t / (2 * duration));
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / static_cast<double>(n));
        out[i] = static_cast<float>(window * std::sin(phase));
    }
    return out;
}

std::vector<size_t> MarkerPositions(const TestSignalParams& params) {
    const size_t frames = static_cast<size_t>(std::lround(params.seconds * params.rate));
    const size_t length = static_cast<size_t>(std::lround(kMarkerMs * params.rate / 1000.0));
    std::vector<size_t> out;
    for (double t = params.interval_s / 2;; t += params.interval_s) {
        const size_t at = static_cast<size_t>(std::lround(t * params.rate));
        if (at + length > frames) break;
        out.push_back(at);
    }
    return out;
}

AudioClip MakeTestSignal(const TestSignalParams& params) {
    AudioClip clip;
    clip.rate = params.rate;
    clip.channels = params.channels;
    const size_t frames = static_cast<size_t>(std::lround(params.seconds * params.rate));
    clip.samples.resize(frames * static_cast<size_t>(params.channels));
    for (size_t i = 0; i < frames; ++i) {
        // The phase in whole cycles is dropped before scaling, so it stays
        // exact over hours.
        const double cycles = std::fmod(params.tone_hz * static_cast<double>(i), params.rate) / params.rate;
        const float v = kToneAmplitude * static_cast<float>(std::sin(2 * std::numbers::pi * cycles));
        for (int c = 0; c < params.channels; ++c) clip.samples[i * params.channels + c] = v;
    }
    const std::vector<float> marker = MarkerWaveform(params.rate);
    for (size_t at : MarkerPositions(params)) {
        for (size_t i = 0; i < marker.size(); ++i) {
            for (int c = 0; c < params.channels; ++c) {
                clip.samples[(at + i) * params.channels + c] += kMarkerAmplitude * marker[i];
            }
        }
    }
    return clip;
}

}  // namespace kestrel
