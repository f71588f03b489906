// CCodecPump: the audio hub's codec half: the work buffers, the encoder and the decoder of a call.
#include "audio/CodecPump.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/AudioDevices.h"
#include "base/Trace.h"
#include "codec/Codec.h"

namespace kestrel {
namespace {

// A lossless frame may exceed its block of PCM by this much (length prefix
// and frame overhead).
constexpr int kLosslessFrameRoom = 16;

bool Mono(int deviceMode) {
    return deviceMode == DM_MONO;
}

}  // namespace

// Bytes are clamped to 0..fill and the rest moves to the front, so Consume(20) on a fill of 10
// empties the buffer, Consume(-3) changes nothing, and Consume(4) leaves 6 bytes at data[0].
void CCodecPump::Buffer::Consume(int bytes) {
    bytes = std::clamp(bytes, 0, fill);
    std::memmove(data, data + bytes, static_cast<size_t>(fill - bytes));
    fill -= bytes;
}

// Capacity is clamped to 0..kBufferBytes so a window never reaches into the next buffer; fill is
// left alone, so Space() can go negative until the buffer drains or is cleared.
void CCodecPump::Buffer::SetCapacity(int bytes) {
    capacity = std::clamp(bytes, 0, kBufferBytes);
}

CCodecPump::~CCodecPump() {
    // Both directions are stopped, so any open codec is closed before lossless_ and opus_ are
    // destroyed.
    StopEncoder();
    StopDecoder();
}

bool CCodecPump::Init() {
    // The zero-initialised block is cut in this loop's order: encodedOut_ at 0, decoderIn_ at
    // 18432, captureIn_ at 36864, decodedOut_ at 55296, and mix_ at 73728.
    allocation_.reset(new (std::nothrow) uint8_t[kAllocationBytes]());
    if (!allocation_) return false;
    uint8_t* at = allocation_.get();
    for (Buffer* b : {&encodedOut_, &decoderIn_, &captureIn_, &decodedOut_}) {
        b->data = at;
        b->fill = 0;
        // Capacity 0 means nothing can be appended or produced until a direction is set up.
        b->capacity = 0;
        at += kBufferBytes;
    }
    mix_ = at;
    return true;
}

// ---- receive direction --------------------------------------------------

void CCodecPump::AdoptDecoderCoding(const CodingParams& params) {
    decoderCoding_ = params;
    // A lossless frame can be larger than the block of PCM it codes; the
    // input must hold a whole one, or a large frame would never decode.
    if (params.CodingType == CT_LOSSLESS) {
        decoderCoding_.FrameBytes = lossless_.GetDecodeFrameBytes(params) + kLosslessFrameRoom;
    }
}

bool CCodecPump::SetUpDecoder() {
    activeDecoder_ = nullptr;
    const int32_t type = decoderCoding_.CodingType;
    // The type must share a bit with 0x71: type 2 gives 0 and is refused, while 16 passes.
    if ((type & kAllowedTypes) == 0) return false;
    decodeMinSpace_ = 0;
    decodedOut_.SetCapacity(0);
    if (type == CT_PCM) {
        // PCM needs 4 bytes of input and of output room per step, and its output holds one
        // FrameBytes block.
        decodeMinSpace_ = 4;
        decodedOut_.SetCapacity(decoderCoding_.FrameBytes);
    } else if (CCodec* codec = SelectSessionCodec(type, lossless_, opus_)) {
        codec->SetDecodeParams(decoderCoding_);
        // A decoder that does not open decodes nothing; the call goes on.
        decoderOpen_ = codec->OpenDecoder();
        if (!decoderOpen_) Trace("CAudioHub.StartDecoder: the decoder for type %d does not open\n", type);
        // decodeMinSpace_ makes Decode wait until the output has room for one whole decoded frame.
        const int n = codec->GetDecodeFrameBytes(decoderCoding_);
        decodeMinSpace_ = n;
        decodedOut_.SetCapacity(n);
        if (type == CT_LOSSLESS) decoderCoding_.FrameBytes = n + kLosslessFrameRoom;
        activeDecoder_ = codec;
    }
    decoderType_ = type;
    StartFrameDecoder();
    return true;
}

void CCodecPump::StartFrameDecoder() {
    frameDecoder_.Stop();
    // The old step is always stopped first, so a restart drops its state; a non-PCM type without a
    // codec runs no step.
    if (decoderType_ != CT_PCM && activeDecoder_ == nullptr) return;
    // A codec whose decoder did not open keeps the plain step (which yields
    // nothing) rather than make up audio for ever.
    if (activeDecoder_ != nullptr && !decoderOpen_) return;
    // On failure the step stays stopped, and Decode falls back to the codec directly or to the PCM
    // copy.
    if (!frameDecoder_.Start(decoderCoding_, activeDecoder_)) {
        Trace("CAudioHub.StartDecoder: no loss concealment for type %d\n", decoderType_);
        return;
    }
    // This side decodes redundancy wherever the peer sends it.
    frameDecoder_.SetRedundancyDecoding(true);
}

void CCodecPump::FinishDecoderStart() {
    // The output gets 4 bytes beyond the size chosen in SetUpDecoder, and the input holds one
    // coded frame (for lossless, the enlarged size).
    decodedOut_.SetCapacity(decodedOut_.capacity + 4);
    decoderIn_.SetCapacity(decoderCoding_.FrameBytes);
    decodedOut_.Clear();
    decoderIn_.Clear();
}

void CCodecPump::AbortDecoderStart() {
    // The step is stopped before the codec it decodes with is closed.
    frameDecoder_.Stop();
    if (activeDecoder_) activeDecoder_->CloseDecoder();
    activeDecoder_ = nullptr;
    // decoderType_ 0 makes Decode return at once and DecoderType report a stopped direction.
    decoderType_ = 0;
    decodeMinSpace_ = 0;
}

void CCodecPump::StopDecoder() {
    AbortDecoderStart();
    decoderIn_.Clear();
    decodedOut_.Clear();
}

void CCodecPump::CloseDecoderForSwap() {
    // activeDecoder_ stays set and decodedOut_ is kept, so PCM already decoded can still be played
    // before SetUpDecoder replaces the codec.
    if (activeDecoder_) activeDecoder_->CloseDecoder();
    decoderIn_.Clear();
}

void CCodecPump::UpdateDecoderCoding(const CodingParams& params) {
    const int oldFrameBytes = decoderCoding_.FrameBytes;
    AdoptDecoderCoding(params);
    // When the new capacity is below the bytes held, Space() goes negative and
    // GetDecoderInputSpace reports 0 until Decode drains the input.
    decoderIn_.SetCapacity(decoderCoding_.FrameBytes);
    if (decoderCoding_.FrameBytes != oldFrameBytes && frameDecoder_.Running()) StartFrameDecoder();
}

bool CCodecPump::AppendDecoderInput(const uint8_t* data, int bytes) {
    // The whole append is all or nothing: with capacity 960 and fill 900, 100 bytes are refused,
    // not cut to 60.
    if (!data || bytes <= 0 || bytes > decoderIn_.Space()) return false;
    std::memcpy(decoderIn_.data + decoderIn_.fill, data, static_cast<size_t>(bytes));
    decoderIn_.fill += bytes;
    return true;
}

int CCodecPump::GetDecoderInputSpace() const {
    return std::max(decoderIn_.Space(), 0);
}

void CCodecPump::ConcealLoss(int frames) {
    // The current fill marks where the lost frames fall, after the bytes held now and before the
    // next append.
    frameDecoder_.NoteLost(frames, decoderIn_.fill);
}

void CCodecPump::Decode() {
    if (decoderType_ == 0) return;
    // need is the input a step waits for: one whole frame, or for PCM decodeMinSpace_ (4), or for
    // lossless any byte, since the codec reports how much it consumed.
    int need = decoderCoding_.FrameBytes;
    if (decoderType_ == CT_PCM) {
        need = decodeMinSpace_;
    } else if (decoderType_ == CT_LOSSLESS) {
        need = 1;
    }
    if (need <= 0 || decoderIn_.fill < need) return;
    const int space = decodedOut_.Space();
    if (space < decodeMinSpace_ || space <= 0) return;
    int produced = 0;
    int consumed = 0;
    auto* out = reinterpret_cast<int16_t*>(decodedOut_.data + decodedOut_.fill);
    if (frameDecoder_.Running()) {
        int inLen = decoderCoding_.FrameBytes;
        // Lossless and PCM hand over all held bytes; other types hand over exactly one frame.
        if (decoderType_ == CT_LOSSLESS || decoderType_ == CT_PCM) inLen = decoderIn_.fill;
        produced = frameDecoder_.Decode(decoderIn_.data, inLen, &consumed, out, space);
    } else if (activeDecoder_) {
        const int inLen = decoderType_ == CT_LOSSLESS ? decoderIn_.fill : decoderCoding_.FrameBytes;
        produced = activeDecoder_->Decode(decoderIn_.data, inLen, &consumed, out, space);
    } else if (decoderType_ == CT_PCM) {
        // For example, with fill 1000 and space 640, 640 bytes are copied and 360 wait for the
        // next step.
        produced = consumed = std::min(decoderIn_.fill, space);
        std::memcpy(out, decoderIn_.data, static_cast<size_t>(produced));
    }
    // A negative result adds nothing, but the consumed input is still removed.
    decodedOut_.fill += std::max(produced, 0);
    decoderIn_.Consume(consumed);
}

// ---- send direction -----------------------------------------------------

bool CCodecPump::NeedsEncoderRestart(const CodingParams& params) const {
    const CodingParams& old = encoderCoding_;
    // Any change between two non-mono modes does not count; the aptX option counts only when the
    // new type is CT_APTX.
    return params.Samplerate != old.Samplerate || params.CodingRate != old.CodingRate ||
           params.CodingType != old.CodingType || Mono(params.DeviceMode) != Mono(old.DeviceMode) ||
           (params.CodingType == CT_APTX && params.AptxOption != old.AptxOption);
}

bool CCodecPump::SetUpEncoder() {
    activeEncoder_ = nullptr;
    const int32_t type = encoderCoding_.CodingType;
    if ((type & kAllowedTypes) == 0) return false;
    encodeFrameBytes_ = 0;
    encodedOut_.SetCapacity(0);
    captureIn_.SetCapacity(0);
    if (type == CT_PCM) {
        encodeFrameBytes_ = encoderCoding_.FrameBytes;
        encodedOut_.SetCapacity(encoderCoding_.FrameBytes);
        // For PCM, the capture side holds two encoded frames.
        captureIn_.SetCapacity(2 * encoderCoding_.FrameBytes);
    } else if (CCodec* codec = SelectSessionCodec(type, lossless_, opus_)) {
        codec->SetEncodeParams(encoderCoding_);
        // An encoder that does not open is still made active below, so Encode keeps calling it.
        if (!codec->OpenEncoder())
            Trace("CAudioHub.StartEncoder: the encoder for type %d does not open\n", type);
        const int b = codec->GetEncodeFrameBytes(encoderCoding_);
        // A lossless output holds one frame of up to b + 16 bytes; other types hold FrameBytes.
        encodedOut_.SetCapacity(type == CT_LOSSLESS ? b + kLosslessFrameRoom : encoderCoding_.FrameBytes);
        encodeFrameBytes_ = b;
        captureIn_.SetCapacity(b);
        activeEncoder_ = codec;
    }
    return true;
}

void CCodecPump::FinishEncoderStart() {
    captureFrameBytes_ = 2 * ChannelsOfMode(encoderCoding_.DeviceMode);
    // encoderType_ is set only here, so Encode does nothing between SetUpEncoder and the device
    // opening.
    encoderType_ = encoderCoding_.CodingType;
    captureIn_.SetCapacity(captureIn_.capacity + 4);
    captureIn_.Clear();
    encodedOut_.Clear();
}

void CCodecPump::AbortEncoderStart() {
    if (activeEncoder_) activeEncoder_->CloseEncoder();
    activeEncoder_ = nullptr;
    // encoderType_ is left as it was; only StopEncoder sets it to 0.
    encodeFrameBytes_ = 0;
}

void CCodecPump::StopEncoder() {
    AbortEncoderStart();
    encoderType_ = 0;
    captureIn_.Clear();
    encodedOut_.Clear();
}

void CCodecPump::UpdateEncodeParams() {
    if (activeEncoder_) activeEncoder_->SetEncodeParams(encoderCoding_);
}

int CCodecPump::TakeEncoded(uint8_t* out, int bytes) {
    if (!out || bytes <= 0) return 0;
    // For example, asking 100 of 250 held bytes hands out 100 and shifts the other 150 to the
    // front.
    const int n = std::min(bytes, encodedOut_.fill);
    std::memcpy(out, encodedOut_.data, static_cast<size_t>(n));
    encodedOut_.Consume(n);
    return n;
}

void CCodecPump::FlushBacklog() {
    captureIn_.Clear();
    encodedOut_.Clear();
}

bool CCodecPump::SetLossProtection(bool on, int expectedLossPercent) {
    // Kept by the codec for its next encoder too.
    return opus_.SetLossProtection(on, expectedLossPercent);
}

void CCodecPump::Encode() {
    // Encoding waits for one whole input block of encodeFrameBytes_.
    if (encoderType_ == 0 || encodeFrameBytes_ <= 0 || captureIn_.fill < encodeFrameBytes_) return;
    const int space = encodedOut_.Space();
    if (encoderType_ == CT_LOSSLESS) {
        // Lossless frames vary in size, so only one is held at a time; the next waits until
        // TakeEncoded has emptied the output.
        if (encodedOut_.fill != 0) return;
    } else if (space < encoderCoding_.FrameBytes || space <= 0) {
        return;
    }
    int produced = 0;
    int consumed = 0;
    if (activeEncoder_) {
        // The encoder is offered every captured byte and reports in consumed how many it used.
        produced = activeEncoder_->Encode(reinterpret_cast<const int16_t*>(captureIn_.data), captureIn_.fill,
                                          &consumed, encodedOut_.data + encodedOut_.fill, space);
    } else if (encoderType_ == CT_PCM) {
        produced = consumed = std::min(captureIn_.fill, space);
        std::memcpy(encodedOut_.data + encodedOut_.fill, captureIn_.data, static_cast<size_t>(produced));
    }
    encodedOut_.fill += std::max(produced, 0);
    captureIn_.Consume(consumed);
}

}  // namespace kestrel
