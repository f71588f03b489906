// CMp3Codec: Layer III encoding with LAME, decoding with the MPEG decoder.
#include "codec/Mp3Codec.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstdarg>

namespace kestrel {
namespace {

// Samples per channel that each Encode call takes and that each frame-size method counts.
constexpr int kFrameSamples = 1152;

// Bit rates in kbit/s; IsValidFormat looks up CodingRate / 1000 in the table for the sample rate's
// family.
constexpr int kMpeg1Rates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kMpeg2Rates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// DM_MONO gives one channel, so GetDecodeFrameBytes returns 1152 * 2 * 1 = 2304 for it.
int ChannelsOf(int32_t deviceMode) {
    return deviceMode == DM_STEREO || deviceMode == DM_JOINT_STEREO || deviceMode == DM_DUAL_MONO ? 2 : 1;
}

bool IsValidFormat(int32_t codingRate, int32_t samplerate, int32_t deviceMode) {
    // Only DM_MONO and the three two-channel modes pass; any other mode would otherwise count as
    // one channel.
    if (deviceMode != DM_MONO && ChannelsOf(deviceMode) != 2) return false;
    bool mpeg1;
    switch (samplerate) {
        case 32000:
        case 44100:
        case 48000:
            mpeg1 = true;
            break;
        case 16000:
        case 22050:
        case 24000:
            mpeg1 = false;
            break;
        default:
            return false;
    }
    // Rates must be whole kbit/s: 128000 gives 128 and passes at 44100 Hz, while 128500 fails
    // here.
    if (codingRate % 1000 != 0) return false;
    const int kbps = codingRate / 1000;
    if (mpeg1)
        return std::find(std::begin(kMpeg1Rates), std::end(kMpeg1Rates), kbps) != std::end(kMpeg1Rates);
    return std::find(std::begin(kMpeg2Rates), std::end(kMpeg2Rates), kbps) != std::end(kMpeg2Rates);
}

// The engine reports to standard error unless told otherwise.
void Quiet(const char*, va_list) {}

}  // namespace

// Closes both directions so neither engine outlives the codec.
CMp3Codec::~CMp3Codec() {
    CloseDecoder();
    CloseEncoder();
}

int CMp3Codec::GetDecodeFrameBytes(const CodingParams& params) {
    return kFrameSamples * 2 * ChannelsOf(params.DeviceMode);
}

int CMp3Codec::GetEncodeFrameBytes(const CodingParams& params) {
    return GetDecodeFrameBytes(params);
}

void CMp3Codec::SetDecodeParams(const CodingParams&) {}

// Flag2 and Flag3 both follow joint stereo, so DM_JOINT_STEREO gives {1, 1, 1, 1, 0} and every
// other mode gives {1, 0, 0, 1, 0}.
Mp3EncoderSettings CMp3Codec::BuildSettings(int32_t deviceMode) {
    const int32_t joint = deviceMode == DM_JOINT_STEREO ? 1 : 0;
    return {1, joint, joint, 1, 0};
}

void CMp3Codec::SetEncodeParams(const CodingParams& params) {
    codingRate_ = params.CodingRate;
    samplerate_ = params.Samplerate;
    deviceMode_ = params.DeviceMode;
    // The new format takes effect at once; a failed reopen leaves the encoder closed, since
    // OpenEncoder closes first.
    if (encoder_ != nullptr) OpenEncoder();
}

bool CMp3Codec::OpenEncoder() {
    // Closing first means a failed open never leaves the old engine running with stale settings.
    CloseEncoder();
    if (!IsValidFormat(codingRate_, samplerate_, deviceMode_)) return false;
    const int channels = ChannelsOf(deviceMode_);
    lame_global_flags* gf = lame_init();
    if (gf == nullptr) return false;
    lame_set_errorf(gf, &Quiet);
    lame_set_debugf(gf, &Quiet);
    lame_set_msgf(gf, &Quiet);
    settings_ = BuildSettings(deviceMode_);
    // Two-channel modes without both joint flags, DM_STEREO and DM_DUAL_MONO, are encoded as plain
    // STEREO.
    MPEG_mode mode = STEREO;
    if (channels == 1) {
        mode = MONO;
    } else if (settings_.Flag2 != 0 && settings_.Flag3 != 0) {
        mode = JOINT_STEREO;
    }
    // A stream of frames has no room for the engine's leading Info frame,
    // which would decode as a frame of silence.
    const bool configured = lame_set_in_samplerate(gf, samplerate_) == 0 &&
                            lame_set_num_channels(gf, channels) == 0 &&
                            lame_set_out_samplerate(gf, samplerate_) == 0 && lame_set_VBR(gf, vbr_off) == 0 &&
                            lame_set_brate(gf, codingRate_ / 1000) == 0 && lame_set_mode(gf, mode) == 0 &&
                            lame_set_bWriteVbrTag(gf, 0) == 0;
    // lame_init_params checks the settings as a whole; on failure the engine is freed here because
    // encoder_ is not yet set.
    if (!configured || lame_init_params(gf) < 0) {
        lame_close(gf);
        return false;
    }
    encoder_ = gf;
    encodeChannels_ = channels;
    return true;
}

void CMp3Codec::CloseEncoder() {
    if (encoder_ != nullptr) lame_close(encoder_);
    encoder_ = nullptr;
}

int CMp3Codec::Encode(const int16_t* pcm, int pcmLen, int* consumed, uint8_t* out, int outCap) {
    if (consumed != nullptr) *consumed = 0;
    if (encoder_ == nullptr || pcm == nullptr || consumed == nullptr || out == nullptr) return 0;
    // Stereo example: 1152 * 2 * 2 = 4608 bytes of PCM per call.
    const int frameBytes = kFrameSamples * 2 * encodeChannels_;
    // Too little room makes the engine fail after it took the samples, which
    // would repeat them on the next call: refuse before.
    if (pcmLen < frameBytes || outCap < kMinEncodeRoom) return 0;
    // Mono passes the same buffer as left and right; stereo takes the samples as interleaved
    // pairs.
    const int written =
        encodeChannels_ == 1
            ? lame_encode_buffer(encoder_, pcm, pcm, kFrameSamples, out, outCap)
            : lame_encode_buffer_interleaved(encoder_, const_cast<int16_t*>(pcm), kFrameSamples, out, outCap);
    // A negative result leaves *consumed at 0, so the caller keeps its PCM.
    if (written < 0) return 0;
    *consumed = frameBytes;
    return written;
}

int CMp3Codec::FlushEncoder(uint8_t* out, int outCap) {
    // kMinEncodeRoom is 1152 * 5 / 4 + 7200 = 8640 bytes.
    if (encoder_ == nullptr || out == nullptr || outCap < kMinEncodeRoom) return 0;
    const int written = lame_encode_flush(encoder_, out, outCap);
    return written < 0 ? 0 : written;
}

bool CMp3Codec::OpenDecoder() {
    // Clearing streaming_ makes a plain reopen return to all-or-nothing input.
    streaming_ = false;
    return decoder_.Open();
}

bool CMp3Codec::OpenDecoderStreaming() {
    if (!OpenDecoder()) return false;
    streaming_ = true;
    return true;
}

void CMp3Codec::CloseDecoder() {
    decoder_.Close();
}

int CMp3Codec::Decode(const uint8_t* in, int inLen, int* consumed, int16_t* out, int outCap) {
    if (consumed != nullptr) *consumed = 0;
    // An empty input is allowed: it lets out the frames the engine still holds.
    if (!decoder_.IsOpen() || (in == nullptr && inLen > 0) || inLen < 0 || consumed == nullptr ||
        out == nullptr) {
        return 0;
    }
    // If the engine holds 30000 bytes, space is 2768; it is never negative even when the engine
    // holds more than the capacity.
    const int space = std::max(kDecoderInputCapacity - decoder_.BufferedBytes(), 0);
    // With 2768 free, streaming takes 2768 of a 4000-byte input; otherwise it takes nothing and
    // *consumed stays 0, so the caller offers the input again later.
    const int take = streaming_ ? std::min(space, inLen) : (inLen <= space ? inLen : 0);
    if (take > 0) {
        if (!decoder_.Feed(in, take)) return 0;
        *consumed = take;
    }
    // Read runs even when nothing was fed, which lets an empty input drain held frames; its result
    // is dropped, so both need-more and failure return 0.
    int produced = 0;
    decoder_.Read(out, outCap, &produced);
    return produced;
}

}  // namespace kestrel
