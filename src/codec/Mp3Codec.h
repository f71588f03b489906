// CMp3Codec: MPEG-1/2 Layer III encoding and decoding for audio files.
#pragma once

#include <cstdint>

#include "codec/Codec.h"
#include "codec/MpegDecoder.h"

struct lame_global_struct;

namespace kestrel {

// The Layer III encoder's settings record as the codec sets it: the second
// and third flags say joint stereo (DM_JOINT_STEREO); the first and fourth
// flags are always set and the fifth value is 0.
struct Mp3EncoderSettings {
    int32_t Flag1;
    int32_t Flag2;
    int32_t Flag3;
    int32_t Flag4;
    int32_t Value5;
};

// Encodes 1152 samples per channel per call into a constant-rate Layer III
// stream (the engine delays and regroups frames, so a call may return no
// bytes or more than one frame) and decodes Layer III streams (format taken
// from the frames; SetDecodeParams does nothing). The encoder accepts 32000,
// 44100, 48000 Hz at 32..320 kbit/s and 16000, 22050, 24000 Hz at
// 8..160 kbit/s (the bit rates of ISO/IEC 11172-3 and 13818-3), in the modes
// DM_MONO, DM_STEREO, DM_JOINT_STEREO and DM_DUAL_MONO; anything else fails
// the open.
// One thread at a time (the file reader or writer that owns it).
class CMp3Codec final : public CCodec {
public:
    CMp3Codec() = default;
    ~CMp3Codec() override;
    CMp3Codec(const CMp3Codec&) = delete;
    CMp3Codec& operator=(const CMp3Codec&) = delete;

    // Room Encode needs for one call: the engine's worst case for 1152 samples.
    static constexpr int kMinEncodeRoom = 1152 * 5 / 4 + 7200;
    // Coded bytes the decoder holds at most; Decode hands over no more.
    static constexpr int kDecoderInputCapacity = 32768;

    // 1152 samples: 2304 bytes for one channel, 4608 for DM_STEREO to DM_DUAL_MONO.
    int GetDecodeFrameBytes(const CodingParams& params) override;
    int GetEncodeFrameBytes(const CodingParams& params) override;
    void SetDecodeParams(const CodingParams& params) override;
    // Hands the engine what fits into its input (streaming: as much of the
    // input as fits; otherwise all of it or nothing), sets *consumed to
    // that, and returns the PCM decoded into out (at most outCap bytes, 0
    // while the engine needs more input or on failure). An empty input
    // (inLen 0) lets out the frames the engine still holds at the end of a file.
    int Decode(const uint8_t* in, int inLen, int* consumed, int16_t* out, int outCap) override;
    void CloseDecoder() override;
    bool OpenDecoder() override;
    // OpenDecoder for a file read in pieces: Decode takes part of an input
    // that does not fit whole.
    bool OpenDecoderStreaming();
    // Takes rate, sample rate and mode; an open encoder is opened again with them.
    void SetEncodeParams(const CodingParams& params) override;
    // Needs one frame of PCM and outCap of at least kMinEncodeRoom; returns
    // the bytes the engine wrote (possibly 0).
    int Encode(const int16_t* pcm, int pcmLen, int* consumed, uint8_t* out, int outCap) override;
    // At the end of a stream: the frames the engine still holds (its last
    // partial frame padded with silence). Needs outCap of at least
    // kMinEncodeRoom; returns the bytes written (0 without an encoder).
    // The encoder takes no more PCM afterwards until it is opened again.
    int FlushEncoder(uint8_t* out, int outCap);
    void CloseEncoder() override;
    bool OpenEncoder() override;

    static Mp3EncoderSettings BuildSettings(int32_t deviceMode);
    // The settings record of the open encoder.
    const Mp3EncoderSettings& Settings() const { return settings_; }

private:
    int32_t codingRate_ = 0;
    int32_t samplerate_ = 0;
    int32_t deviceMode_ = DM_STEREO;
    Mp3EncoderSettings settings_{};
    lame_global_struct* encoder_ = nullptr;
    int encodeChannels_ = 0;
    CMpegDecoder decoder_;
    bool streaming_ = false;
};

}  // namespace kestrel
