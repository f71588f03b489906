// CEndpointStream: one client's queue between the engine worker and a device thread.
#include "audio/EndpointStream.h"

#include <cstring>

namespace kestrel {

// The block length in frames is rate × blockTimeMs / 1000, computed in 64 bits, with a minimum of
// 1. For example, 48000 Hz at 10 ms gives 480 frames. In stereo that is 1920 bytes per block, and
// 4 blocks make a 7680-byte ring.
bool CEndpointStream::Prepare(int blockTimeMs, int bufferBlocks, int rate, int channels) {
    blockTimeMs_ = blockTimeMs;
    rate_ = rate;
    channels_ = channels;
    blockFrames_ = static_cast<int>(static_cast<int64_t>(rate) * blockTimeMs / 1000);
    if (blockFrames_ < 1) blockFrames_ = 1;
    deviceBytes_.store(0);
    underrunBytes_.store(0);
    overrunBytes_.store(0);
    serverUnderruns_.store(0);
    ClearDeviceError();
    // Whole blocks, so every read and write of whole frames leaves whole
    // frames in the ring.
    return ring_.Allocate(static_cast<size_t>(bufferBlocks) * static_cast<size_t>(BlockBytes()));
}

size_t CEndpointStream::TakeData(uint8_t* out, size_t maxBytes) {
    size_t frame = static_cast<size_t>(FrameBytes());
    // FrameBytes is 0 until Prepare sets the channel count.
    if (frame == 0) return 0;
    return ring_.Read(out, maxBytes - maxBytes % frame);
}

// A short read is padded with silence and the shortfall is counted as underrun. deviceBytes_ still
// counts the full request.
size_t CEndpointStream::Render(uint8_t* out, size_t bytes) {
    size_t got = ring_.Read(out, bytes);
    if (got < bytes) {
        std::memset(out + got, 0, bytes - got);
        underrunBytes_.fetch_add(bytes - got, std::memory_order_relaxed);
    }
    deviceBytes_.fetch_add(bytes, std::memory_order_relaxed);
    Wake();
    return got;
}

void CEndpointStream::Capture(const uint8_t* in, size_t bytes) {
    size_t put = ring_.Write(in, bytes);
    if (put < bytes) overrunBytes_.fetch_add(bytes - put, std::memory_order_relaxed);
    deviceBytes_.fetch_add(bytes, std::memory_order_relaxed);
    Wake();
}

void CEndpointStream::CaptureSilence(size_t bytes) {
    size_t put = ring_.WriteZeros(bytes);
    if (put < bytes) overrunBytes_.fetch_add(bytes - put, std::memory_order_relaxed);
    deviceBytes_.fetch_add(bytes, std::memory_order_relaxed);
    Wake();
}

// Each counter is loaded on its own, so the four values need not come from the same moment.
EndpointStreamStats CEndpointStream::Stats() const {
    EndpointStreamStats s;
    s.deviceBytes = deviceBytes_.load(std::memory_order_relaxed);
    s.underrunBytes = underrunBytes_.load(std::memory_order_relaxed);
    s.overrunBytes = overrunBytes_.load(std::memory_order_relaxed);
    s.serverUnderruns = serverUnderruns_.load(std::memory_order_relaxed);
    return s;
}

}  // namespace kestrel
