// SegmentalJudge: damage of a recording of programme audio, block by block, by its segmental SNR against the
// reference.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "audio-analyze/AudioAnalyzer.h"

namespace kestrel {

// Where the recording stands against the reference, as the markers found it.
struct SegmentalSpan {
    size_t refBegin = 0;  // first reference frame judged
    size_t refEnd = 0;    // reference frames up to here
    size_t recEnd = 0;    // recording frames up to here (missing ones are silence)
    long lag = 0;         // the recording frame of reference frame x is x + lag
    // The lag each marker found gave, by the marker's reference frame.
    std::vector<std::pair<size_t, long>> anchors;
    // Reference stretches not judged (around the markers), in order.
    std::vector<std::pair<size_t, size_t>> excluded;
};

// Judges the span's blocks as AnalyzerConfig describes for the programme,
// filling the result's block, damage, glitch, drop-out, gain and SNR
// figures. Any thread.
void JudgeSegments(const AudioClip& reference, const AudioClip& recording, const SegmentalSpan& span,
                   const AnalyzerConfig& config, AnalysisResult& result);

}  // namespace kestrel
