// AudioAnalyzer: latency and damage of a recording of the test signal, measured against the signal played.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "audio-analyze/AudioClip.h"
#include "audio-analyze/TestSignal.h"

namespace kestrel {

// How a recording is judged. The markers give the latency with either
// signal; what counts as damage depends on the signal.
//
// The tone: the recording is cut into blocks of blockMs;
// in each block and channel a sine of the tone's frequency is fitted. A block
// is damaged when, in any channel, the fit's residual exceeds residualLimit
// of the fitted sine's level, its amplitude is more than amplitudeLimit off
// the recording's steady level, or its phase has jumped by more than
// phaseLimitRad against the previous block (compared only when that block
// was sound, so one discontinuity counts once). Blocks within
// markerGuardMs of a marker are not judged.
//
// The programme: each block of segmentMs is compared with the reference
// where it lines up best. The alignment is sought again every realignS
// (within 2 ms of the last one or of a nearby marker's latency) and then
// followed from block to block within 3 sample frames, so a slipped or
// resampled frame costs at most the block it falls in. A block's segmental
// SNR is the reference's energy against that of the difference (the
// recording scaled by its overall gain); the block is damaged when that is
// more than snrDropDb below the median of all blocks (the recording's
// clean baseline) and below snrFloorDb besides. Blocks where the
// reference is silent, and those near markers, are not judged.
struct AnalyzerConfig {
    SignalKind signal = SignalKind::kTone;
    double toneHz = 1000;
    double settleS = 3;   // the start of the signal that is not judged
    double expectS = 0;   // how long the recording should be; 0 when unknown
    double offsetMs = 0;  // how much later the recording started than the reference
    double blockMs = 1;
    double residualLimit = 0.05;
    double amplitudeLimit = 0.10;
    double phaseLimitRad = 0.2;
    double mergeMs = 20;          // damaged blocks closer than this are one glitch
    double markerGuardMs = 20;    // around each marker
    double silenceRatio = 0.01;   // a block quieter than this share of the tone is silent
    double minMarkerScore = 0.5;  // normalised correlation a marker must reach
    double segmentMs = 10;
    double realignS = 1;
    double snrDropDb = 10;
    double snrFloorDb = 10;
};

struct AnalysisResult {
    int rate = 0;
    int channels = 0;
    // Markers of the reference that the recording should hold, and how many
    // of those were found.
    size_t markersExpected = 0;
    size_t markersFound = 0;
    // Latency of each reference marker (none when it was not found).
    std::vector<std::optional<double>> markerLatencyMs;
    // The median, least and greatest latency of the markers found after
    // the settling time (of all markers found when none came later).
    std::optional<double> latencyMs;
    std::optional<double> latencyMinMs;
    std::optional<double> latencyMaxMs;
    double recordedS = 0;
    double analyzedS = 0;  // judged span, markers included
    size_t blocks = 0;     // blocks judged
    size_t damagedBlocks = 0;
    size_t glitches = 0;  // damaged blocks merged into events
    size_t dropouts = 0;  // silent stretches
    double dropoutMs = 0;
    double shortMs = 0;            // how much shorter the recording is than expected
    std::optional<double> gainDb;  // steady level of the recording against the reference
    // The programme only: the mean and median of the judged blocks'
    // segmental SNR, each block's held within -10 to 60 dB.
    std::optional<double> segSnrDb;
    std::optional<double> baselineSnrDb;
};

// Analyses recorded against reference, the test signal as it was played.
// The recording started config.offsetMs after the reference (0: at the same
// moment). Only the reference's span from its first to its last sound is
// judged, so a reference captured from a live feed may have silence around
// the signal. A latency is measured up to the marker interval less the
// marker length.
// False with a message in error when the rates differ, a clip is empty of
// channels, or the reference holds no markers. Any thread.
bool AnalyzeRecording(const AudioClip& reference, const AudioClip& recording, const AnalyzerConfig& config,
                      AnalysisResult& result, std::string& error);

}  // namespace kestrel
