// Where coded frames begin and end in the stream of a coding: fixed-size frames, or lossless frames with
// their length.
#pragma once

#include <cstdint>

#include "codec/CodingParams.h"

namespace kestrel {

// The bytes of each frame of a coding on the stream: FrameBytes for the
// types whose frames all have that size (0 when it is unknown), 0 for
// CT_LOSSLESS, whose frames carry a 16-bit little-endian length L and are
// L + 2 bytes long.
int FixedFrameBytes(const CodingParams& coding);

// The smallest and largest L of a lossless frame.
inline constexpr int kLosslessMinFrame = 12;
inline constexpr int kLosslessMaxFrame = 4096;
inline constexpr int kLosslessLengthBytes = 2;

// True when a lossless frame may start at p, judged from the first
// `available` bytes: a length in range and the frame sync code (14 one bits,
// a reserved zero and the blocking-strategy bit). With fewer than 4 bytes
// only what is there is judged; with none the answer is true.
bool LosslessFrameStartsAt(const uint8_t* p, int available);

// The size of the frame that starts at p (with `available` bytes there), or
// 0 when none can be told: a lossless length not yet complete or out of
// range, or a coding without fixed frames.
int FrameSizeAt(const CodingParams& coding, const uint8_t* p, int available);

}  // namespace kestrel
