// CDelayBuffer: a byte FIFO that holds one direction's coded audio for a fixed-delay call.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/CodingParams.h"

namespace kestrel {

// Bytes are appended at the back and read from the front; after a read the
// remaining bytes move to the front. Storage is allocated by Init only.
// One thread (the engine's worker).
class CDelayBuffer {
public:
    // Empties the buffer and sets the reserve (the bytes of one coding frame).
    // Keeps the storage when its capacity is unchanged, else allocates anew.
    // False when capacity is not positive, reserve is negative, or the
    // allocation fails; the buffer then holds no storage.
    bool Init(int32_t capacity, int32_t reserve);

    int32_t Capacity() const { return capacity_; }
    int32_t Count() const { return count_; }
    int32_t Reserve() const { return reserve_; }
    int32_t FreeSpace() const { return capacity_ - count_; }
    // 0 when empty (or without storage); else (count + reserve) * 100 /
    // capacity, at most 100.
    int32_t FillPercent() const;

    // Copies min(count, max) bytes from the front into buffer and returns
    // that number; 0 when empty or when buffer is null or max is not positive.
    int32_t Read(uint8_t* buffer, int32_t max);
    // Appends length bytes; false (nothing stored) when they do not fit or
    // the arguments are empty.
    bool Write(const uint8_t* data, int32_t length);

private:
    std::unique_ptr<uint8_t[]> storage_;
    int32_t capacity_ = 0;
    int32_t count_ = 0;
    int32_t reserve_ = 0;
};

// The delay target (ms) a buffer of a fixed-delay call is sized for: the
// multicast rule for kind 128, the fixed delay plus a tenth for the fixed
// sub-mode, else the measured target as it is. sendSide leaves out the
// multicast rule.
uint32_t DelayBufferTargetMs(int32_t kind, int32_t netSubType, int32_t fixedDelayMs,
                             uint32_t measuredTargetMs, bool sendSide);
// Bytes a delay buffer for the coding needs to hold the target, from the time
// its frames really last: PCM frames by their samples, every channel
// counted; lossless frames as PCM packed to 80 % of its size; the other
// codings by FrameDurationMs. At least ten frames; ten frames when the
// duration is unknown (0). Capped at INT32_MAX.
int32_t DelayBufferCapacity(const CodingParams& coding, uint32_t delayTargetMs);

}  // namespace kestrel
