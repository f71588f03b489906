// MPEG audio frame headers (Layer II and III): what one four-byte header says.
#include "media/MpegHeader.h"

#include "codec/CodingParams.h"

namespace kestrel {
namespace {

// Bit rates in kbit/s by bit-rate index; 0 is free format, 15 is refused.
constexpr int kMpeg1Layer2Kbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int kMpeg1Layer3Kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kMpeg2Kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// Indexed by the header's sample-rate index 0 to 2; MPEG-2 frames use half of each, so index 1
// gives 24000 Hz there.
constexpr int32_t kRates[3] = {44100, 48000, 32000};

}  // namespace

bool ParseMpegFrameHeader(const uint8_t* h, MpegFrameHeader* out) {
    // The first byte and the top four bits of the second must all be set; bit 3 of the second then
    // tells MPEG-1 (set) from MPEG-2.
    if (h[0] != 0xFF || h[1] < 0xF0) return false;
    const bool mpeg1 = (h[1] & 0x08) != 0;
    const int layerBits = (h[1] >> 1) & 3;
    MpegFrameHeader f;
    const int* kbps;
    if (layerBits == 1) {
        f.codingType = CT_MPEG_L3;
        kbps = mpeg1 ? kMpeg1Layer3Kbps : kMpeg2Kbps;
    } else if (layerBits == 2) {
        f.codingType = CT_MPEG_L2;
        kbps = mpeg1 ? kMpeg1Layer2Kbps : kMpeg2Kbps;
    } else {
        return false;
    }
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    // Index 15 would read past the 15-entry bit-rate tables and rate index 3 past kRates, so both
    // are refused before either is used.
    if (bitrateIndex == 15 || rateIndex == 3) return false;
    f.samplerate = mpeg1 ? kRates[rateIndex] : kRates[rateIndex] / 2;
    f.codingRate = kbps[bitrateIndex] * 1000;
    switch (h[3] >> 6) {
        case 0:
            f.deviceMode = DM_STEREO;
            break;
        case 1:
            f.deviceMode = DM_JOINT_STEREO;
            break;
        case 2:
            f.deviceMode = DM_DUAL_MONO;
            break;
        default:
            f.deviceMode = DM_MONO;
            break;
    }
    // Example: 128000 bit/s at 44100 Hz gives 128000 x 144 / 44100 = 417 bytes, with the fraction
    // cut off; a free-format rate of 0 gives 0.
    f.frameBytes = static_cast<int32_t>(int64_t{f.codingRate} * 144 / f.samplerate);
    *out = f;
    return true;
}

}  // namespace kestrel
