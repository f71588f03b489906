// CCodec: the interface every audio codec implements, and the choice of implementation by coding type.
#pragma once

#include <cstdint>

#include "codec/CodingParams.h"

namespace kestrel {

// One coding algorithm with an independent encoder side and decoder side.
// Each side is closed until its open succeeds; opening an open side closes it
// first, closing a closed side does nothing, and parameters set while a side
// is closed take effect at the next open. The two sides may run different
// formats. Lengths are bytes; PCM is 16-bit host order, channels interleaved
// (left first). No operation throws.
//
// Calling order: SetDecodeParams, OpenDecoder, GetDecodeFrameBytes, Decode...,
// CloseDecoder; and SetEncodeParams, OpenEncoder, GetEncodeFrameBytes,
// Encode..., CloseEncoder.
//
// An object is used by one thread at a time (the engine's worker, or the file
// reader or writer that owns it); it has no locking of its own.
class CCodec {
public:
    // PCM bytes one decoded frame can produce: the room to offer to Decode.
    virtual int GetDecodeFrameBytes(const CodingParams& params) = 0;
    // PCM bytes one encoded frame consumes: the input to gather before Encode.
    virtual int GetEncodeFrameBytes(const CodingParams& params) = 0;
    // Takes the decoder's format; does not open.
    virtual void SetDecodeParams(const CodingParams& params) = 0;
    // Decodes at most one frame from in into out (at most outCap bytes) and
    // returns the PCM bytes written. *consumed is the coded bytes used:
    //   0 with result 0      - no complete frame yet, call again with more;
    //   inLen with result 0  - the input was unusable and is discarded whole;
    //   result above 0       - one frame decoded; drop *consumed bytes of input.
    // Any other failure returns 0 and leaves the input as it was.
    virtual int Decode(const uint8_t* in, int inLen, int* consumed, int16_t* out, int outCap) = 0;
    virtual void CloseDecoder() = 0;
    // Creates the decoder for the last decode parameters; false (side closed)
    // when the library refuses them or memory runs out.
    virtual bool OpenDecoder() = 0;
    // Takes the encoder's format; some implementations apply it to an open encoder.
    virtual void SetEncodeParams(const CodingParams& params) = 0;
    // Encodes one frame when pcmLen holds one (GetEncodeFrameBytes) and outCap
    // is large enough; sets *consumed to the PCM bytes of that frame and
    // returns the coded bytes written to out. 0 when it cannot encode (input
    // or room too short, encoder closed, library failure): keep the input.
    virtual int Encode(const int16_t* pcm, int pcmLen, int* consumed, uint8_t* out, int outCap) = 0;
    virtual void CloseEncoder() = 0;
    // Creates the encoder for the last encode parameters; false (side closed)
    // when the library refuses them or memory runs out.
    virtual bool OpenEncoder() = 0;

    // Loss handling, for implementations that have it of their own. Each
    // returns the PCM bytes of one frame written to out (at most outCap), or
    // 0 when the implementation has nothing to offer: the caller then uses
    // its own concealment.
    //
    // One frame in place of a lost one, from the decoder's state.
    virtual int ConcealLost(int16_t* /*out*/, int /*outCap*/) { return 0; }
    // The lost frame just before next, from redundant data that next
    // carries; 0 when next carries none. next itself is not decoded.
    virtual int DecodeRecovered(const uint8_t* /*next*/, int /*nextLen*/, int16_t* /*out*/, int /*outCap*/) {
        return 0;
    }
    // Frames were lost before the next one: a decoder that checks the
    // numbering of the frames starts afresh rather than refuse the next.
    virtual void NoteGap() {}
    // Asks the encoder to add redundant data for the frame before each
    // frame, sized for the expected loss in percent (0-100); false when the
    // implementation or the open encoder cannot. Applies to the open encoder
    // and to the next OpenEncoder.
    virtual bool SetLossProtection(bool /*on*/, int /*expectedLossPercent*/) { return false; }

    // Implementations close both sides.
    virtual ~CCodec() = default;
};

// The codec a session uses for a coding type: the lossless object for
// CT_LOSSLESS, the Opus object for either Opus type, none for PCM (copied as
// it is) and for every other type (nothing is processed).
CCodec* SelectSessionCodec(int32_t codingType, CCodec& lossless, CCodec& opus);

// The codec a file reader or writer uses: Layer II or Layer III; none otherwise.
CCodec* SelectFileCodec(int32_t codingType, CCodec& mp2, CCodec& mp3);

}  // namespace kestrel
