// CVirtualComponent: an in-process endpoint component for tests and headless runs.
#include "audio/backends/virtual/VirtualComponent.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kestrel {

// Each stream's own block buffer, frame counters and pacing thread. The thread exists only with
// real-clock pacing, and mutex, wake and stop let Join end its timed wait early.
class CVirtualComponent::Stream : public CEndpointStream {
public:
    using CEndpointStream::CEndpointStream;
    // Joining here keeps the pacing thread, which holds a reference to this stream, from outliving
    // it.
    ~Stream() override { Join(); }

    // stop is set under the mutex so the waiting predicate sees it, and notify wakes a pending
    // wait_until. joinable is false under simulated pacing and after an earlier join, so calling
    // this twice is harmless.
    void Join() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }

    CVirtualSignal signal;
    // One block of interleaved samples, BlockFrames × Channels long, sized by OpenStream.
    std::vector<int16_t> block;
    // Counts device frames produced since start, always a whole number of blocks.
    uint64_t framesDone = 0;
    uint64_t elapsedMicros = 0;  // simulated pacing

    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
};

CVirtualComponent::CVirtualComponent(VirtualComponentOptions options) : options_(std::move(options)) {
    // Converts parts per million to parts per billion; for example, 50 ppm becomes 50000.
    offsetPpb_ = std::llround(options_.clockOffsetPpm * 1000.0);
    // Slower than -100 % would make the device clock run backwards.
    offsetPpb_ = std::max<int64_t>(offsetPpb_, -999999999);
    // Each configured name gets an Endpoint held by pointer, because its atomic members cannot be
    // moved inside a vector.
    for (size_t i = 0; i < options_.renderEndpoints.size(); ++i)
        render_.push_back(std::make_unique<Endpoint>());
    for (size_t i = 0; i < options_.captureEndpoints.size(); ++i) {
        capture_.push_back(std::make_unique<Endpoint>());
    }
}

CVirtualComponent::~CVirtualComponent() {
    ReleaseAll();
}

CVirtualComponent::Endpoint* CVirtualComponent::EndpointOf(int direction, int index) {
    auto& list = direction == ED_RENDER ? render_ : capture_;
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
    return list[static_cast<size_t>(index)].get();
}

const CVirtualComponent::Endpoint* CVirtualComponent::EndpointOf(int direction, int index) const {
    const auto& list = direction == ED_RENDER ? render_ : capture_;
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
    return list[static_cast<size_t>(index)].get();
}

// Ids are the decimal list indices, which GetVolume and SetVolume parse back. A default outside
// the list becomes -1.
bool CVirtualComponent::ListEndpoints(int direction, std::vector<EndpointInfo>& endpoints, int& defaultIndex,
                                      std::string& error) {
    if (!options_.available) {
        error = "no sound server running";
        return false;
    }
    endpoints.clear();
    if (direction == ED_RENDER) {
        for (size_t i = 0; i < options_.renderEndpoints.size(); ++i) {
            endpoints.push_back({std::to_string(i), options_.renderEndpoints[i]});
        }
        defaultIndex = options_.defaultRender;
    } else {
        for (size_t i = 0; i < options_.captureEndpoints.size(); ++i) {
            endpoints.push_back({std::to_string(i), options_.captureEndpoints[i].name});
        }
        defaultIndex = options_.defaultCapture;
    }
    if (defaultIndex < 0 || static_cast<size_t>(defaultIndex) >= endpoints.size()) defaultIndex = -1;
    return true;
}

std::unique_ptr<CEndpointStream> CVirtualComponent::NewStream(int direction, int endpointIndex) {
    return std::make_unique<Stream>(direction, endpointIndex);
}

int CVirtualComponent::GrantBlockTime(int requestedMs) {
    return options_.grantedBlockTimeMs > 0 ? options_.grantedBlockTimeMs : requestedMs;
}

