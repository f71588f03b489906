// CFrameDecoder: decoding with made-up frames for lost and refused ones.
#include "codec/FrameDecoder.h"

#include <algorithm>
#include <cstring>

namespace kestrel {

bool CFrameDecoder::Start(const CodingParams& params, CCodec* codec) {
    Stop();
    const int channels = params.DeviceMode == DM_MONO ? 1 : 2;
    const int pcmBytes = codec != nullptr ? codec->GetDecodeFrameBytes(params) : params.FrameBytes;
    const int frameSamples = pcmBytes / (2 * channels);
    if (frameSamples <= 0 || params.Samplerate <= 0) return false;
    if (!concealer_.Configure(params.Samplerate, channels)) return false;
    codec_ = codec;
    channels_ = channels;
    framePcmBytes_ = frameSamples * 2 * channels;
    codedBytes_ = params.CodingType == CT_LOSSLESS ? 0 : params.FrameBytes;
    const int frameMs = std::max(1, frameSamples * 1000 / params.Samplerate);
    maxPending_ = std::max(1, kMaxConcealMs / frameMs);
    running_ = true;
    return true;
}

void CFrameDecoder::Stop() {
    running_ = false;
    pending_ = 0;
    pendingAfter_ = 0;
    madeUpSinceGood_ = false;
    concealer_.Reset();
}

void CFrameDecoder::NoteLost(int frames, int afterBytes) {
    if (frames <= 0) return;
    counts_.Lost += static_cast<uint32_t>(frames);
    if (!running_) return;
    // A second gap before the first is reached joins it.
    if (pending_ == 0) pendingAfter_ = std::max(afterBytes, 0);
    pending_ = std::min(maxPending_, pending_ + frames);
}

int CFrameDecoder::MakeUp(const uint8_t* in, int inLen, int16_t* out, int outCap) {
    // The gap is reached: the frames before it have been decoded.
    if (codec_ != nullptr) codec_->NoteGap();
    int n = 0;
    // The next frame's redundancy describes only the frame just before it.
    if (pending_ == 1 && redundancy_ && codec_ != nullptr && codedBytes_ > 0 && inLen >= codedBytes_) {
        n = codec_->DecodeRecovered(in, codedBytes_, out, outCap);
        if (n > 0) ++counts_.Recovered;
    }
    if (n <= 0) {
        if (codec_ != nullptr) n = codec_->ConcealLost(out, outCap);
        if (n <= 0) {
            concealer_.Conceal(out, framePcmBytes_ / (2 * channels_));
            n = framePcmBytes_;
        }
        ++counts_.Concealed;
    }
    --pending_;
    madeUpSinceGood_ = true;
    return n;
}

int CFrameDecoder::Decode(const uint8_t* in, int inLen, int* consumed, int16_t* out, int outCap) {
    if (consumed != nullptr) *consumed = 0;
    if (!running_ || consumed == nullptr || out == nullptr || outCap < framePcmBytes_) return 0;
    if (pending_ > 0 && pendingAfter_ <= 0) return MakeUp(in, inLen, out, outCap);
    if (in == nullptr || inLen <= 0) return 0;

    int produced = 0;
    if (codec_ != nullptr) {
        produced = codec_->Decode(in, inLen, consumed, out, outCap);
        if (produced <= 0 && *consumed == 0 && codedBytes_ > 0 && inLen >= codedBytes_) {
            // A whole frame of fixed size that yields nothing and is not
            // dropped would stop the stream for good.
            *consumed = codedBytes_;
        }
    } else {
        // Linear PCM is copied, in whole sample frames, and not past a gap.
        const int unit = 2 * channels_;
        int take = std::min(inLen, outCap);
        if (pending_ > 0) take = std::min(take, pendingAfter_);
        produced = take / unit * unit;
        if (produced <= 0) return 0;
        std::memcpy(out, in, static_cast<size_t>(produced));
        *consumed = produced;
    }
    pendingAfter_ -= *consumed;
    if (produced > 0) {
        concealer_.Accept(out, produced / (2 * channels_));
        madeUpSinceGood_ = false;
        return produced;
    }
    if (*consumed > 0) {
        ++counts_.Refused;
        if (!madeUpSinceGood_) pending_ = 1;
    }
    return 0;
}

}  // namespace kestrel
