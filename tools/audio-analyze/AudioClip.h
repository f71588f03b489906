// AudioClip: a whole audio file in memory as interleaved float samples, with WAV reading and writing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kestrel {

// Samples are interleaved, full scale ±1.0.
struct AudioClip {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;

    size_t Frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
    float At(size_t frame, int channel) const {
        return samples[frame * static_cast<size_t>(channels) + channel];
    }
};

// Reads a WAVE file of one or two channels (any format the WAVE reader
// decodes) into clip. False with a message in error when the file cannot be
// opened or decoded. Any thread.
bool ReadWaveFile(const std::string& path, AudioClip& clip, std::string& error);

// Writes clip as 16-bit PCM (samples rounded and clipped to the 16-bit
// range) through a temporary file beside path that replaces path only once it
// is complete. The clip must have one or two channels. False with a message
// in error on failure, leaving any old file at path untouched. Any thread.
bool WriteWaveFile(const std::string& path, const AudioClip& clip, std::string& error);

}  // namespace kestrel