bool CVirtualComponent::OpenStream(CEndpointStream& base, const EndpointInfo&, std::string& error) {
    auto& s = static_cast<Stream&>(base);
    Endpoint* e = EndpointOf(s.Direction(), s.EndpointIndex());
    if (!e) {
        error = "the endpoint went away";
        return false;
    }
    if (s.Direction() == ED_RENDER) {
        // exchange returns the previous flag, so a second open of a busy render endpoint fails
        // until CloseStream clears it.
        if (e->inUse.exchange(true)) {
            char text[96];
            std::snprintf(text, sizeof text, "render endpoint %d is in use by another client",
                          s.EndpointIndex());
            error = text;
            return false;
        }
        if (options_.recordLimitSamples > 0 && !e->recording) {
            // The recording buffer is allocated once, at the first open. nothrow makes a failed
            // allocation leave the capacity at 0, which turns recording off.
            e->recording.reset(new (std::nothrow) int16_t[options_.recordLimitSamples]);
            e->recordCapacity = e->recording ? options_.recordLimitSamples : 0;
        }
        // A different channel count restarts the recording, since interleaved samples of two
        // layouts cannot share one buffer.
        if (e->recordChannels.load() != s.Channels()) {
            e->recordCount.store(0);
            e->recordChannels.store(s.Channels());
        }
    }
    s.block.assign(static_cast<size_t>(s.BlockFrames()) * static_cast<size_t>(s.Channels()), 0);
    return true;
}

bool CVirtualComponent::StartStream(CEndpointStream& base, std::string&) {
    auto& s = static_cast<Stream&>(base);
    if (s.Direction() == ED_CAPTURE) {
        std::lock_guard<std::mutex> lock(inputMutex_);
        // The input is copied under inputMutex_, so a SetCaptureInput call only takes effect at
        // the next start.
        s.signal = options_.captureEndpoints[static_cast<size_t>(s.EndpointIndex())].input;
    }
    s.signal.Start(s.Rate(), s.Channels());
    s.framesDone = 0;
    s.elapsedMicros = 0;
    s.stop = false;
    s.SetRunning(true);
    // Under simulated pacing no thread is started, and only Advance produces blocks.
    if (options_.pacing == VirtualPacing::kRealClock) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        if (s.Direction() == ED_CAPTURE) {
            if (Endpoint* e = EndpointOf(ED_CAPTURE, s.EndpointIndex())) {
                // steady_clock is the monotonic clock.
                e->startMicros.store(static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count()));
            }
        }
        s.thread = std::thread([this, &s, start] {
            // Frames per second scaled by 10^9. For example, 48000 Hz with no offset gives 4.8 ×
            // 10^13.
            const __int128 perSecond = static_cast<__int128>(s.Rate()) * (1000000000 + offsetPpb_);
            std::unique_lock<std::mutex> lock(s.mutex);
            while (!s.stop) {
                lock.unlock();
                auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
                RunDue(s, static_cast<uint64_t>(elapsed.count()));
                lock.lock();
                // The moment the next block falls due, rounded up.
                __int128 next = static_cast<__int128>(s.framesDone + static_cast<uint64_t>(s.BlockFrames()));
                // Due time in microseconds, next × 10^15 / perSecond, rounded up. For example, at
                // 48000 Hz with 480-frame blocks from framesDone 0, the next block is due at 10000
                // µs.
                auto dueMicros =
                    static_cast<int64_t>((next * 1000000000000000LL + perSecond - 1) / perSecond);
                s.wake.wait_until(lock, start + std::chrono::microseconds(dueMicros),
                                  [&s] { return s.stop; });
            }
        });
    }
    return true;
}

void CVirtualComponent::StopStream(CEndpointStream& base) {
    auto& s = static_cast<Stream&>(base);
    // Joined before running is cleared, so no RunBlock can happen after the stream counts as
    // stopped.
    s.Join();
    s.SetRunning(false);
}

void CVirtualComponent::CloseStream(CEndpointStream& base) {
    auto& s = static_cast<Stream&>(base);
    if (s.Direction() == ED_RENDER) {
        if (Endpoint* e = EndpointOf(ED_RENDER, s.EndpointIndex())) e->inUse.store(false);
    }
}

void CVirtualComponent::RunDue(Stream& s, uint64_t elapsedMicros) {
    // Frames the device clock has reached: elapsed x rate x (1 + offset).
    __int128 due = static_cast<__int128>(elapsedMicros) * s.Rate() * (1000000000 + offsetPpb_) /
                   static_cast<__int128>(1000000000000000LL);
    auto frames = static_cast<uint64_t>(s.BlockFrames());
    while (static_cast<__int128>(s.framesDone + frames) <= due) {
        RunBlock(s);
        s.framesDone += frames;
    }
}

