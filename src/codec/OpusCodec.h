// COpusCodec: Opus voice or music in constant-bit-rate packets of 20 ms.
#pragma once

#include <cstdint>

#include "codec/Codec.h"

struct OpusEncoder;
struct OpusDecoder;

namespace kestrel {

// Every packet on the stream is exactly FrameBytes long (the bytes of 20 ms at
// CodingRate) and carries no length field. CT_OPUS_VOICE opens the encoder for
// speech, CT_OPUS_MUSIC for general audio. Sample rates are those the library
// supports: 8000, 12000, 16000, 24000, 48000 Hz.
// One thread at a time (see CCodec); nothing is allocated per frame.
class COpusCodec final : public CCodec {
public:
    COpusCodec() = default;
    ~COpusCodec() override;
    COpusCodec(const COpusCodec&) = delete;
    COpusCodec& operator=(const COpusCodec&) = delete;

    // 20 ms of 16-bit PCM in the record's channels, for both directions.
    int GetDecodeFrameBytes(const CodingParams& params) override;
    int GetEncodeFrameBytes(const CodingParams& params) override;
    void SetDecodeParams(const CodingParams& params) override;
    // Decodes the whole input as one packet (the caller passes FrameBytes).
    // 0 without consuming when outCap is below 20 ms of PCM; a packet that
    // the library refuses or calls invalid is discarded whole (consumed =
    // inLen, result 0), so it can never block the packets behind it.
    int Decode(const uint8_t* in, int inLen, int* consumed, int16_t* out, int outCap) override;
    void CloseDecoder() override;
    bool OpenDecoder() override;
    // Keeps the record for the next OpenEncoder.
    void SetEncodeParams(const CodingParams& params) override;
    // Needs 20 ms of PCM and outCap of at least FrameBytes; returns a packet
    // of exactly FrameBytes, or 0.
    int Encode(const int16_t* pcm, int pcmLen, int* consumed, uint8_t* out, int outCap) override;
    void CloseEncoder() override;
    bool OpenEncoder() override;

    // The library's concealment of one lost 20 ms frame.
    int ConcealLost(int16_t* out, int outCap) override;
    // The in-band redundancy of next for the 20 ms before it; 0 when next
    // carries none (only packets with a speech layer can).
    int DecodeRecovered(const uint8_t* next, int nextLen, int16_t* out, int outCap) override;
    // In-band redundancy with the expected loss (0-100 %) in the encoder.
    bool SetLossProtection(bool on, int expectedLossPercent) override;
    // True when packet holds redundant data for the frame before it.
    static bool CarriesRedundancy(const uint8_t* packet, int length);

private:
    bool ApplyLossProtection();

    CodingParams encodeParams_ = CodingParams::Cleared();
    CodingParams decodeParams_ = CodingParams::Cleared();
    OpusEncoder* encoder_ = nullptr;
    int encodeFrameSamples_ = 0;  // per channel
    int encodePcmBytes_ = 0;
    int encodePacketBytes_ = 0;
    bool protection_ = false;
    int expectedLossPercent_ = 0;
    OpusDecoder* decoder_ = nullptr;
    int decodeChannels_ = 0;
    int decodePcmBytes_ = 0;
    int decodeFrameSamples_ = 0;  // per channel
};

}  // namespace kestrel
