// CLosslessCodec: lossless compressed PCM as length-prefixed FLAC frames of 10 ms.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/Codec.h"

namespace kestrel {

// Each coded frame on the stream is a 16-bit little-endian length L followed
// by one FLAC frame of L bytes (no stream header, no metadata). A block is
// 10 ms of samples; the encoder holds one block back, so its first Encode
// consumes a block and returns no frame. The decoder takes the format from
// each frame and accepts L from 12 to 4096.
// One thread at a time (see CCodec); nothing is allocated per frame.
class CLosslessCodec final : public CCodec {
public:
    CLosslessCodec();
    ~CLosslessCodec() override;
    CLosslessCodec(const CLosslessCodec&) = delete;
    CLosslessCodec& operator=(const CLosslessCodec&) = delete;

    // 10 ms of 16-bit PCM in the record's channels, for both directions.
    int GetDecodeFrameBytes(const CodingParams& params) override;
    int GetEncodeFrameBytes(const CodingParams& params) override;
    // The decoder reads its format from the frames; nothing to keep.
    void SetDecodeParams(const CodingParams& params) override;
    // Bytes that cannot start a frame (a length outside 12..4096 or no frame
    // sync code) are dropped up to the next place where a frame may start
    // (consumed > 0, result 0); a frame not yet complete waits (consumed 0).
    // A frame the library rejects is dropped whole (result 0) and the
    // decoder is reset for the next frame.
    int Decode(const uint8_t* in, int inLen, int* consumed, int16_t* out, int outCap) override;
    void CloseDecoder() override;
    bool OpenDecoder() override;
    // Takes channels and sample rate for the next OpenEncoder.
    void SetEncodeParams(const CodingParams& params) override;
    // Needs one block of PCM within both pcmLen and outCap - 16; returns the
    // frame with its 2-byte length, or 0 (the block held back by the library,
    // or a failure).
    int Encode(const int16_t* pcm, int pcmLen, int* consumed, uint8_t* out, int outCap) override;
    void CloseEncoder() override;
    bool OpenEncoder() override;

    // The library numbers frames and turns the first frame after a gap in
    // the numbering into silence: after a gap it starts afresh.
    void NoteGap() override;

    // The library's encoder state after the last failed Encode (0 = none).
    int LastEncoderState() const { return lastEncoderState_; }

private:
    struct Encoder;
    struct Decoder;

    std::unique_ptr<Encoder> encoder_;
    std::unique_ptr<Decoder> decoder_;
    int encodeChannels_ = 2;
    int encodeSamplerate_ = 48000;
    int lastEncoderState_ = 0;
};

}  // namespace kestrel
