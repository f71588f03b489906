// CDelayBuffer: a byte FIFO that holds one direction's coded audio for a fixed-delay call.
#include "app/DelayBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "codec/CodingParams.h"
#include "store/DestinationKind.h"

namespace kestrel {

bool CDelayBuffer::Init(int32_t capacity, int32_t reserve) {
    count_ = 0;
    if (capacity <= 0 || reserve < 0) {
        storage_.reset();
        capacity_ = 0;
        reserve_ = 0;
        return false;
    }
    reserve_ = reserve;
    if (storage_ && capacity_ == capacity) return true;
    storage_.reset();
    capacity_ = 0;
    storage_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]);
    if (!storage_) return false;
    capacity_ = capacity;
    return true;
}

int32_t CDelayBuffer::FillPercent() const {
    if (count_ == 0 || capacity_ == 0) return 0;
    int64_t percent = (int64_t{count_} + reserve_) * 100 / capacity_;
    return static_cast<int32_t>(std::min<int64_t>(percent, 100));
}

int32_t CDelayBuffer::Read(uint8_t* buffer, int32_t max) {
    if (!buffer || max <= 0 || count_ == 0) return 0;
    int32_t n = std::min(count_, max);
    std::memcpy(buffer, storage_.get(), static_cast<size_t>(n));
    count_ -= n;
    if (count_ > 0) std::memmove(storage_.get(), storage_.get() + n, static_cast<size_t>(count_));
    return n;
}

bool CDelayBuffer::Write(const uint8_t* data, int32_t length) {
    if (!data || length <= 0 || length > FreeSpace()) return false;
    std::memcpy(storage_.get() + count_, data, static_cast<size_t>(length));
    count_ += length;
    return true;
}

uint32_t DelayBufferTargetMs(int32_t kind, int32_t netSubType, int32_t fixedDelayMs,
                             uint32_t measuredTargetMs, bool sendSide) {
    uint32_t target = measuredTargetMs;
    if (!sendSide && kind == DK_MULTICAST) target = netSubType != 0 ? 400 : 1000;
    if (netSubType == NST_FIXED_DELAY) {
        const int64_t fixed = std::max(fixedDelayMs, 0);
        target = static_cast<uint32_t>(std::min<int64_t>(fixed + fixed / 10, UINT32_MAX));
    }
    return target;
}

int32_t DelayBufferCapacity(const CodingParams& coding, uint32_t delayTargetMs) {
    // Bytes the coding takes in 1000 s. FrameDurationMs counts the bytes of
    // a PCM or lossless frame as if they were all one channel's (a stereo
    // frame would last twice its time), so those go by their samples.
    int64_t bytesPerKilosecond = 0;
    const int64_t pcm = int64_t{coding.Samplerate} * 2 * coding.Channels() * 1000;
    if (coding.CodingType == CT_PCM) {
        bytesPerKilosecond = pcm;
    } else if (coding.CodingType == CT_LOSSLESS) {
        bytesPerKilosecond = pcm * 80 / 100;
    } else if (const int32_t durationMs = coding.FrameDurationMs(); durationMs > 0) {
        bytesPerKilosecond = int64_t{coding.FrameBytes} * 1000000 / durationMs;
    }
    int64_t capacity = int64_t{coding.FrameBytes} * 10;
    if (bytesPerKilosecond > 0) {
        // A product past the int64 range is capped below anyway.
        const int64_t target = std::min<int64_t>(delayTargetMs, INT64_MAX / bytesPerKilosecond);
        capacity = std::max(capacity, bytesPerKilosecond * target / 1000000);
    }
    return static_cast<int32_t>(std::clamp<int64_t>(capacity, 0, INT32_MAX));
}

}  // namespace kestrel
