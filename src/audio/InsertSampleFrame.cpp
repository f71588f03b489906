// InsertSampleFrame: adds one sample frame to a 16-bit block where the waveform changes least.
#include "audio/InsertSampleFrame.h"

#include <cstdlib>
#include <cstring>

namespace kestrel {

void InsertSampleFrame(int16_t* samples, int count, int channels) {
    if (channels != 2) channels = 1;
    count -= count % channels;
    if (count < 0) count = 0;
    // Fewer than two frames: there is no pair to split.
    if (count < 2 * channels) {
        for (int c = 0; c < channels; ++c) {
            samples[count + c] = count > 0 ? samples[count - channels + c] : 0;
        }
        return;
    }
    // Smallest step between a sample and the same channel's next sample; the
    // first one found wins.
    int best = 0;
    int bestStep = 1 << 30;
    for (int j = 0; j + channels < count; ++j) {
        int step = std::abs(samples[j] - samples[j + channels]);
        if (step < bestStep) {
            bestStep = step;
            best = j;
        }
    }
    int at = (best / channels + 1) * channels;  // start of the frame after the one holding best
    std::memmove(samples + at + channels, samples + at, static_cast<size_t>(count - at) * sizeof(int16_t));
    for (int c = 0; c < channels; ++c) {
        int before = samples[at - channels + c];
        int after = samples[at + channels + c];
        samples[at + c] = static_cast<int16_t>((before + after) / 2);
    }
}

}  // namespace kestrel
