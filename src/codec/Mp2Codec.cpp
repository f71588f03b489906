// CMp2Codec: Layer II encoding with twolame, decoding with the MPEG decoder.
#include "codec/Mp2Codec.h"

#include <twolame.h>

#include <cstring>

namespace kestrel {
namespace {

// Layer II frames carry 1152 sample frames per channel; with 16-bit PCM a stereo frame is 1152 * 2
// * 2 = 4608 bytes, mono 2304.
constexpr int kFrameSamples = 1152;

// Layer II bit rates in kbit/s by index 1..14.
constexpr int kMpeg1Rates[14] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int kMpeg2Rates[14] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// Configuration word layout: bits 0-3 hold the rate index (1..14), bit 7 marks the full-rate
// (MPEG-1) table and bit 4 the half-rate one, bits 10-11 the mode, bits 13-15 the rate family.
constexpr uint32_t kHalfRateBit = 1u << 4;
constexpr uint32_t kFullRateBit = 1u << 7;
constexpr uint32_t kFixedBits = 1u << 6 | 1u << 8 | 1u << 22;
constexpr int kModeShift = 10;
constexpr int kFamilyShift = 13;

// Any other device mode, including unknown ones, counts as one channel.
int ChannelsOf(int32_t deviceMode) {
    return deviceMode == DM_STEREO || deviceMode == DM_JOINT_STEREO || deviceMode == DM_DUAL_MONO ? 2 : 1;
}

// The engine settings a configuration word stands for.
struct Mp2Format {
    int kbps;
    int samplerate;
    bool mpeg1;
    TWOLAME_MPEG_mode mode;
    int channels;
};

// Reverses BuildConfigWord. Family 1 gives 44100 and 2 gives 48000; anything else (4 as built)
// gives 32000, halved when the full-rate bit is clear. For example, family 2 without that bit
// gives 24000 Hz.
Mp2Format FormatOf(uint32_t word) {
    Mp2Format f{};
    f.mpeg1 = (word & kFullRateBit) != 0;
    const int index = static_cast<int>(word & 0xF);
    f.kbps = (f.mpeg1 ? kMpeg1Rates : kMpeg2Rates)[index - 1];
    const int family = static_cast<int>(word >> kFamilyShift & 0x7);
    const int full = family == 1 ? 44100 : family == 2 ? 48000 : 32000;
    f.samplerate = f.mpeg1 ? full : full / 2;
    static constexpr TWOLAME_MPEG_mode kModes[4] = {TWOLAME_STEREO, TWOLAME_JOINT_STEREO,
                                                    TWOLAME_DUAL_CHANNEL, TWOLAME_MONO};
    // kModes follows the same order as the mode numbers BuildConfigWord assigns: stereo 0, joint
    // 1, dual 2, mono 3.
    f.mode = kModes[word >> kModeShift & 0x3];
    f.channels = f.mode == TWOLAME_MONO ? 1 : 2;
    return f;
}

}  // namespace

CMp2Codec::~CMp2Codec() {
    CloseDecoder();
    CloseEncoder();
}

int CMp2Codec::GetDecodeFrameBytes(const CodingParams& params) {
    return kFrameSamples * 2 * ChannelsOf(params.DeviceMode);
}

int CMp2Codec::GetEncodeFrameBytes(const CodingParams& params) {
    return GetDecodeFrameBytes(params);
}

void CMp2Codec::SetDecodeParams(const CodingParams&) {}

// codingRate is in bit/s and must be a whole number of kbit/s found in the table for the rate's
// family. For example, 128000 at 48000 Hz matches kMpeg1Rates[7], giving index 8; at 24000 Hz the
// MPEG-2 table gives index 12.
bool CMp2Codec::BuildConfigWord(int32_t codingRate, int32_t samplerate, int32_t deviceMode, uint32_t* word) {
    uint32_t family;
    bool full;
    switch (samplerate) {
        case 44100:
        case 22050:
            family = 1;
            full = samplerate == 44100;
            break;
        case 48000:
        case 24000:
            family = 2;
            full = samplerate == 48000;
            break;
        case 32000:
        case 16000:
            family = 4;
            full = samplerate == 32000;
            break;
        default:
            return false;
    }
    uint32_t mode;
    switch (deviceMode) {
        case DM_STEREO:
            mode = 0;
            break;
        case DM_JOINT_STEREO:
            mode = 1;
            break;
        case DM_DUAL_MONO:
            mode = 2;
            break;
        case DM_MONO:
            mode = 3;
            break;
        default:
            return false;
    }
    if (codingRate % 1000 != 0) return false;
    const int* rates = full ? kMpeg1Rates : kMpeg2Rates;
    uint32_t index = 0;
    for (uint32_t i = 0; i < 14; ++i) {
        if (rates[i] == codingRate / 1000) index = i + 1;
    }
    if (index == 0) return false;
    *word = index | (full ? kFullRateBit : kHalfRateBit) | kFixedBits | mode << kModeShift |
            family << kFamilyShift;
    return true;
}

void CMp2Codec::BuildOptionBytes(int32_t deviceMode, uint8_t bytes[8]) {
    const uint8_t options[8] = {1, 0, 1, 0, static_cast<uint8_t>(deviceMode == DM_MONO ? 0x40 : 0x86),
                                0, 0, 0};
    std::memcpy(bytes, options, sizeof options);
}

// An encoder already open is reopened with the new values. If they do not build a valid word, it
// is left closed.
void CMp2Codec::SetEncodeParams(const CodingParams& params) {
    codingRate_ = params.CodingRate;
    samplerate_ = params.Samplerate;
    deviceMode_ = params.DeviceMode;
    // The engine takes its format only when it starts.
    if (encoder_ != nullptr) OpenEncoder();
}

bool CMp2Codec::OpenEncoder() {
    CloseEncoder();
    uint32_t word = 0;
    if (!BuildConfigWord(codingRate_, samplerate_, deviceMode_, &word)) return false;
    // The word and option bytes are stored before the library is set up, so they follow the new
    // parameters even when OpenEncoder then fails.
    configWord_ = word;
    BuildOptionBytes(deviceMode_, optionBytes_);

    const Mp2Format f = FormatOf(word);
    twolame_options* opts = twolame_init();
    if (opts == nullptr) return false;
    const bool configured = twolame_set_verbosity(opts, 0) == 0 &&
                            twolame_set_num_channels(opts, f.channels) == 0 &&
                            twolame_set_in_samplerate(opts, f.samplerate) == 0 &&
                            twolame_set_out_samplerate(opts, f.samplerate) == 0 &&
                            twolame_set_version(opts, f.mpeg1 ? TWOLAME_MPEG1 : TWOLAME_MPEG2) == 0 &&
                            twolame_set_mode(opts, f.mode) == 0 && twolame_set_bitrate(opts, f.kbps) == 0;
    if (!configured || twolame_init_params(opts) != 0) {
        twolame_close(&opts);
        return false;
    }
    encoder_ = opts;
    encodeChannels_ = f.channels;
    // This is the largest frame at this rate. For example, 128 kbps at 48000 Hz gives 144 * 128000
    // / 48000 = 384, plus 1, so 385 bytes.
    maxFrameBytes_ = 144 * f.kbps * 1000 / f.samplerate + 1;  // one padding byte at most
    return true;
}

void CMp2Codec::CloseEncoder() {
    if (encoder_ == nullptr) return;
    twolame_options* opts = encoder_;
    twolame_close(&opts);
    encoder_ = nullptr;
}

// Each call takes exactly one frame of PCM and needs room for the largest coded frame. The whole
// block is reported as consumed even when the library returns 0 bytes.
int CMp2Codec::Encode(const int16_t* pcm, int pcmLen, int* consumed, uint8_t* out, int outCap) {
    if (consumed != nullptr) *consumed = 0;
    if (encoder_ == nullptr || pcm == nullptr || consumed == nullptr || out == nullptr) return 0;
    const int frameBytes = kFrameSamples * 2 * encodeChannels_;
    if (pcmLen < frameBytes || outCap < maxFrameBytes_) return 0;
    const int written = twolame_encode_buffer_interleaved(encoder_, pcm, kFrameSamples, out, outCap);
    if (written < 0) return 0;
    if (frameTrailers_ && written >= 2) {
        out[written - 1] = 0;
        out[written - 2] = 0;
    }
    *consumed = frameBytes;
    return written;
}

bool CMp2Codec::OpenDecoder() {
    return decoder_.Open();
}

void CMp2Codec::CloseDecoder() {
    decoder_.Close();
}

// The engine's buffered output is drained before new input is handed over. Audio returns consumed
// = inLen only if this call fed the input, else 0. Any other outcome takes the input whole and
// returns 0: a failed Feed, an engine still wanting more after being fed, or a Read that is
// neither audio nor need-more.
int CMp2Codec::Decode(const uint8_t* in, int inLen, int* consumed, int16_t* out, int outCap) {
    if (consumed != nullptr) *consumed = 0;
    // An empty input is allowed: it lets out the frames the engine still holds.
    if (!decoder_.IsOpen() || (in == nullptr && inLen > 0) || inLen < 0 || consumed == nullptr ||
        out == nullptr) {
        return 0;
    }
    // Four bytes hold one 16-bit stereo sample frame.
    if (outCap < 4) return 0;  // no room for a sample frame: keep the input
    // Frames already with the engine come out first; the input is handed
    // over only when the engine has no whole frame left.
    bool handed = false;
    while (true) {
        int produced = 0;
        const CMpegDecoder::ReadResult r = decoder_.Read(out, outCap, &produced);
        if (r == CMpegDecoder::ReadResult::kAudio) {
            *consumed = handed ? inLen : 0;
            return produced;
        }
        if (r == CMpegDecoder::ReadResult::kNeedMore && !handed && inLen > 0) {
            handed = true;
            // After a successful Feed the loop reads again. A second need-more then ends the call
            // with the input counted as consumed, since the bytes now sit with the engine.
            if (decoder_.Feed(in, inLen)) continue;
        }
        *consumed = inLen;
        return 0;
    }
}

}  // namespace kestrel
