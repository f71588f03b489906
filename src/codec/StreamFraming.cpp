// Frame sizes and frame starts of the stream's codings.
#include "codec/StreamFraming.h"

namespace kestrel {

// CT_LOSSLESS and CT_NONE give 0 whatever FrameBytes holds, and a FrameBytes of 0 or below also
// gives 0, so 0 always means "no fixed size".
int FixedFrameBytes(const CodingParams& coding) {
    if (coding.CodingType == CT_LOSSLESS || coding.CodingType == CT_NONE) return 0;
    return coding.FrameBytes > 0 ? coding.FrameBytes : 0;
}

// Each test runs only when its bytes are present, so a short prefix is judged on what it has. Byte
// 2 and the top seven bits of byte 3 are compared, and the mask lets both values of the
// blocking-strategy bit pass.
bool LosslessFrameStartsAt(const uint8_t* p, int available) {
    if (available >= 2) {
        const int length = p[0] | p[1] << 8;
        if (length < kLosslessMinFrame || length > kLosslessMaxFrame) return false;
    }
    if (available >= 3 && p[2] != 0xFF) return false;
    if (available >= 4 && (p[3] & 0xFE) != 0xF8) return false;
    return true;
}

// A lossless frame's size is its length field plus the 2 length bytes, so L = 100 gives 102.
int FrameSizeAt(const CodingParams& coding, const uint8_t* p, int available) {
    if (coding.CodingType != CT_LOSSLESS) return FixedFrameBytes(coding);
    if (available < kLosslessLengthBytes) return 0;
    const int length = p[0] | p[1] << 8;
    if (length < kLosslessMinFrame || length > kLosslessMaxFrame) return 0;
    return length + kLosslessLengthBytes;
}

}  // namespace kestrel
