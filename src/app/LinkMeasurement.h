// CLinkMeasurement: round trip and throughput of a link before audio starts, as a function of time and
// probes.
#pragma once

#include <cstdint>
#include <optional>

#include "app/ControlMessages.h"
#include "platform/Timeout.h"

namespace kestrel {

// The bookkeeping of a measurement; the engine does the link I/O and feeds
// the results in. Two phases:
// - probes: the calling side sends a probe, both sides echo it; from step 11
//   the round trips are recorded; the last probe (step -1) fixes the delay
//   target and arms the throughput phase;
// - throughput: both sides send test blocks; counting starts 1 s after the
//   phase began, the rates are fixed at the first pass after 5 s, the phase
//   ends at the first pass after 6 s.
// Times are TimeGetTime() values. One thread (the engine's worker).
class CLinkMeasurement {
public:
    static constexpr uint32_t kLimitMs = 10000;
    static constexpr uint32_t kKeepAliveMs = 1000;
    static constexpr uint32_t kWarmUpMs = 1000;
    static constexpr uint32_t kRatesAfterMs = 5000;
    static constexpr uint32_t kEndAfterMs = 6000;
    static constexpr int32_t kMaxBlockBytes = 4608;
    static constexpr int32_t kMinProbeBlockBytes = 1024;
    static constexpr int32_t kLastProbeStep = 50;
    static constexpr int32_t kLimitCheckedAfterStep = 15;
    static constexpr int32_t kCountedAfterStep = 10;
    static constexpr uint32_t kMaxDelayTargetMs = 2000;

    // What to do with a received probe.
    struct ProbeResult {
        int32_t netType = 0;    // this side's NetType from now on
        bool reply = false;     // send `probe` back
        ProbeRecord probe;      // the probe to send
        bool finished = false;  // the probe phase ended; the throughput phase is armed
    };

    enum class PassResult {
        kIdle,        // no throughput phase runs
        kCounting,    // counting, rates not fixed yet
        kRatesFixed,  // the rates are known (this pass or earlier)
        kFinished,    // the throughput phase ended in this pass
    };

    // Starts (or restarts) a measurement. The calling side gets its first
    // probe (to send) and the measurement limit starts; the answering side's
    // limit stops. Delay target, rates, counters and both phases are reset;
    // the keep-alive stops.
    std::optional<ProbeRecord> Start(bool outgoing, int32_t netType, int32_t transmitFrameBytes,
                                     uint32_t now);

    // One probe arrived.
    ProbeResult OnProbe(const ProbeRecord& in, bool outgoing, int32_t netSubType, uint32_t now);

    // True while the throughput phase is armed or counting.
    bool ThroughputRunning() const { return sendClock_ != 0 || receiveClock_ != 0; }
    // Outside the throughput phase: true (and restarted) when a keep-alive is due.
    bool KeepAliveDue();
    void OnSent(int32_t bytes, uint32_t now);
    void OnReceived(int32_t bytes, uint32_t now);
    // Called after the pass's test blocks: fixes the rates or ends the phase.
    PassResult EndOfPass(uint32_t now);

    uint32_t DelayTargetMs() const { return delayTargetMs_; }
    int32_t BlockSize() const { return blockSize_; }
    // bit/s; -1 while unknown.
    int32_t ReceiveRate() const { return receiveRate_; }
    int32_t SendRate() const { return sendRate_; }

private:
    static int32_t Rate(uint32_t bytes, uint32_t clock, uint32_t now);

    CTimeout limit_;
    CTimeout keepAlive_;
    uint32_t delayTargetMs_ = 0;
    int32_t blockSize_ = 0;
    uint32_t startTime_ = 0;
    uint32_t sendClock_ = 0;  // 0 idle, 1 armed, else the time counting began
    uint32_t receiveClock_ = 0;
    uint32_t sentBytes_ = 0;
    uint32_t receivedBytes_ = 0;
    int32_t receiveRate_ = -1;
    int32_t sendRate_ = -1;
};

// The delay target the last probe gives: for the low-delay sub-mode the mean
// of the extreme round trips, at least 250 ms; otherwise the largest round
// trip plus 300 ms; at most 2000 ms in both cases.
uint32_t DelayTargetFromRoundTrips(int32_t netSubType, int32_t maxRtt, int32_t minRtt);

}  // namespace kestrel
