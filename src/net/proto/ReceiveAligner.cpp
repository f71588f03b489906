// CReceiveAligner and the frame-aligned cutting of the send stream.
#include "net/proto/ReceiveAligner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/StreamFraming.h"

namespace kestrel {

int AlignedSendBytes(const CodingParams& coding, const uint8_t* buf, int fill, int max, int* frameRest) {
    if (buf == nullptr || fill <= 0 || max <= 0) return 0;
    if (frameRest != nullptr && *frameRest > 0) {
        // The rest of a frame larger than a datagram goes on its own.
        const int n = std::min(*frameRest, max);
        if (fill < n) return 0;
        *frameRest -= n;
        return n;
    }
    // A writer of fixed-size frames leaves whole frames queued; bytes that
    // are not come from a writer that does not write frames.
    const int fixed = FixedFrameBytes(coding);
    if (fixed > 0 && fill % fixed != 0) return std::min(fill, max);
    int pos = 0;
    while (pos < fill) {
        const int size = FrameSizeAt(coding, buf + pos, fill - pos);
        if (size <= 0 || pos + size > max || pos + size > fill) break;
        pos += size;
    }
    if (pos > 0) return pos;
    const int size = FrameSizeAt(coding, buf, fill);
    if (size <= 0) return std::min(fill, max);
    if (size > max) {
        if (fill < max) return 0;
        if (frameRest != nullptr) *frameRest = size - max;
        return max;
    }
    // Less than a frame queued: the writer does not write whole frames, so
    // there are none to keep whole.
    return std::min(fill, max);
}

void CReceiveAligner::Reset(const CodingParams& coding) {
    const Counters counters = counters_;
    *this = CReceiveAligner();
    counters_ = counters;
    coding_ = coding;
    lossless_ = coding.CodingType == CT_LOSSLESS;
    fixed_ = FixedFrameBytes(coding);
}

void CReceiveAligner::Track(const uint8_t* bytes, int n) {
    if (fixed_ > 0) {
        if (phase_ >= 0) phase_ = (phase_ + n) % fixed_;
        return;
    }
    if (!lossless_ || phase_ < 0) return;
    int i = 0;
    while (i < n) {
        if (frameSize_ == 0) {
            // The length field, perhaps split across datagrams.
            if (lengthLow_ < 0) {
                lengthLow_ = bytes[i++];
                ++phase_;
                continue;
            }
            const int length = lengthLow_ | bytes[i++] << 8;
            ++phase_;
            lengthLow_ = -1;
            if (length < kLosslessMinFrame || length > kLosslessMaxFrame) {
                phase_ = -1;
                return;
            }
            frameSize_ = length + kLosslessLengthBytes;
            averageFrame_ = averageFrame_ == 0 ? frameSize_ : 0.9 * averageFrame_ + 0.1 * frameSize_;
            continue;
        }
        const int take = std::min(n - i, frameSize_ - phase_);
        i += take;
        phase_ += take;
        if (phase_ == frameSize_) {
            phase_ = 0;
            frameSize_ = 0;
        }
    }
}

void CReceiveAligner::CountGap(int gap, int at) {
    if (gap <= 0) return;
    counters_.DatagramsLost += static_cast<uint64_t>(gap);
    const double frame = fixed_ > 0 ? fixed_ : (averageFrame_ > 0 ? averageFrame_ : 0);
    long frames = 1;
    if (frame > 0 && averagePayload_ > 0) frames = std::lround(gap * averagePayload_ / frame);
    frames = std::clamp<long>(frames, 1, kMaxFramesPerGap);
    counters_.FramesLost += static_cast<uint64_t>(frames);
    if (gapCount_ == kMaxGaps) {
        Gap& last = gaps_[kMaxGaps - 1];
        last.frames = static_cast<int>(std::min<long>(last.frames + frames, kMaxFramesPerGap));
        return;
    }
    gaps_[gapCount_++] = {at, static_cast<int>(frames)};
}

bool CReceiveAligner::Append(uint8_t* buf, int& fill, int cap, const uint8_t* payload, int n, int gap) {
    if (buf == nullptr || payload == nullptr || n <= 0) return true;
    const bool framed = fixed_ > 0 || lossless_;
    if (!framed) {
        if (cap - fill < n) return false;
        std::memcpy(buf + fill, payload, static_cast<size_t>(n));
        fill += n;
        return true;
    }
    if (missed_ > 0 && gap >= 0) gap += missed_;
    const bool discontinuity = started_ && gap != 0 && framesKept_;
    // The partial frame at the end lost its rest in the gap.
    const int dropTail = discontinuity && phase_ > 0 ? std::min(phase_, fill) : 0;
    int skip = 0;
    if (lossless_ && (discontinuity || seeking_)) {
        // A frame starts where its length and sync code are; an aligning
        // sender never splits those four bytes across datagrams.
        while (skip < n && (n - skip < 4 || !LosslessFrameStartsAt(payload + skip, n - skip))) ++skip;
    }
    if (cap - (fill - dropTail) < n - skip) {
        missed_ = std::min(missed_ + 1, kMaxMissed);
        return false;
    }
    missed_ = 0;
    if (started_ && gap > 0 && !framesKept_) CountGap(gap, fill);
    if (discontinuity) {
        fill -= dropTail;
        CountGap(gap, fill);
        counters_.BytesDropped += static_cast<uint64_t>(dropTail);
        if (dropTail > 0 || skip > 0) ++counters_.Realignments;
        phase_ = 0;
        frameSize_ = 0;
        lengthLow_ = -1;
        mark_ = fill;
        awaitingShort_ = fixed_ > 0;
        seeking_ = lossless_;
    }
    counters_.BytesDropped += static_cast<uint64_t>(skip);
    if (seeking_ && skip < n) {
        // Found: the frames can be told apart again from here.
        seeking_ = false;
        phase_ = 0;
        frameSize_ = 0;
        lengthLow_ = -1;
    }
    started_ = true;
    averagePayload_ = averagePayload_ == 0 ? n : 0.9 * averagePayload_ + 0.1 * n;
    const int kept = n - skip;
    std::memcpy(buf + fill, payload + skip, static_cast<size_t>(kept));
    fill += kept;
    Track(payload + skip, kept);

    if (fixed_ > 0 && !awaitingShort_ && n < kMaxPayload && phase_ != 0) {
        // A datagram that is not full ends mid-frame with nothing lost
        // before it: this sender does not keep to frames at all, and its
        // bytes are passed on untouched.
        framesKept_ = false;
    }
    if (awaitingShort_ && n < kMaxPayload) {
        // This datagram ends on a frame boundary; what does not make whole
        // frames back to the gap is the rest of a frame lost in it.
        // When the reader has taken bytes from beyond the gap, the frames
        // are counted back from the end over what is left.
        awaitingShort_ = false;
        const int extra = mark_ > 0 ? phase_ : fill % fixed_;
        const int at = std::max(0, mark_);
        if (extra > 0 && at + extra <= fill) {
            std::memmove(buf + at, buf + at + extra, static_cast<size_t>(fill - at - extra));
            fill -= extra;
            counters_.BytesDropped += static_cast<uint64_t>(extra);
            ++counters_.Realignments;
        }
        phase_ = 0;
    }
    return true;
}

void CReceiveAligner::OnOtherDatagram(int gap) {
    if (gap > 0 && (fixed_ > 0 || lossless_)) missed_ = std::min(missed_ + gap, kMaxMissed);
}

void CReceiveAligner::OnRead(int n) {
    mark_ -= n;
    for (int i = 0; i < gapCount_; ++i) gaps_[i].at -= n;
}

void CReceiveAligner::OnDiscard() {
    mark_ = 0;
    for (int i = 0; i < gapCount_; ++i) gaps_[i].at = 0;
}

int CReceiveAligner::WholeFrameBytes(const uint8_t* buf, int fill, int max) const {
    const int limit = std::min(fill, max);
    if (limit <= 0 || buf == nullptr) return 0;
    if (!lossless_) return fixed_ > 0 ? limit / fixed_ * fixed_ : limit;
    // Bytes that do not start a frame go on as they are; the decoder finds
    // the next frame in them. So does a frame that could never be handed
    // over whole.
    const int first = FrameSizeAt(coding_, buf, fill);
    if (!LosslessFrameStartsAt(buf, fill) || first > max) return limit;
    int pos = 0;
    while (pos < limit) {
        const int size = FrameSizeAt(coding_, buf + pos, fill - pos);
        if (size <= 0 || pos + size > limit) break;
        pos += size;
    }
    return pos;
}

int CReceiveAligner::TakeLostFrames() {
    int frames = 0, kept = 0;
    for (int i = 0; i < gapCount_; ++i) {
        if (gaps_[i].at <= 0) {
            frames += gaps_[i].frames;
        } else {
            gaps_[kept++] = gaps_[i];
        }
    }
    gapCount_ = kept;
    return std::min(frames, kMaxFramesPerGap);
}

}  // namespace kestrel
