// TestSignal: the measurement signals, a steady sine, a programme-like mix or speech, with a distinct marker
// burst at a fixed interval.
#pragma once

#include <cstddef>
#include <vector>

#include "audio-analyze/AudioClip.h"

namespace kestrel {

// What the markers are added to. The tone is a sine that runs without a
// break through the whole signal, so that outside the markers it is a pure
// tone whose level and phase a receiver must keep. The programme is a
// music-like mix below 2 kHz (a few voices with harmonics, vibrato, glides
// and note envelopes over noise bursts like percussion): unlike a tone, it
// does not repeat itself, so repeating its last period does not hide a
// lost stretch, while shifting it by a sample frame is hard to hear.
// Speech is a recording of a voice handed in, repeated to length; it is
// judged as the programme is, and its pauses are left out of the judging.
enum class SignalKind { kTone, kProgramme, kSpeech };

struct TestSignalParams {
    SignalKind kind = SignalKind::kTone;
    double seconds = 10;
    int rate = 48000;
    int channels = 2;
    double toneHz = 1000;       // the tone's frequency; the programme keeps 1 kHz
    double intervalS = 2;       // the first marker starts half an interval in
    std::vector<float> speech;  // kSpeech: the voice, mono, at rate
};

constexpr float kToneAmplitude = 0.5f;    // -6 dBFS
constexpr float kMarkerAmplitude = 0.4f;  // peak of the marker burst
constexpr double kMarkerMs = 10;

// Checks params: false with a message in error when a value is out of range
// (seconds 1 to 86400, rate 8000 to 192000, 1 or 2 channels, a tone below
// a fifth of the rate, an interval of at least 0.1 s, speech that is not
// silent for kSpeech).
bool ValidTestSignalParams(const TestSignalParams& params, std::string& error);

// The signal for valid params. Any thread.
AudioClip MakeTestSignal(const TestSignalParams& params);

// The marker burst at a rate, at unit peak amplitude: a Hann-windowed
// rising chirp of kMarkerMs, well above the tone. Any thread.
std::vector<float> MarkerWaveform(int rate);

// The programme mix alone, mono, without markers; the same for the same
// length and rate. Any thread.
std::vector<float> ProgrammeMix(size_t frames, int rate);

// Frame positions where the markers of a signal made with params start.
std::vector<size_t> MarkerPositions(const TestSignalParams& params);

}  // namespace kestrel
