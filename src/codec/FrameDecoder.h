// CFrameDecoder: the receive side's decode step, one frame at a time, with concealment of lost and refused
// frames.
#pragma once

#include <cstdint>

#include "codec/Codec.h"
#include "codec/CodingParams.h"
#include "codec/LossConcealer.h"

namespace kestrel {

// Counts of the receive side's frames that did not arrive or did not decode.
struct LossCounts {
    uint32_t Lost = 0;       // frames reported missing from the stream
    uint32_t Concealed = 0;  // frames made up in place of missing or refused ones
    uint32_t Recovered = 0;  // missing frames rebuilt from the next frame's redundancy
    uint32_t Refused = 0;    // coded frames (or runs of bytes) the decoder dropped unused
    bool operator==(const LossCounts&) const = default;
};

// Stands between the decoder input and a codec's decoder (or the plain copy
// of linear PCM). Frames reported lost are replaced, in order, before the
// next frame is decoded: by the next frame's redundancy when that is on and
// the codec finds some (for the last lost frame only), else by the codec's
// own concealment, else by a repetition of the audio before the gap
// (CLossConcealer). A frame the codec refuses is dropped and counted, and
// the first of a run of refused frames is concealed like a lost one, so the
// output keeps its pace. At most kMaxConcealMs are made up for one gap; the
// rest of a longer gap is only counted.
//
// Used by the thread that decodes (the engine's worker). Nothing is
// allocated after Start.
class CFrameDecoder {
public:
    static constexpr int kMaxConcealMs = 80;

    CFrameDecoder() = default;
    CFrameDecoder(const CFrameDecoder&) = delete;
    CFrameDecoder& operator=(const CFrameDecoder&) = delete;

    // Begins decoding params (completed) with codec, whose decoder must be
    // open, or with none for linear PCM. Keeps the counts. False when the
    // format has no frame size or the concealer cannot be set up.
    bool Start(const CodingParams& params, CCodec* codec);
    // Ends decoding; forgets pending losses and the audio kept for
    // concealment. Keeps the counts.
    void Stop();
    bool Running() const { return running_; }

    // Decode the lost frame before a frame from that frame's redundancy.
    void SetRedundancyDecoding(bool on) { redundancy_ = on; }
    // frames were missing in the input after its next afterBytes bytes
    // (those held now); they are made up once those have been decoded.
    void NoteLost(int frames, int afterBytes = 0);
    int PendingLost() const { return pending_; }

    // One step, under the contract of CCodec::Decode: either one made-up
    // frame for a missing one (consumed 0, result one frame of PCM), or one
    // frame decoded from in, or input dropped (consumed > 0, result 0), or
    // nothing (0, 0: more input or more room needed). outCap must hold one
    // frame of PCM for anything to happen.
    int Decode(const uint8_t* in, int inLen, int* consumed, int16_t* out, int outCap);

    const LossCounts& Counts() const { return counts_; }
    void ResetCounts() { counts_ = {}; }
    // PCM bytes of one frame.
    int FramePcmBytes() const { return framePcmBytes_; }

private:
    int MakeUp(const uint8_t* in, int inLen, int16_t* out, int outCap);

    bool running_ = false;
    CCodec* codec_ = nullptr;
    int channels_ = 0;
    int codedBytes_ = 0;     // bytes of one coded frame; 0 when frames carry their own length
    int framePcmBytes_ = 0;  // PCM bytes of one frame
    int maxPending_ = 0;
    int pending_ = 0;
    int pendingAfter_ = 0;  // input bytes still to decode before the pending frames
    bool redundancy_ = false;
    // A frame has been made up since the last good one: the refusals that
    // follow belong to the same gap.
    bool madeUpSinceGood_ = false;
    CLossConcealer concealer_;
    LossCounts counts_;
};

}  // namespace kestrel
