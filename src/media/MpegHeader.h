// MPEG audio frame headers (Layer II and III): what one four-byte header says.
#pragma once

#include <cstdint>

namespace kestrel {

// The fields of one MPEG-1 or MPEG-2 Layer II or Layer III frame header.
struct MpegFrameHeader {
    int32_t codingType = 0;  // CT_MPEG_L2 or CT_MPEG_L3
    int32_t samplerate = 0;  // 44100, 48000, 32000, or half of these for MPEG-2
    int32_t codingRate = 0;  // bit/s; 0 for a free-format frame
    int32_t deviceMode = 0;  // DM_STEREO, DM_JOINT_STEREO, DM_DUAL_MONO or DM_MONO
    int32_t frameBytes = 0;  // codingRate x 144 / samplerate (without the padding slot); 0 for free format
};

// Parses the four header bytes at h: a sync byte 0xFF, a second byte of at
// least 0xF0, layer II or III, a bit-rate index other than 15 (0 is free
// format, whose rate the header does not tell) and a sample-rate index of 0
// to 2. False for anything else.
bool ParseMpegFrameHeader(const uint8_t* h, MpegFrameHeader* out);

}  // namespace kestrel
