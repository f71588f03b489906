// CMp2Codec: MPEG-1/2 Layer II frames of 1152 samples for audio files.
#pragma once

#include <cstdint>

#include "codec/Codec.h"
#include "codec/MpegDecoder.h"

struct twolame_options_struct;

namespace kestrel {

// Encodes one Layer II frame per 1152 samples per channel and decodes Layer II
// streams (the decoder takes the format from the frames; SetDecodeParams does
// nothing). The encoder accepts the MPEG-1 rates 32000, 44100, 48000 Hz with
// the ISO/IEC 11172-3 bit rates 32..384 kbit/s, and the half rates 16000,
// 22050, 24000 Hz with the ISO/IEC 13818-3 bit rates 8..160 kbit/s, in the
// modes DM_MONO, DM_STEREO, DM_JOINT_STEREO and DM_DUAL_MONO; anything else
// fails the open.
// One thread at a time (the file reader or writer that owns it).
class CMp2Codec final : public CCodec {
public:
    CMp2Codec() = default;
    ~CMp2Codec() override;
    CMp2Codec(const CMp2Codec&) = delete;
    CMp2Codec& operator=(const CMp2Codec&) = delete;

    // 1152 samples: 2304 bytes for one channel, 4608 for DM_STEREO to DM_DUAL_MONO.
    int GetDecodeFrameBytes(const CodingParams& params) override;
    int GetEncodeFrameBytes(const CodingParams& params) override;
    void SetDecodeParams(const CodingParams& params) override;
    // Hands the input to the engine when it needs bytes and returns the PCM
    // of the next decoded frame, at most outCap bytes (*consumed is inLen
    // when the input was handed over, else 0). No audio: *consumed = inLen
    // and 0 - the bytes are with the engine or dropped. An empty input (inLen
    // 0) lets out the frames the engine still holds at the end of a file.
    int Decode(const uint8_t* in, int inLen, int* consumed, int16_t* out, int outCap) override;
    void CloseDecoder() override;
    bool OpenDecoder() override;
    // Takes rate, sample rate and mode; an open encoder is opened again with them.
    void SetEncodeParams(const CodingParams& params) override;
    // Needs one frame of PCM and outCap of at least MaxFrameBytes().
    int Encode(const int16_t* pcm, int pcmLen, int* consumed, uint8_t* out, int outCap) override;
    void CloseEncoder() override;
    bool OpenEncoder() override;

    // The Layer II configuration word for a format; false for a sample rate,
    // mode or bit rate outside the tables. Bits 0-3 bit-rate index, 4 half
    // sample rate, 6 and 8 set, 7 full sample rate, 10-11 mode (0 stereo,
    // 1 joint stereo, 2 dual mono, 3 single channel), 13-15 sample-rate family
    // (1 for 44100/22050, 2 for 48000/24000, 4 for 32000/16000), 22 set.
    static bool BuildConfigWord(int32_t codingRate, int32_t samplerate, int32_t deviceMode, uint32_t* word);
    // The eight option bytes: 1, 0, 1, 0, 0x40 for mono or 0x86, 0, 0, 0.
    static void BuildOptionBytes(int32_t deviceMode, uint8_t bytes[8]);

    // The configuration word and option bytes of the open encoder.
    uint32_t ConfigWord() const { return configWord_; }
    const uint8_t* OptionBytes() const { return optionBytes_; }
    // Largest frame the open encoder writes: the room Encode needs.
    int MaxFrameBytes() const { return maxFrameBytes_; }

    // Sets the last two bytes of every encoded frame to 0 (off by default).
    void SetFrameTrailers(bool on) { frameTrailers_ = on; }

private:
    int32_t codingRate_ = 0;
    int32_t samplerate_ = 0;
    int32_t deviceMode_ = DM_STEREO;
    uint32_t configWord_ = 0;
    uint8_t optionBytes_[8] = {};
    bool frameTrailers_ = false;
    twolame_options_struct* encoder_ = nullptr;
    int encodeChannels_ = 0;
    int maxFrameBytes_ = 0;
    CMpegDecoder decoder_;
};

}  // namespace kestrel
