// TestSignal: the measurement signals, a steady sine, a programme-like mix or speech, with a distinct marker
// burst at a fixed interval.
#include "audio-analyze/TestSignal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>

namespace kestrel {

bool ValidTestSignalParams(const TestSignalParams& params, std::string& error) {
    if (!(params.seconds >= 1 && params.seconds <= 86400)) {
        error = "the length must be 1 to 86400 seconds";
    } else if (params.rate < 8000 || params.rate > 192000) {
        error = "the sample rate must be 8000 to 192000";
    } else if (params.channels < 1 || params.channels > 2) {
        error = "the signal has one or two channels";
    } else if (!(params.toneHz >= 20 && params.toneHz < params.rate / 5.0)) {
        error = "the tone must lie between 20 Hz and a fifth of the sample rate";
    } else if (!(params.intervalS >= 0.1 && params.intervalS <= params.seconds)) {
        error = "the marker interval must be at least 0.1 s and no longer than the signal";
    } else if (params.kind == SignalKind::kSpeech &&
               std::none_of(params.speech.begin(), params.speech.end(), [](float v) { return v != 0; })) {
        error = "the speech recording is empty or silent";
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
    for (double t = params.intervalS / 2;; t += params.intervalS) {
        const size_t at = static_cast<size_t>(std::lround(t * params.rate));
        if (at + length > frames) break;
        out.push_back(at);
    }
    return out;
}

std::vector<float> ProgrammeMix(size_t frames, int rate) {
    constexpr double kTwoPi = 2 * std::numbers::pi;
    const double r = rate;
    // Everything stays below 2 kHz (a fifth of low rates), well under the
    // marker's chirp, so that the markers are still found in the mix.
    const double top = std::min(1800.0, 0.2 * r);
    std::vector<double> mix(frames, 0.0);

    // Three voices, each a run of notes of its own: a pitch on a semitone
    // over two octaves above the voice's base, sometimes gliding to another,
    // with vibrato, up to four harmonics and an attack, decay and release.
    // Each voice draws from its own generator, so a longer signal begins
    // with the same samples as a shorter one.
    const double bases[] = {110, 196, 330};
    for (int v = 0; v < 3; ++v) {
        std::mt19937 random(1000 + v);
        std::uniform_real_distribution<double> unit(0, 1);
        double phase = 0;
        for (size_t at = 0; at < frames;) {
            const size_t n = static_cast<size_t>((0.15 + 0.75 * unit(random)) * r);
            const double f0 = bases[v] * std::pow(2, std::floor(24 * unit(random)) / 12);
            const double f1 = unit(random) < 0.3 ? f0 * std::pow(2, (unit(random) - 0.5) * 7 / 12) : f0;
            const double vibratoHz = 4.5 + 2 * unit(random);
            const double vibratoDepth = 0.002 + 0.008 * unit(random);
            const double level = 0.04 + 0.04 * unit(random);
            const double attack = (0.005 + 0.05 * unit(random)) * r;
            const double decay = 0.5 + 3 * unit(random);  // per second
            const double release = 0.04 * r;
            for (size_t i = 0; i < n && at + i < frames; ++i) {
                const double t = static_cast<double>(i) / r;
                const double glide = f0 * std::pow(f1 / f0, static_cast<double>(i) / static_cast<double>(n));
                const double f = glide * (1 + vibratoDepth * std::sin(kTwoPi * vibratoHz * t));
                phase = std::fmod(phase + kTwoPi * f / r, kTwoPi);
                const double envelope = std::min(1.0, static_cast<double>(i) / attack) *
                                        std::exp(-decay * t) *
                                        std::min(1.0, static_cast<double>(n - i) / release);
                double sample = 0;
                for (int k = 1; k <= 4 && k * f < top; ++k) sample += std::sin(k * phase) / k;
                mix[at + i] += level * envelope * sample;
            }
            at += n;
        }
    }

    // Percussion: on a grid of eighths of a second, now and then a burst of
    // noise, low-passed by four one-pole sections and dying away.
    {
        std::mt19937 random(2000);
        std::uniform_real_distribution<double> unit(0, 1);
        std::normal_distribution<double> noise(0, 1);
        const double a = std::exp(-kTwoPi * std::min(600.0, 0.06 * r) / r);
        double s1 = 0, s2 = 0, s3 = 0, s4 = 0;
        const size_t step = static_cast<size_t>(r / 8);
        double level = 0, decay = 0;
        for (size_t i = 0; i < frames; ++i) {
            if (i % step == 0) {
                const double draw = unit(random);
                if (draw < 0.45) {
                    level = 0.1 + 0.15 * unit(random);
                    decay = std::exp(-1 / ((0.02 + 0.08 * unit(random)) * r));
                }
            }
            const double x = level * noise(random);
            level *= decay;
            s1 = a * s1 + (1 - a) * x;
            s2 = a * s2 + (1 - a) * s1;
            s3 = a * s3 + (1 - a) * s2;
            s4 = a * s4 + (1 - a) * s3;
            mix[i] += s4;
        }
    }

    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i) out[i] = static_cast<float>(std::clamp(mix[i], -0.5, 0.5));
    return out;
}

AudioClip MakeTestSignal(const TestSignalParams& params) {
    AudioClip clip;
    clip.rate = params.rate;
    clip.channels = params.channels;
    const size_t frames = static_cast<size_t>(std::lround(params.seconds * params.rate));
    clip.samples.resize(frames * static_cast<size_t>(params.channels));
    if (params.kind == SignalKind::kProgramme) {
        const std::vector<float> mix = ProgrammeMix(frames, params.rate);
        for (size_t i = 0; i < frames; ++i) {
            for (int c = 0; c < params.channels; ++c) clip.samples[i * params.channels + c] = mix[i];
        }
    } else if (params.kind == SignalKind::kSpeech) {
        // Repeated to length, its peak at the programme's.
        float peak = 0;
        for (float v : params.speech) peak = std::max(peak, std::abs(v));
        const float gain = 0.5f / peak;
        for (size_t i = 0; i < frames; ++i) {
            const float v = gain * params.speech[i % params.speech.size()];
            for (int c = 0; c < params.channels; ++c) clip.samples[i * params.channels + c] = v;
        }
    } else {
        for (size_t i = 0; i < frames; ++i) {
            // The phase in whole cycles is dropped before scaling, so it
            // stays exact over hours.
            const double cycles =
                std::fmod(params.toneHz * static_cast<double>(i), params.rate) / params.rate;
            const float v = kToneAmplitude * static_cast<float>(std::sin(2 * std::numbers::pi * cycles));
            for (int c = 0; c < params.channels; ++c) clip.samples[i * params.channels + c] = v;
        }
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
