// The catalogue of coding combinations as constant tables.
#include "codec/CodingCatalogue.h"

#include <algorithm>

#include "codec/CodingParams.h"

namespace kestrel {
namespace {

constexpr int32_t kTypes[] = {CT_PCM,     CT_LOSSLESS, CT_APTX,       CT_ENH_APTX,  CT_G722,
                              CT_MPEG_L2, CT_MPEG_L3,  CT_OPUS_VOICE, CT_OPUS_MUSIC};

// Layer II reaches 384000 while the Layer III list stops at 320000, which is why the MPEG branches
// below test 384 for Layer II only.
constexpr int32_t kMp2Rates[] = {8000,   16000,  24000,  32000,  40000,  48000,  56000,  64000,  80000, 96000,
                                 112000, 128000, 144000, 160000, 192000, 224000, 256000, 320000, 384000};
constexpr int32_t kMp3Rates[] = {8000,  16000,  24000,  32000,  40000,  48000,  56000,  64000,  80000,
                                 96000, 112000, 128000, 144000, 160000, 192000, 224000, 256000, 320000};
constexpr int32_t kOpusVoiceRates[] = {6000, 12000, 18000, 24000, 32000, 40000};
constexpr int32_t kOpusMusicRates[] = {32000,  40000,  48000,  56000,  64000,  80000,
                                       96000,  112000, 128000, 144000, 160000, 192000,
                                       224000, 256000, 320000, 384000, 448000, 510000};

// Sample-rate lists run highest first, the order a dialog shows them in.
constexpr int32_t kPcmSamplerates[] = {48000, 44100, 32000, 24000, 22050, 16000};
constexpr int32_t kG722Samplerates[] = {48000, 32000, 24000, 16000};
constexpr int32_t kMpegAllSamplerates[] = {48000, 44100, 32000, 24000, 22050, 16000};
// The full rates and the half rates: a bit rate tied to one of these sets offers only that set.
constexpr int32_t kMpeg1Samplerates[] = {48000, 44100, 32000};
constexpr int32_t kMpeg2Samplerates[] = {24000, 22050, 16000};
constexpr int32_t kOpusSamplerates[] = {48000, 24000, 16000, 12000, 8000};

constexpr int32_t kModesMonoStereo[] = {DM_MONO, DM_STEREO};
constexpr int32_t kModesMono[] = {DM_MONO};
constexpr int32_t kModesStereo[] = {DM_STEREO};
constexpr int32_t kModesAll[] = {DM_MONO, DM_STEREO, DM_JOINT_STEREO, DM_DUAL_MONO};
constexpr int32_t kModesNoMono[] = {DM_STEREO, DM_JOINT_STEREO, DM_DUAL_MONO};

bool Contains(std::span<const int32_t> list, int32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The Layer II rates at which ISO/IEC 11172-3 allows only mono, or no mono,
// at the full sample rates.
bool Mp2MonoOnly(int32_t rate, int32_t samplerate) {
    // Both tests are false below 32000 Hz, so every mode stays open at the half rates. For
    // example, 48000 bit/s is mono only at 44100 Hz but not at 24000 Hz.
    return samplerate >= 32000 && (rate == 32000 || rate == 48000 || rate == 56000 || rate == 80000);
}
bool Mp2NoMono(int32_t rate, int32_t samplerate) {
    return samplerate >= 32000 && (rate == 224000 || rate == 256000 || rate == 320000 || rate == 384000);
}

}  // namespace

std::span<const int32_t> CatalogueCodingTypes() {
    return kTypes;
}

bool IsRateChosen(int32_t codingType) {
    return codingType == CT_MPEG_L2 || codingType == CT_MPEG_L3 || codingType == CT_OPUS_VOICE ||
           codingType == CT_OPUS_MUSIC;
}

std::span<const int32_t> OfferedCodingRates(int32_t codingType) {
    switch (codingType) {
        case CT_MPEG_L2:
            return kMp2Rates;
        case CT_MPEG_L3:
            return kMp3Rates;
        case CT_OPUS_VOICE:
            return kOpusVoiceRates;
        case CT_OPUS_MUSIC:
            return kOpusMusicRates;
        default:
            return {};
    }
}

std::span<const int32_t> OfferedSamplerates(int32_t codingType, int32_t codingRate) {
    switch (codingType) {
        case CT_PCM:
        case CT_LOSSLESS:
        case CT_APTX:
        case CT_ENH_APTX:
            return kPcmSamplerates;
        case CT_G722:
            return kG722Samplerates;
        case CT_MPEG_L2:
        case CT_MPEG_L3: {
            // Integer kbps, so a rate that is not a whole multiple of 1000 is judged by its
            // truncated value. A rate in neither set offers all six sample rates.
            const int32_t kbps = codingRate / 1000;
            const bool l2 = codingType == CT_MPEG_L2;
            // For example, Layer III at 224000 gives 224 and only 48000, 44100 and 32000 Hz. Layer
            // II at 40000 gives only the half rates, while Layer III at 40000 offers all six.
            if (kbps == 192 || kbps == 224 || kbps == 256 || kbps == 320 || (l2 && kbps == 384)) {
                return kMpeg1Samplerates;
            }
            if (kbps == 8 || kbps == 16 || kbps == 24 || kbps == 144 || (l2 && kbps == 40)) {
                return kMpeg2Samplerates;
            }
            return kMpegAllSamplerates;
        }
        case CT_OPUS_VOICE:
        case CT_OPUS_MUSIC:
            return kOpusSamplerates;
        default:
            return {};
    }
}

std::span<const int32_t> OfferedDeviceModes(int32_t codingType, int32_t codingRate, int32_t samplerate) {
    switch (codingType) {
        case CT_PCM:
        case CT_LOSSLESS:
        case CT_APTX:
        case CT_ENH_APTX:
            return kModesMonoStereo;
        case CT_G722:
        case CT_OPUS_VOICE:
            return kModesMono;
        case CT_MPEG_L2:
            if (Mp2MonoOnly(codingRate, samplerate)) return kModesMono;
            if (Mp2NoMono(codingRate, samplerate)) return kModesNoMono;
            return kModesAll;
        case CT_MPEG_L3:
            return kModesAll;
        case CT_OPUS_MUSIC:
            // For example, Opus music at 320000 offers stereo only, while at 256000 or below it
            // offers mono and stereo.
            if (codingRate > 256000) return kModesStereo;
            return kModesMonoStereo;
        default:
            return {};
    }
}

int32_t SelectOfferedDeviceMode(int32_t codingType, int32_t codingRate, int32_t samplerate,
                                int32_t deviceMode) {
    // The offered list depends on the rate and sample rate passed in, so the stored mode is judged
    // against those values.
    const auto offered = OfferedDeviceModes(codingType, codingRate, samplerate);
    int32_t mode = deviceMode;
    // A mono-only rate overrides any stored mode: Layer II at 56000 bit/s and 48000 Hz with joint
    // stereo stored gives mono.
    if (codingType == CT_MPEG_L2 && Mp2MonoOnly(codingRate, samplerate)) {
        mode = DM_MONO;
    } else if (codingType == CT_MPEG_L2 && Mp2NoMono(codingRate, samplerate) && mode == DM_MONO) {
        mode = DM_JOINT_STEREO;
    } else if ((mode == DM_JOINT_STEREO || mode == DM_DUAL_MONO) && !Contains(offered, DM_JOINT_STEREO) &&
               !Contains(offered, DM_DUAL_MONO)) {
        mode = DM_STEREO;
    }
    return Contains(offered, mode) ? mode : -1;
}

int32_t SelectOfferedCodingRate(int32_t codingType, int32_t codingRate) {
    const auto offered = OfferedCodingRates(codingType);
    // An empty list, as for PCM, G.722 or an unknown type, keeps the stored rate unchecked. A rate
    // missing from a list becomes 128000.
    if (offered.empty() || Contains(offered, codingRate)) return codingRate;
    return 128000;
}

int32_t SelectOfferedSamplerate(int32_t codingType, int32_t codingRate, int32_t samplerate) {
    const auto offered = OfferedSamplerates(codingType, codingRate);
    // Candidates are formed in 64 bits, so doubling a huge rate cannot overflow, and are tried as
    // same, double, then half. Opus at 96000 Hz gives 48000, and PCM at 11025 Hz gives 22050.
    for (const int64_t candidate : {int64_t{samplerate}, int64_t{samplerate} * 2, int64_t{samplerate} / 2}) {
        for (const int32_t rate : offered) {
            if (rate == candidate) return rate;
        }
    }
    return -1;
}

}  // namespace kestrel
