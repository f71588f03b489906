// CLosslessCodec over the libFLAC stream encoder and decoder.
#include "codec/LosslessCodec.h"

#include "codec/StreamFraming.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kestrel {
namespace {

constexpr int kLengthBytes = kLosslessLengthBytes;
// Room Encode keeps free beyond one block of PCM for the frame's own overhead.
constexpr int kEncodeMargin = 16;

int BlockSamples(int samplerate) {
    return samplerate * 10 / 1000;
}

// Offset of the first position after the front where a frame may start;
// the last bytes, too few to tell, count as a possible start.
int NextFrameStart(const uint8_t* in, int inLen) {
    for (int i = 1; i < inLen; ++i) {
        if (LosslessFrameStartsAt(in + i, inLen - i)) return i;
    }
    return inLen;
}

}  // namespace

// The open encoder: library handle, the two sample arrays of one block, and
// the output armed for the current Encode call.
struct CLosslessCodec::Encoder {
    FLAC__StreamEncoder* handle = nullptr;
    int channels = 0;
    int blockSize = 0;
    std::unique_ptr<FLAC__int32[]> left;
    std::unique_ptr<FLAC__int32[]> right;
    uint8_t* out = nullptr;
    int room = 0;
    int written = 0;

    ~Encoder() {
        if (handle != nullptr) {
            // Finishing flushes the pending block; with no output armed the
            // write callback drops it.
            out = nullptr;
            FLAC__stream_encoder_finish(handle);
            FLAC__stream_encoder_delete(handle);
        }
    }

    static FLAC__StreamEncoderWriteStatus Write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                size_t bytes, uint32_t samples, uint32_t, void* client) {
        auto* self = static_cast<Encoder*>(client);
        // The stream header and metadata come without samples and are never sent.
        if (samples == 0 || self->out == nullptr) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        if (bytes <= static_cast<size_t>(self->room) && bytes <= 0xFFFF) {
            std::memcpy(self->out, buffer, bytes);
            self->written = static_cast<int>(bytes);
        }
        self->out = nullptr;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
};

// The open decoder and the frame and output armed for the current Decode call.
struct CLosslessCodec::Decoder {
    FLAC__StreamDecoder* handle = nullptr;
    const uint8_t* frame = nullptr;
    int frameLen = 0;
    int handed = 0;
    int16_t* out = nullptr;
    int room = 0;
    int produced = 0;
    bool error = false;
    bool starved = false;  // the library wanted more than the armed frame

    ~Decoder() {
        if (handle != nullptr) {
            FLAC__stream_decoder_finish(handle);
            FLAC__stream_decoder_delete(handle);
        }
    }

