// InsertSampleFrame: adds one sample frame to a 16-bit block where the waveform changes least.
#pragma once

#include <cstdint>

namespace kestrel {

// Inserts one sample frame into a block of count interleaved 16-bit samples
// of channels channels (1 or 2), at the place where the signal changes
// least, so that stretching the block by one frame is not heard. samples
// must have room for count + channels values; afterwards the block holds
// count + channels samples.
//
// Mono: at the first i where |s[i] - s[i+1]| is smallest, a new sample, the
// mean of the two (truncated toward zero), goes between them. Stereo: at the
// first value index j where |s[j] - s[j+2]| is smallest (both channels
// compared alike), a new frame goes after the frame holding j, each channel
// the mean of the frames on either side. A block too short to have such a
// pair (one frame, or none) repeats its last frame, or gains a silent frame
// when empty. Any thread; pure function.
void InsertSampleFrame(int16_t* samples, int count, int channels);

// Bytes a block's buffer needs past the block for the sample frame
// InsertSampleFrame adds (one 16-bit stereo frame).
inline constexpr int kInsertRoom = 4;

}  // namespace kestrel
