// CodingParams: completion, frame sizes, durations, equality and labels.
#include "codec/CodingParams.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace kestrel {
namespace {

// Records come from peers and files, so every product is formed in 64 bits
// and narrowed once; an absurd field gives an absurd figure, never overflow.
int Narrow(int64_t v) {
    // Saturates instead of wrapping: a product of 3000000000 comes back as 2147483647.
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int>(v);
}

void PutLe32(uint8_t* p, int32_t v) {
    // Goes through uint32_t so a negative field keeps its two's-complement bits and the shifts are
    // well defined. Byte 0 is always the lowest byte, whatever the host order.
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

int32_t GetLe32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

const char* const kNetType1Help = "Type 1: very low delay (for reliable networks).";
const char* const kNetType2Help = "Type 2: low delay (suitable for most network/internet connections) .";
const char* const kNetType3Help = "Type 3: extra safe mode (for problematic network/internet connections).";

// Every code except the two mono ones counts as two channels, including 0 and unknown codes.
int ChannelsOfMode(int32_t deviceMode) {
    return deviceMode == DM_MONO || deviceMode == DM_MONO_MIX ? 1 : 2;
}

void CodingParams::Clear() {
    *this = Cleared();
}

CodingParams CodingParams::Cleared() {
    CodingParams p{};
    p.AptxOption = 1;
    return p;
}

int CodingParams::Channels() const {
    return ChannelsOfMode(DeviceMode);
}

bool CodingParams::Complete(bool shortFrames, bool keepRate) {
    if (CodingType == CT_NONE) {
        // CT_NONE wipes every field, whatever else was set, and counts as success.
        Clear();
        return true;
    }
    switch (CodingType) {
        case CT_PCM:
        case CT_APTX:
        case CT_ENH_APTX:
            // Joint stereo, dual mono, mono-mix and unknown modes all become stereo here.
            if (DeviceMode != DM_MONO) DeviceMode = DM_STEREO;
            break;
        case CT_G711:
        case CT_G711_ALT:
            // G.711 ignores what was chosen and always gets 64000 bit/s, 8000 Hz and mono.
            CodingRate = 64000;
            Samplerate = 8000;
            DeviceMode = DM_MONO;
            break;
        case CT_G722:
            // G.722 keeps its sample rate; only the mode is forced.
            DeviceMode = DM_MONO;
            break;
        default:
            break;
    }
    // Returns before the rate and frame size are touched, so both keep their incoming values.
    if (Samplerate == 0) return false;
    // For MPEG and Opus the nominal rate is CodingRate itself, so only the derived types change
    // here.
    if (!keepRate) CodingRate = NominalCodingRate();
    // A positive FrameBytes survives for PCM here, and inside ComputeFrameBytes for G.711, G.722
    // and apt-X. MPEG, lossless and Opus sizes are always recomputed.
    if (!(CodingType == CT_PCM && FrameBytes > 0)) FrameBytes = ComputeFrameBytes(shortFrames);
    return true;
}

int CodingParams::ComputeFrameBytes(bool shortFrames) const {
    // The frame-size rules double for every mode except plain mono (10).
    const int64_t twice = DeviceMode != DM_MONO ? 2 : 1;
    const int64_t rate = Samplerate;
    switch (CodingType) {
        case CT_PCM:
            // rate/1000 truncates first: 48000 Hz stereo gives 10*48*2 = 960, and 44100 Hz mono
            // gives 440.
            return Narrow(10 * (rate / 1000) * twice);
        case CT_G711:
        case CT_G711_ALT:
            if (FrameBytes > 0) return FrameBytes;
            return shortFrames ? 96 : 192;
        case CT_G722:
            if (FrameBytes > 0) return FrameBytes;
            // 16000 Hz gives 8*8 = 64 short or 8*24 = 192 long, and 48000 Hz gives 24*24 = 576
            // long.
            return Narrow((rate / 2000) * (shortFrames ? 8 : 24));
        case CT_MPEG_L2:
        case CT_MPEG_L3:
            if (Samplerate == 0) return 0;
            // No padding byte is added: 128000 bit/s gives 384 at 48000 Hz and 417 at 44100 Hz
            // after truncation.
            return Narrow(int64_t{CodingRate} * 144 / rate);
        case CT_LOSSLESS:
            // 48000 Hz stereo gives 20*48*2 = 1920.
            return Narrow(20 * (rate / 1000) * twice);
        case CT_OPUS_VOICE:
        case CT_OPUS_MUSIC:
            if (Samplerate == 0) return 0;
            // The bytes of 20 ms at CodingRate, with Samplerate used only as a zero guard: 128000
            // bit/s gives 16000*20/1000 = 320.
            return Narrow(int64_t{CodingRate / 8} * 20 / 1000);
        case CT_APTX:
        case CT_ENH_APTX:
            if (FrameBytes > 0) return FrameBytes;
            // For example, 48000 Hz stereo gives 768, 32000 Hz mono gives 192 and 32000 Hz stereo
            // gives 768.
            if (Samplerate < 32000 || (Samplerate == 32000 && DeviceMode == DM_MONO)) return 192;
            return DeviceMode == DM_MONO ? 384 : 768;
        default:
            return 0;
    }
}

int CodingParams::NominalCodingRate() const {
    const int64_t twice = DeviceMode != DM_MONO ? 2 : 1;
    const int64_t rate = Samplerate;
    switch (CodingType) {
        case CT_PCM:
            // 16 bits per sample per channel: 48000 Hz stereo gives 1536000.
            return Narrow(rate * 16 * twice);
        case CT_G711:
        case CT_G711_ALT:
            return Narrow(64000 * twice);
        case CT_G722:
            // 4 bits per sample: 16000 Hz mono gives 64000.
            return Narrow(rate * 4 * twice);
        case CT_LOSSLESS:
            // rate*1600/80 equals rate*20, so 48000 Hz stereo gives 1920000.
            return Narrow(rate * 1600 / 80 * twice);
        case CT_APTX:
        case CT_ENH_APTX:
            // These two exact sample rates get fixed rates instead of the 4-bit rule: 15754 Hz
            // gives 64000 for mono and 128000 for stereo.
            if (Samplerate == 15754) return Narrow(64000 * twice);
            if (Samplerate == 31508) return Narrow(128000 * twice);
            return Narrow(rate * 4 * twice);
        default:
            return CodingRate;
    }
}

int CodingParams::FrameDurationMs() const {
    if (Samplerate == 0) return 0;
    const int64_t rate = Samplerate;
    const int64_t bytes = FrameBytes;
    switch (CodingType) {
        case CT_PCM:
            // 960 bytes at 48000 Hz give 960000/48000/2 = 10 ms, and 480 mono bytes at the same
            // rate give 5.
            return Narrow(bytes * 1000 / rate / 2);
        case CT_G711:
        case CT_G711_ALT:
        case CT_G722:
            return 24;
        case CT_MPEG_L1:
        case CT_MPEG_L2:
        case CT_MPEG_L3:
            // Independent of bit rate and frame size: 48000 Hz gives 24 ms, and 44100 Hz gives 26
            // after truncation.
            return Narrow(1152000 / rate);
        case CT_LOSSLESS:
            // 1920 bytes at 48000 Hz give 20, scaled by 100/80 to 25.
            return Narrow((bytes * 1000 / rate / 2) * 100 / 80);
        case CT_OPUS_VOICE:
        case CT_OPUS_MUSIC: {
            // A rate below 8 bit/s has no whole byte per second to divide by.
            const int64_t bytesPerSecond = CodingRate / 8;
            if (bytesPerSecond == 0) return 0;
            // Works in tenths of a millisecond and rounds to the nearest millisecond: 320 bytes at
            // 16000 bytes/s give 200 tenths, and (200+5)/10 = 20.
            return Narrow((bytes * 10000 / bytesPerSecond + 5) / 10);
        }
        case CT_APTX:
        case CT_ENH_APTX:
            // Uses 32-bit unsigned arithmetic: 768 bytes at 48000 Hz give 3072000/48000 = 64.
            return Narrow(static_cast<uint32_t>(FrameBytes) * 4000u / static_cast<uint32_t>(Samplerate));
        default:
            return 0;
    }
}

bool CodingParams::SameFormat(const CodingParams& other) const {
    if (CodingType != other.CodingType || CodingRate != other.CodingRate || Samplerate != other.Samplerate ||
        DeviceMode != other.DeviceMode) {
        return false;
    }
    // FrameBytes, Direction and the reserved bytes never count, and AptxOption counts only for
    // CT_APTX, not for Enhanced apt-X.
    return CodingType != CT_APTX || AptxOption == other.AptxOption;
}

std::string CodingParams::Describe() const {
    const char* type = CodingTypeLabel(CodingType);
    // Also empty for CT_NONE and CT_WAVE_DECODED.
    if (type == nullptr) return {};
    std::string text = type;
    text += DeviceModeLabel(DeviceMode);
    char number[32];
    // Rounded to the nearest kHz in 64 bits: 44100 gives 44 and 22050 gives 22.
    std::snprintf(number, sizeof number, "%lldkHz ",
                  static_cast<long long>((int64_t{Samplerate} + 500) / 1000));
    text += number;
    // PCM and lossless rates follow from the format and are left out of the label.
    if (CodingType != CT_PCM && CodingType != CT_LOSSLESS) {
        std::snprintf(number, sizeof number, "%lldkbps ",
                      static_cast<long long>((int64_t{CodingRate} + 500) / 1000));
        text += number;
    }
    return text;
}

void CodingParams::ToBytes(uint8_t out[kBytes]) const {
    // Written field by field rather than copied, so the image is the same on any host. Reserved
    // fills bytes 28-69 and Padding fills 70-71.
    PutLe32(out + 0, CodingType);
    PutLe32(out + 4, CodingRate);
    PutLe32(out + 8, Samplerate);
    PutLe32(out + 12, DeviceMode);
    PutLe32(out + 16, FrameBytes);
    PutLe32(out + 20, Direction);
    PutLe32(out + 24, AptxOption);
    std::memcpy(out + 28, Reserved, sizeof Reserved);
    std::memcpy(out + 70, Padding, sizeof Padding);
}

CodingParams CodingParams::FromBytes(const uint8_t in[kBytes]) {
    // Nothing is checked or normalised here, so each field is exactly as it was stored.
    CodingParams p{};
    p.CodingType = GetLe32(in + 0);
    p.CodingRate = GetLe32(in + 4);
    p.Samplerate = GetLe32(in + 8);
    p.DeviceMode = GetLe32(in + 12);
    p.FrameBytes = GetLe32(in + 16);
    p.Direction = GetLe32(in + 20);
    p.AptxOption = GetLe32(in + 24);
    std::memcpy(p.Reserved, in + 28, sizeof p.Reserved);
    std::memcpy(p.Padding, in + 70, sizeof p.Padding);
    return p;
}

const char* CodingTypeLabel(int32_t codingType) {
    switch (codingType) {
        case CT_PCM:
            return "PCM ";
        case CT_G711:
        case CT_G711_ALT:
            return "G.711 ";
        case CT_G722:
            return "G.722 ";
        case CT_MPEG_L1:
            return "MP-L1 ";
        case CT_MPEG_L2:
            return "MP-L2 ";
        case CT_MPEG_L3:
            return "MP-L3 ";
        case CT_LOSSLESS:
            return "Lossless ";
        case CT_OPUS_VOICE:
            return "OPUS-V ";
        case CT_OPUS_MUSIC:
            return "OPUS-M ";
        case CT_APTX:
            return "APTx ";
        case CT_ENH_APTX:
            return "EnhAPTx ";
        default:
            return nullptr;
    }
}

const char* DeviceModeLabel(int32_t deviceMode) {
    switch (deviceMode) {
        case DM_MONO:
            return "M ";
        case DM_STEREO:
            return "S ";
        case DM_JOINT_STEREO:
            return "JS ";
        case DM_DUAL_MONO:
            return "DM ";
        default:
            return "";
    }
}

const char* DeviceModeText(int32_t deviceMode) {
    switch (deviceMode) {
        case DM_MONO:
            return "Mono - Voice only";
        case DM_STEREO:
            return "Stereo";
        case DM_JOINT_STEREO:
            return "JointStereo - Music/Programme";
        case DM_DUAL_MONO:
            return "Dual Mono";
        default:
            return "";
    }
}

const char* DeviceModeShortText(int32_t deviceMode) {
    switch (deviceMode) {
        case DM_MONO:
            return "Mono";
        case DM_STEREO:
            return "Stereo";
        case DM_JOINT_STEREO:
            return "Joint";
        case DM_DUAL_MONO:
            return "Dual";
        default:
            return "";
    }
}

std::string NetTypeText(int32_t netType, int32_t netSubType, int32_t fixedDelayMs) {
    switch (netType) {
        case NT_TYPE1:
            return "Type 1";
        case NT_TYPE2:
            return "Type 2";
        case NT_TYPE3:
            break;
        default:
            return {};
    }
    if (netSubType == NST_LOW_DELAY) return "Type 3, low delay";
    if (netSubType == NST_FIXED_DELAY) {
        char text[48];
        // Milliseconds are shown as seconds with one decimal, so 1500 gives Type 3, 1.5s.
        std::snprintf(text, sizeof text, "Type 3, %.1fs", fixedDelayMs * 0.001);
        return text;
    }
    return "Type 3, reliable";
}

}  // namespace kestrel
