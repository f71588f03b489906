// The rules by which a coding set by a control application is normalised and checked against the medium.
#include "remote/proto/RipEncoderRules.h"

#include <initializer_list>
#include <iterator>

namespace kestrel {
namespace {

bool IsMpeg(int32_t type) {
    return type == CT_MPEG_L2 || type == CT_MPEG_L3;
}

// The first valid MPEG rate (kbit/s) not below kbps; Layer II goes on to
// 384, and past the end of the list the rate is 320 for both layers.
int32_t RoundMpegRate(int32_t type, int32_t kbps) {
    // Layer III uses the list without the last entry, 384. For example, 100 kbit/s becomes 112.
    // For Layer III, 330 finds no rate at or above it and gives 320, while Layer II gives 384.
    // Anything above 384 gives 320 for both.
    static constexpr int32_t kRates[] = {8,   16,  24,  32,  40,  48,  56,  64,  80, 96,
                                         112, 128, 144, 160, 192, 224, 256, 320, 384};
    const size_t count = type == CT_MPEG_L2 ? std::size(kRates) : std::size(kRates) - 1;
    for (size_t i = 0; i < count; ++i)
        if (kRates[i] >= kbps) return kRates[i];
    return 320;
}

bool OneOf(int32_t v, std::initializer_list<int32_t> values) {
    for (int32_t x : values)
        if (v == x) return true;
    return false;
}

}  // namespace

// Rounds down to the next supported rate. For example, 44000 gives 32000, 23000 gives 22050, and 0
// or a negative value gives 8000.
int32_t SnapRipSamplerate(int32_t hz) {
    if (hz < 16000) return 8000;
    if (hz < 22050) return 16000;
    if (hz < 24000) return 22050;
    if (hz < 32000) return 24000;
    if (hz < 44100) return 32000;
    if (hz < 48000) return 44100;
    return 48000;
}

// PCM and MPEG keep the rate they were sent. The sample rate is snapped after the type's fixed
// value is applied, so G.722 always ends with 16000.
bool NormaliseRipEncoder(const RipCodingBody& body, CodingParams& held) {
    int32_t rate = body.codingRate;
    int32_t samplerate = body.samplerate;
    int32_t mode = body.deviceMode;
    switch (body.codingType) {
        case CT_PCM:
            if (mode != DM_MONO) mode = DM_STEREO;
            break;
        case CT_G711:
        case CT_G711_ALT:
            rate = 64000;
            samplerate = 8000;
            mode = DM_MONO;
            break;
        case CT_G722:
            rate = 64000;
            samplerate = 16000;
            mode = DM_MONO;
            break;
        case CT_MPEG_L2:
        case CT_MPEG_L3:
            if (!OneOf(mode, {DM_MONO, DM_STEREO, DM_JOINT_STEREO, DM_DUAL_MONO})) mode = DM_MONO;
            break;
        default:
            // Returns before Clear, so held keeps its previous coding.
            return false;
    }
    // The fields not set below get the values Clear gives them.
    held.Clear();  // also bi-directional
    held.CodingType = body.codingType;
    held.CodingRate = rate;
    held.DeviceMode = mode;
    held.Samplerate = SnapRipSamplerate(samplerate);
    return true;
}

bool CheckRipNetworkEncoder(CodingParams& coding) {
    // The checks run in order: the sample rate floor first, then rate rounding, then the sample
    // rate adjustment, then the mode. Each step sees the result of the one before.
    if (coding.CodingType != CT_PCM && !IsMpeg(coding.CodingType)) return false;
    if (coding.Samplerate < 16000) coding.Samplerate = 16000;
    if (!IsMpeg(coding.CodingType)) return true;
    // The rate is converted to kbit/s by truncating division. For example, 127999 becomes 127,
    // which rounds up to 128.
    const int32_t kbps = RoundMpegRate(coding.CodingType, coding.CodingRate / 1000);
    coding.CodingRate = kbps * 1000;
    // A single halving or doubling per call. For example, 320 kbit/s at 16000 Hz becomes 32000 Hz,
    // which is above 24000, so a mono mode then becomes joint stereo.
    if (OneOf(kbps, {8, 16, 24, 40, 144}) && coding.Samplerate > 24000) coding.Samplerate /= 2;
    if (OneOf(kbps, {192, 224, 256, 320, 384}) && coding.Samplerate < 32000) coding.Samplerate *= 2;
    if (coding.Samplerate > 24000) {
        if (OneOf(kbps, {32, 48, 56, 80}))
            coding.DeviceMode = DM_MONO;
        else if (OneOf(kbps, {224, 256, 320, 384}) && coding.DeviceMode == DM_MONO)
            coding.DeviceMode = DM_JOINT_STEREO;
    }
    return true;
}

bool CheckRipIsdnEncoder(CodingParams& coding) {
    const int32_t type = coding.CodingType;
    if (!OneOf(type, {CT_G711, CT_G711_ALT, CT_G722, CT_MPEG_L2, CT_MPEG_L3})) return false;
    // Any rate above 64000 counts as two lines. For example, 96000 becomes 128000.
    coding.CodingRate = coding.CodingRate <= 64000 ? 64000 : 128000;
    if (type == CT_G711 || type == CT_G711_ALT)
        coding.Samplerate = 8000;
    else if (type == CT_G722)
        coding.Samplerate = 16000;
    else if (OneOf(coding.Samplerate, {8000, 16000, 22050, 24000}))
        coding.Samplerate = 24000;
    else if (coding.Samplerate != 32000)
        coding.Samplerate = 48000;
    return true;
}

}  // namespace kestrel
