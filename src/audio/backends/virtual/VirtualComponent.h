// CVirtualComponent: an in-process endpoint component for tests and headless runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/EndpointComponentBase.h"
#include "audio/backends/virtual/VirtualSignal.h"

namespace kestrel {

// How the virtual device is told that time passes.
enum class VirtualPacing {
    kRealClock,  // each running client has a device thread paced by the monotonic clock
    kSimulated,  // nothing runs until the caller's Advance(); device work happens on its thread
};

struct VirtualCaptureEndpoint {
    std::string name;
    CVirtualSignal input;
};

struct VirtualComponentOptions {
    VirtualPacing pacing = VirtualPacing::kRealClock;
    // Device clock error: +150 runs the device 150 parts per million fast.
    double clockOffsetPpm = 0.0;
    std::vector<std::string> renderEndpoints{"Virtual Output"};
    std::vector<VirtualCaptureEndpoint> captureEndpoints{
        {"Virtual Input", CVirtualSignal::Sine(997.0, -10.0)}};
    int defaultRender = 0;
    int defaultCapture = 0;
    // The block time the device grants; 0 grants what is asked.
    int grantedBlockTimeMs = 0;
    // Samples kept in memory per render endpoint (the oldest are kept; later
    // ones only reach the sink). 0 keeps none.
    size_t recordLimitSamples = 48000u * 2u * 60u;
    // False makes the component behave as if no sound server answered.
    bool available = true;
};

// What a render endpoint played, handed over as it is played: on the device
// thread (RealClock) or in Advance() (Simulated). It must not block for long.
using VirtualRenderSink = std::function<void(int endpoint, const int16_t* samples, int frames, int channels)>;

// The endpoint component with endpoints of its own: capture endpoints produce
// a chosen signal, render endpoints record what is played. Both run at the
// client's block time on a clock whose rate can be offset. Each render
// endpoint takes one open client at a time.
//
// Threads: as CEndpointComponent. SetRenderSink and SetCaptureInput only
// while no client of the endpoint runs; Advance from one thread at a time;
// Recording from any thread.
class CVirtualComponent final : public CEndpointComponentBase {
public:
    explicit CVirtualComponent(VirtualComponentOptions options = {});
    ~CVirtualComponent() override;

    bool Available() override { return options_.available; }

    // Simulated pacing: lets micros microseconds of nominal time pass; every
    // running client runs the device blocks that fall due in it.
    void Advance(uint64_t micros);

    void SetRenderSink(VirtualRenderSink sink);
    // Changes a capture endpoint's signal from the next ClientStart on.
    bool SetCaptureInput(int endpoint, const CVirtualSignal& input);

    // When a capture endpoint's client last started on the real clock, as
    // the monotonic clock in microseconds (shared by the processes of one
    // machine): its signal's first frame falls due then, the next ones at
    // the device's rate. 0 before a start and with simulated pacing.
    uint64_t CaptureStartMicros(int endpoint) const;

    // The samples a render endpoint has played so far (interleaved) and
    // their channel count (0 before anything played).
    std::vector<int16_t> Recording(int endpoint) const;
    int RecordingChannels(int endpoint) const;
    void ClearRecording(int endpoint);

    const VirtualComponentOptions& Options() const { return options_; }

protected:
    bool ListEndpoints(int direction, std::vector<EndpointInfo>& endpoints, int& defaultIndex,
                       std::string& error) override;
    std::unique_ptr<CEndpointStream> NewStream(int direction, int endpointIndex) override;
    int GrantBlockTime(int requestedMs) override;
    bool OpenStream(CEndpointStream& stream, const EndpointInfo& endpoint, std::string& error) override;
    bool StartStream(CEndpointStream& stream, std::string& error) override;
    void StopStream(CEndpointStream& stream) override;
    void CloseStream(CEndpointStream& stream) override;
    bool GetVolume(int direction, const EndpointInfo& endpoint, float& level, std::string& error) override;
    bool SetVolume(int direction, const EndpointInfo& endpoint, float level, std::string& error) override;

private:
    class Stream;
    struct Endpoint {
        std::atomic<float> volume{1.0f};
        std::atomic<bool> inUse{false};
        // Render recording: written by the device side, read anywhere up to count.
        std::unique_ptr<int16_t[]> recording;
        size_t recordCapacity = 0;
        std::atomic<size_t> recordCount{0};
        std::atomic<int> recordChannels{0};
        // Capture: when its client last started (CaptureStartMicros).
        std::atomic<uint64_t> startMicros{0};
    };

    void RunBlock(Stream& stream);
    void RunDue(Stream& stream, uint64_t elapsedMicros);
    Endpoint* EndpointOf(int direction, int index);
    const Endpoint* EndpointOf(int direction, int index) const;

    VirtualComponentOptions options_;
    int64_t offsetPpb_ = 0;
    std::vector<std::unique_ptr<Endpoint>> render_;
    std::vector<std::unique_ptr<Endpoint>> capture_;
    std::mutex inputMutex_;  // guards options_.captureEndpoints[].input
    VirtualRenderSink sink_;
};

}  // namespace kestrel