// For render, the ring is played into the block, scaled by the volume, appended to the recording
// and passed to the sink. For capture, the signal is generated, scaled and pushed into the ring.
void CVirtualComponent::RunBlock(Stream& s) {
    Endpoint* e = EndpointOf(s.Direction(), s.EndpointIndex());
    const int frames = s.BlockFrames();
    const size_t samples = s.block.size();
    int16_t* block = s.block.data();
    const float volume = e->volume.load(std::memory_order_relaxed);
    auto applyVolume = [&] {
        // Unity volume leaves the samples untouched.
        if (volume == 1.0f) return;
        for (size_t i = 0; i < samples; ++i) block[i] = static_cast<int16_t>(std::lrint(block[i] * volume));
    };
    if (s.Direction() == ED_RENDER) {
        s.Render(reinterpret_cast<uint8_t*>(block), samples * sizeof(int16_t));
        applyVolume();
        size_t count = e->recordCount.load(std::memory_order_relaxed);
        // The copy stops at the buffer's capacity. The release store pairs with Recording's
        // acquire load, so a reader sees every sample it counts.
        size_t n = std::min(samples, e->recordCapacity - count);
        if (n > 0) {
            std::memcpy(e->recording.get() + count, block, n * sizeof(int16_t));
            e->recordCount.store(count + n, std::memory_order_release);
        }
        if (sink_) sink_(s.EndpointIndex(), block, frames, s.Channels());
    } else {
        s.signal.Generate(block, frames);
        applyVolume();
        s.Capture(reinterpret_cast<const uint8_t*>(block), samples * sizeof(int16_t));
    }
}

void CVirtualComponent::Advance(uint64_t micros) {
    // Only simulated pacing is driven from here; each running stream's own clock advances by
    // micros and runs the blocks that fell due.
    if (options_.pacing != VirtualPacing::kSimulated) return;
    ForEachRunningStream([&](CEndpointStream& base) {
        auto& s = static_cast<Stream&>(base);
        s.elapsedMicros += micros;
        RunDue(s, s.elapsedMicros);
    });
}

void CVirtualComponent::SetRenderSink(VirtualRenderSink sink) {
    sink_ = std::move(sink);
}

bool CVirtualComponent::SetCaptureInput(int endpoint, const CVirtualSignal& input) {
    if (endpoint < 0 || static_cast<size_t>(endpoint) >= options_.captureEndpoints.size()) return false;
    std::lock_guard<std::mutex> lock(inputMutex_);
    options_.captureEndpoints[static_cast<size_t>(endpoint)].input = input;
    return true;
}

// Returns 0 for an unknown endpoint, or before a real-clock start has set the value.
uint64_t CVirtualComponent::CaptureStartMicros(int endpoint) const {
    const Endpoint* e = EndpointOf(ED_CAPTURE, endpoint);
    return e ? e->startMicros.load() : 0;
}

std::vector<int16_t> CVirtualComponent::Recording(int endpoint) const {
    const Endpoint* e = EndpointOf(ED_RENDER, endpoint);
    if (!e || !e->recording) return {};
    size_t count = e->recordCount.load(std::memory_order_acquire);
    return std::vector<int16_t>(e->recording.get(), e->recording.get() + count);
}

int CVirtualComponent::RecordingChannels(int endpoint) const {
    const Endpoint* e = EndpointOf(ED_RENDER, endpoint);
    return e ? e->recordChannels.load() : 0;
}

// Only the count is reset; the buffer is kept and overwritten from its start.
void CVirtualComponent::ClearRecording(int endpoint) {
    if (Endpoint* e = EndpointOf(ED_RENDER, endpoint)) e->recordCount.store(0);
}

bool CVirtualComponent::GetVolume(int direction, const EndpointInfo& endpoint, float& level,
                                  std::string& error) {
    // The id is the decimal index that ListEndpoints wrote.
    Endpoint* e = EndpointOf(direction, std::atoi(endpoint.id.c_str()));
    if (!e) {
        error = "the endpoint went away";
        return false;
    }
    level = e->volume.load();
    return true;
}

bool CVirtualComponent::SetVolume(int direction, const EndpointInfo& endpoint, float level,
                                  std::string& error) {
    Endpoint* e = EndpointOf(direction, std::atoi(endpoint.id.c_str()));
    if (!e) {
        error = "the endpoint went away";
        return false;
    }
    e->volume.store(level);
    return true;
}

}  // namespace kestrel
