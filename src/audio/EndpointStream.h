// CEndpointStream: one client's queue between the engine worker and a device thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/SpscRing.h"
#include "platform/EventWaiter.h"

namespace kestrel {

// Counters of one stream, read from any thread.
struct EndpointStreamStats {
    uint64_t deviceBytes = 0;      // bytes the device played or captured
    uint64_t underrunBytes = 0;    // render: silence played because the queue ran dry
    uint64_t overrunBytes = 0;     // capture: bytes dropped because the queue was full
    uint64_t serverUnderruns = 0;  // render: times the sound server itself ran dry
};

// The state of one stream client of an endpoint component. The worker side
// (Queue*, Take*, the counts) runs on the thread that owns the client handle;
// the device side (Render, Capture*) on the back end's device thread. They
// share only the ring and atomics. Back ends derive from it to keep their own
// per-stream handles.
class CEndpointStream {
public:
    CEndpointStream(int direction, int endpointIndex) : direction_(direction), endpoint_(endpointIndex) {}
    virtual ~CEndpointStream() = default;
    CEndpointStream(const CEndpointStream&) = delete;
    CEndpointStream& operator=(const CEndpointStream&) = delete;

    int Direction() const { return direction_; }
    int EndpointIndex() const { return endpoint_; }

    // Worker, while the device side is idle: sizes the stream for blocks of
    // blockTimeMs at rate Hz and channels channels, bufferBlocks blocks deep.
    // False when the ring cannot be allocated.
    bool Prepare(int blockTimeMs, int bufferBlocks, int rate, int channels);
    bool IsOpen() const { return open_; }
    void SetOpen(bool open) { open_ = open; }

    int BlockTimeMs() const { return blockTimeMs_; }
    int BlockFrames() const { return blockFrames_; }
    int BlockBytes() const { return blockFrames_ * FrameBytes(); }
    int Rate() const { return rate_; }
    int Channels() const { return channels_; }
    int FrameBytes() const { return channels_ * 2; }
    int CapacityBytes() const { return static_cast<int>(ring_.Capacity()); }

    // Set by the back end around its device side; read anywhere.
    bool Running() const { return running_.load(std::memory_order_acquire); }
    void SetRunning(bool running) { running_.store(running, std::memory_order_release); }

    // Worker, render: queue space and queued bytes; QueueData appends bytes
    // (the caller checked that they fit and are whole frames).
    int BytesFree() const { return static_cast<int>(ring_.Space()); }
    int BytesQueued() const { return static_cast<int>(ring_.Fill()); }
    void QueueData(const uint8_t* data, size_t bytes) { ring_.Write(data, bytes); }

    // Worker, capture: bytes ready and TakeData copying whole frames out.
    int BytesReady() const { return static_cast<int>(ring_.Fill()); }
    size_t TakeData(uint8_t* out, size_t maxBytes);

    // Device side, render: fills out with the next queued bytes and silence
    // where the queue runs dry. Returns the queued bytes used.
    size_t Render(uint8_t* out, size_t bytes);
    // Device side, capture: appends captured bytes, or silence for a gap;
    // what does not fit is dropped and counted.
    void Capture(const uint8_t* in, size_t bytes);
    void CaptureSilence(size_t bytes);
    // Device side: the sound server reported that it ran out of audio.
    void CountServerUnderrun() { serverUnderruns_.fetch_add(1, std::memory_order_relaxed); }

    // Raised by the device side after every block it moved, so that the
    // worker can sleep until there is data or space; nullptr for none. The
    // event must outlive the device side's running (ClientStop returns after
    // the last block). Any thread.
    void SetWakeEvent(const WakeEvent* event) { wake_.store(event, std::memory_order_release); }

    // Worker, while the device side is idle: drops everything queued.
    void Flush() { ring_.Reset(); }

    EndpointStreamStats Stats() const;

    // A failure seen on the device side: a static text, stored atomically
    // so that a device callback can report it without allocating. The
    // worker turns it into the client's error text.
    void SetDeviceError(const char* staticText) { deviceError_.store(staticText, std::memory_order_release); }
    const char* DeviceError() const { return deviceError_.load(std::memory_order_acquire); }
    void ClearDeviceError() { deviceError_.store(nullptr, std::memory_order_release); }

    // The client's last error text (worker only).
    std::string error;

private:
    void Wake() const {
        if (const WakeEvent* w = wake_.load(std::memory_order_acquire)) w->Signal();
    }

    const int direction_;
    const int endpoint_;
    bool open_ = false;
    int blockTimeMs_ = 0;
    int blockFrames_ = 0;
    int rate_ = 0;
    int channels_ = 0;
    SpscRing<uint8_t> ring_;
    std::atomic<bool> running_{false};
    std::atomic<const char*> deviceError_{nullptr};
    std::atomic<const WakeEvent*> wake_{nullptr};
    std::atomic<uint64_t> deviceBytes_{0};
    std::atomic<uint64_t> underrunBytes_{0};
    std::atomic<uint64_t> overrunBytes_{0};
    std::atomic<uint64_t> serverUnderruns_{0};
};

}  // namespace kestrel
