// CCodecPump: the audio hub's codec half: the work buffers, the encoder and the decoder of a call.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/CodingParams.h"
#include "codec/FrameDecoder.h"
#include "codec/LosslessCodec.h"
#include "codec/OpusCodec.h"

namespace kestrel {

class CCodec;

// One 92160-byte allocation holds five buffers of 18432 bytes: coded bytes
// for the link, coded bytes from the link, captured PCM, decoded PCM and mix
// audio (the last is the device side's). Linear PCM is framed by copying
// (FrameBytes per encoded frame); lossless and Opus run through their CCodec
// objects; other coding types are refused (kAllowedTypes) or move nothing.
//
// The receive direction: coded bytes in (AppendDecoderInput), Decode, PCM out
// of Decoded(). The send direction: PCM into Captured(), Encode, coded bytes
// out (TakeEncoded). Full buffers stop a step until the other side drains
// them. Opening and closing the devices is the owner's: it sets a direction
// up here, opens its device, and then finishes or aborts the start.
//
// Every operation belongs to the thread that owns the hub.
class CCodecPump {
public:
    static constexpr int kBufferBytes = 18432;
    static constexpr int kAllocationBytes = 5 * kBufferBytes;
    // Coding types the hub accepts: a type passes when it shares a bit with
    // this mask (1, 16, 32, 64 and therefore also 80, 96, 97 and 272).
    static constexpr int32_t kAllowedTypes = 0x71;

    // One of the five work buffers: a window of the allocation.
    struct Buffer {
        uint8_t* data = nullptr;
        int fill = 0;
        int capacity = 0;
        int Space() const { return capacity - fill; }
        void Consume(int bytes);
        void Clear() { fill = 0; }
        void SetCapacity(int bytes);
    };

    CCodecPump() = default;
    // Closes the codecs.
    ~CCodecPump();
    CCodecPump(const CCodecPump&) = delete;
    CCodecPump& operator=(const CCodecPump&) = delete;

    // Allocates the buffers; false without memory. Nothing moves before.
    bool Init();
    bool Ready() const { return allocation_ != nullptr; }

    // --- receive direction --------------------------------------------------

    const CodingParams& DecoderCoding() const { return decoderCoding_; }
    // The coding the next SetUpDecoder starts.
    void SetDecoderCoding(const CodingParams& params) { decoderCoding_ = params; }
    // The running decoder's type; 0 when the direction is stopped.
    int32_t DecoderType() const { return decoderType_; }
    // Chooses and opens the decoder for the decoder coding and sizes the
    // buffers; the direction runs from here on. False for a type the hub
    // does not take (nothing changes).
    bool SetUpDecoder();
    // After the device opened: empty buffers with room for a whole frame.
    void FinishDecoderStart();
    // The device did not open: the direction stays stopped.
    void AbortDecoderStart();
    void StopDecoder();
    // Another codec on the same stream format: the old decoder closes and
    // the coded bytes held for it are dropped; SetUpDecoder comes next.
    void CloseDecoderForSwap();
    // The peer's coding changed within a running decoder of its type: a
    // lossless frame keeps room for itself, and frames of a new size (a new
    // bit rate) restart the decode step.
    void UpdateDecoderCoding(const CodingParams& params);
    // Coded bytes from the link; false (nothing taken) when they do not fit.
    bool AppendDecoderInput(const uint8_t* data, int bytes);
    int GetDecoderInputSpace() const;
    // frames were lost right before the coded bytes appended next.
    void ConcealLoss(int frames);
    LossCounts GetLossCounts() const { return frameDecoder_.Counts(); }
    // Decodes what the input holds into Decoded(), as far as it fits.
    void Decode();
    // Decoded PCM for the output; also where idle library audio is put.
    Buffer& Decoded() { return decodedOut_; }
    const Buffer& Decoded() const { return decodedOut_; }
    const Buffer& DecoderIn() const { return decoderIn_; }
    int DecodeMinSpace() const { return decodeMinSpace_; }

    // --- send direction -----------------------------------------------------

    const CodingParams& EncoderCoding() const { return encoderCoding_; }
    void SetEncoderCoding(const CodingParams& params) { encoderCoding_ = params; }
    // The running encoder's type; 0 when the direction is stopped.
    int32_t EncoderType() const { return encoderType_; }
    // True when params need the running encoder started again (a new rate,
    // bit rate, type or channel count).
    bool NeedsEncoderRestart(const CodingParams& params) const;
    // Chooses and opens the encoder for the encoder coding and sizes the
    // buffers. False for a type the hub does not take.
    bool SetUpEncoder();
    // After the device opened: the direction runs.
    void FinishEncoderStart();
    void AbortEncoderStart();
    void StopEncoder();
    // The running encoder takes the encoder coding's new parameters.
    void UpdateEncodeParams();
    // Captured PCM waiting for the encoder.
    Buffer& Captured() { return captureIn_; }
    const Buffer& Captured() const { return captureIn_; }
    // Bytes of one captured sample frame.
    int CaptureFrameBytes() const { return captureFrameBytes_; }
    // Encodes what the capture buffer holds, a whole frame at a time.
    void Encode();
    int GetEncodedBytes() const { return encodedOut_.fill; }
    int TakeEncoded(uint8_t* out, int bytes);
    // Drops captured and encoded audio not yet sent.
    void FlushBacklog();
    bool SetLossProtection(bool on, int expectedLossPercent);
    const Buffer& EncodedOut() const { return encodedOut_; }
    int EncodeFrameBytes() const { return encodeFrameBytes_; }

    // The fifth buffer, for the device side's mix audio.
    uint8_t* Mix() const { return mix_; }

private:
    // (Re)starts the decode step for the decoder coding and active codec.
    void StartFrameDecoder();
    // The decoder coding with room for one whole lossless frame.
    void AdoptDecoderCoding(const CodingParams& params);

    std::unique_ptr<uint8_t[]> allocation_;
    Buffer encodedOut_;
    Buffer decoderIn_;
    Buffer captureIn_;
    Buffer decodedOut_;
    uint8_t* mix_ = nullptr;
    CodingParams decoderCoding_ = CodingParams::Cleared();
    CodingParams encoderCoding_ = CodingParams::Cleared();
    int32_t decoderType_ = 0;
    int32_t encoderType_ = 0;
    int decodeMinSpace_ = 0;
    bool decoderOpen_ = false;  // the active codec's decoder opened
    int encodeFrameBytes_ = 0;
    int captureFrameBytes_ = 2;  // bytes of one captured sample frame
    CLosslessCodec lossless_;
    COpusCodec opus_;
    CCodec* activeDecoder_ = nullptr;
    // Decodes one frame per step and makes up the frames reported lost.
    CFrameDecoder frameDecoder_;
    CCodec* activeEncoder_ = nullptr;
};

}  // namespace kestrel