    static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* client) {
        auto* self = static_cast<Decoder*>(client);
        // Asking for more than the armed frame means the frame did not decode:
        // end this call rather than wait for bytes that belong to the next one.
        if (self->error || self->frame == nullptr || self->handed >= self->frameLen) {
            self->starved = true;
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        const size_t n = std::min(*bytes, static_cast<size_t>(self->frameLen - self->handed));
        std::memcpy(buffer, self->frame + self->handed, n);
        self->handed += static_cast<int>(n);
        *bytes = n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* client) {
        auto* self = static_cast<Decoder*>(client);
        if (self->out == nullptr) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        int shift;
        switch (frame->header.bits_per_sample) {
            case 16:
                shift = 0;
                break;
            case 20:
                shift = 4;
                break;
            case 24:
                shift = 8;
                break;
            default:
                self->produced = 0;  // other widths give no audio
                return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        const int channels = static_cast<int>(frame->header.channels);
        if (channels != 1 && channels != 2) {
            self->produced = 0;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        const int samples = std::min(static_cast<int>(frame->header.blocksize), self->room / (2 * channels));
        int16_t* out = self->out;
        for (int i = 0; i < samples; ++i) {
            for (int c = 0; c < channels; ++c) *out++ = static_cast<int16_t>(buffer[c][i] >> shift);
        }
        // The library writes silence for frames it finds missing (by their
        // numbers) before the frame itself; the frame, written last, wins.
        self->produced = samples * channels * 2;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
        static_cast<Decoder*>(client)->error = true;
    }
};

CLosslessCodec::CLosslessCodec() = default;

CLosslessCodec::~CLosslessCodec() {
    CloseDecoder();
    CloseEncoder();
}

int CLosslessCodec::GetDecodeFrameBytes(const CodingParams& params) {
    return GetEncodeFrameBytes(params);
}

int CLosslessCodec::GetEncodeFrameBytes(const CodingParams& params) {
    return BlockSamples(params.Samplerate) * 2 * (params.DeviceMode == DM_MONO ? 1 : 2);
}

void CLosslessCodec::SetDecodeParams(const CodingParams&) {}

void CLosslessCodec::SetEncodeParams(const CodingParams& params) {
    encodeChannels_ = params.DeviceMode == DM_MONO ? 1 : 2;
    encodeSamplerate_ = params.Samplerate;
}

bool CLosslessCodec::OpenEncoder() {
    CloseEncoder();
    const int blockSize = BlockSamples(encodeSamplerate_);
    if (blockSize <= 0) return false;
    std::unique_ptr<Encoder> enc(new (std::nothrow) Encoder);
    if (!enc) return false;
    enc->channels = encodeChannels_;
    enc->blockSize = blockSize;
    enc->left.reset(new (std::nothrow) FLAC__int32[blockSize]);
    enc->right.reset(new (std::nothrow) FLAC__int32[blockSize]);
    enc->handle = FLAC__stream_encoder_new();
    if (!enc->left || !enc->right || enc->handle == nullptr) return false;
    FLAC__StreamEncoder* h = enc->handle;
    const bool configured =
        FLAC__stream_encoder_set_channels(h, enc->channels) &&
        FLAC__stream_encoder_set_bits_per_sample(h, 16) &&
        FLAC__stream_encoder_set_sample_rate(h, static_cast<uint32_t>(encodeSamplerate_)) &&
        FLAC__stream_encoder_set_blocksize(h, static_cast<uint32_t>(blockSize)) &&
        FLAC__stream_encoder_set_compression_level(h, 5) &&
        FLAC__stream_encoder_set_streamable_subset(h, false);
    if (!configured) return false;
    if (FLAC__stream_encoder_init_stream(h, &Encoder::Write, nullptr, nullptr, nullptr, enc.get()) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        return false;
    }
    encoder_ = std::move(enc);
    return true;
}

void CLosslessCodec::CloseEncoder() {
    encoder_.reset();
}

int CLosslessCodec::Encode(const int16_t* pcm, int pcmLen, int* consumed, uint8_t* out, int outCap) {
    if (consumed != nullptr) *consumed = 0;
    if (!encoder_ || pcm == nullptr || consumed == nullptr || out == nullptr) return 0;
    Encoder& enc = *encoder_;
    const int usable = std::min(pcmLen, outCap - kEncodeMargin);
    if (usable <= 0 || usable / (2 * enc.channels) < enc.blockSize) return 0;

    for (int i = 0; i < enc.blockSize; ++i) {
        enc.left[i] = pcm[i * enc.channels];
        if (enc.channels == 2) enc.right[i] = pcm[i * 2 + 1];
    }
    const FLAC__int32* const buffers[2] = {enc.left.get(), enc.right.get()};
    enc.out = out + kLengthBytes;
    enc.room = outCap - kLengthBytes;
    enc.written = 0;
    const bool ok = FLAC__stream_encoder_process(enc.handle, buffers, static_cast<uint32_t>(enc.blockSize));
    enc.out = nullptr;
    if (!ok) {
        lastEncoderState_ = static_cast<int>(FLAC__stream_encoder_get_state(enc.handle));
        return 0;
    }
    *consumed = enc.blockSize * 2 * enc.channels;
    if (enc.written == 0) return 0;
    out[0] = static_cast<uint8_t>(enc.written);
    out[1] = static_cast<uint8_t>(enc.written >> 8);
    return enc.written + kLengthBytes;
}

bool CLosslessCodec::OpenDecoder() {
    CloseDecoder();
    std::unique_ptr<Decoder> dec(new (std::nothrow) Decoder);
    if (!dec) return false;
    dec->handle = FLAC__stream_decoder_new();
    if (dec->handle == nullptr) return false;
    if (FLAC__stream_decoder_init_stream(dec->handle, &Decoder::Read, nullptr, nullptr, nullptr, nullptr,
                                         &Decoder::Write, nullptr, &Decoder::Error,
                                         dec.get()) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        return false;
    }
    decoder_ = std::move(dec);
    return true;
}

void CLosslessCodec::NoteGap() {
    if (decoder_) FLAC__stream_decoder_reset(decoder_->handle);
}

void CLosslessCodec::CloseDecoder() {
    decoder_.reset();
}

int CLosslessCodec::Decode(const uint8_t* in, int inLen, int* consumed, int16_t* out, int outCap) {
    if (consumed != nullptr) *consumed = 0;
    if (!decoder_ || in == nullptr || consumed == nullptr || out == nullptr) return 0;
    if (inLen < kLengthBytes) return 0;
    // Bytes that cannot start a frame (the rest of a frame whose start was
    // lost, or damage) are dropped up to the next place where one may start,
    // so that the stream picks up again at the next whole frame.
    if (!LosslessFrameStartsAt(in, inLen)) {
        *consumed = NextFrameStart(in, inLen);
        return 0;
    }
    const int length = in[0] | in[1] << 8;
    if (inLen < length + kLengthBytes) return 0;

    Decoder& dec = *decoder_;
    dec.frame = in + kLengthBytes;
    dec.frameLen = length;
    dec.handed = 0;
    dec.out = out;
    dec.room = std::max(outCap, 0);
    dec.produced = 0;
    dec.error = false;
    dec.starved = false;
    const bool ok = FLAC__stream_decoder_process_single(dec.handle);
    dec.frame = nullptr;
    dec.out = nullptr;
    // After a damaged frame, or a read cut short (which the library reports
    // as success between frames but which leaves it aborted), start the next
    // frame from a clean state.
    if (!ok || dec.error || dec.starved || (dec.handed == 0 && dec.produced == 0))
        FLAC__stream_decoder_reset(dec.handle);
    // A frame is taken whole once the library has read from it, whether it
    // decoded or not: a frame the library refuses will not decode later
    // either, and left in place it would stop every frame behind it. When
    // the library read nothing (it was still busy with bytes of an earlier
    // frame) the frame stays for the next call, which starts clean.
    if (dec.handed > 0) *consumed = kLengthBytes + length;
    if (!ok || dec.error) return 0;
    return dec.produced;
}

}  // namespace kestrel
