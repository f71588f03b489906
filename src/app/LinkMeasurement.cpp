// CLinkMeasurement: round trip and throughput of a link before audio starts, as a function of time and
// probes.
#include "app/LinkMeasurement.h"

#include <algorithm>
#include <cstdint>

#include "codec/CodingParams.h"

namespace kestrel {

uint32_t DelayTargetFromRoundTrips(int32_t netSubType, int32_t maxRtt, int32_t minRtt) {
    // The round trips are widened to 64 bits before the sums. Low delay with 400 and 100 ms gives
    // 500 / 2 = 250, which is kept at 250. Otherwise 400 gives 700, and a largest round trip of
    // 1900 gives 2200, cut to 2000.
    const uint64_t maxMs = static_cast<uint32_t>(maxRtt);
    const uint64_t minMs = static_cast<uint32_t>(minRtt);
    uint64_t target =
        netSubType == NST_LOW_DELAY ? std::max<uint64_t>((maxMs + minMs) / 2, 250) : maxMs + 300;
    return static_cast<uint32_t>(std::min<uint64_t>(target, CLinkMeasurement::kMaxDelayTargetMs));
}

std::optional<ProbeRecord> CLinkMeasurement::Start(bool outgoing, int32_t netType, int32_t transmitFrameBytes,
                                                   uint32_t now) {
    std::optional<ProbeRecord> first;
    if (outgoing) {
        ProbeRecord p;
        p.step = 0;
        p.netType = netType;
        p.callerTime = static_cast<int32_t>(now);
        // A transmit frame of 300 bytes announces 1024; one of 6000 announces 4608.
        p.blockSize = std::clamp(transmitFrameBytes, kMinProbeBlockBytes, kMaxBlockBytes);
        // The caller sends the test blocks it announces.
        blockSize_ = p.blockSize;
        limit_.Start(kLimitMs);
        first = p;
    } else {
        limit_.Stop();
    }
    delayTargetMs_ = 0;
    keepAlive_.Stop();
    receiveRate_ = sendRate_ = -1;
    sentBytes_ = receivedBytes_ = 0;
    startTime_ = sendClock_ = receiveClock_ = 0;
    return first;
}

CLinkMeasurement::ProbeResult CLinkMeasurement::OnProbe(const ProbeRecord& in, bool outgoing,
                                                        int32_t netSubType, uint32_t now) {
    ProbeResult result;
    ProbeRecord p = in;
    result.netType = p.netType;
    uint32_t rtt = 0;
    bool last = false;
    if (!outgoing) {
        blockSize_ = p.blockSize;
        // The answerer measures from the time it stamped on its previous echo; a probe not yet
        // stamped (0) gives no round trip.
        if (p.answererTime != 0) rtt = now - static_cast<uint32_t>(p.answererTime);
        // The caller's final probe is not echoed; it only ends this side's probe phase.
        if (p.step == ProbeRecord::kLastStep) {
            last = true;
        } else {
            p.answererTime = static_cast<int32_t>(now);
        }
    } else {
        p.step += 1;
        rtt = now - static_cast<uint32_t>(p.callerTime);
        p.callerTime = static_cast<int32_t>(now);
        // The step after 50, or any step after 15 once the 10 s limit has run out, becomes the
        // last step. That probe is still sent and also ends the caller's phase.
        if (p.step > kLastProbeStep) p.step = ProbeRecord::kLastStep;
        if (p.step > kLimitCheckedAfterStep && limit_.Expired()) p.step = ProbeRecord::kLastStep;
    }
    if (!last) {
        // Round trips of steps up to 10 never enter the extremes; a minRtt of 0 means none is
        // recorded yet.
        if (p.step > kCountedAfterStep) {
            if (rtt > static_cast<uint32_t>(p.maxRtt)) p.maxRtt = static_cast<int32_t>(rtt);
            if (p.minRtt == 0 || static_cast<uint32_t>(p.minRtt) > rtt) p.minRtt = static_cast<int32_t>(rtt);
        }
        result.reply = true;
        result.probe = p;
        if (p.step != ProbeRecord::kLastStep) return result;
    }

    delayTargetMs_ = DelayTargetFromRoundTrips(netSubType, p.maxRtt, p.minRtt);
    sentBytes_ = receivedBytes_ = 0;
    receiveRate_ = sendRate_ = -1;
    startTime_ = now;
    // Clock value 1 arms both counters: ThroughputRunning turns true, and OnSent and OnReceived
    // later replace the 1 with the time counting began.
    sendClock_ = receiveClock_ = 1;
    if (blockSize_ < 1 || blockSize_ > kMaxBlockBytes) blockSize_ = kMaxBlockBytes;
    result.finished = true;
    return result;
}

bool CLinkMeasurement::KeepAliveDue() {
    if (!keepAlive_.Expired()) return false;
    keepAlive_.Start(kKeepAliveMs);
    return true;
}

void CLinkMeasurement::OnSent(int32_t bytes, uint32_t now) {
    // Bytes sent in the first second are dropped: the first send after warm-up restarts the count
    // and its clock. With the phase started at 10,000, a send at 11,001 begins counting.
    if (sendClock_ == 1 && now - startTime_ > kWarmUpMs) {
        sendClock_ = now;
        sentBytes_ = 0;
    }
    sentBytes_ += static_cast<uint32_t>(bytes);
}

void CLinkMeasurement::OnReceived(int32_t bytes, uint32_t now) {
    if (receiveClock_ == 1 && now - startTime_ > kWarmUpMs) {
        receiveClock_ = now;
        receivedBytes_ = 0;
    }
    receivedBytes_ += static_cast<uint32_t>(bytes);
}

int32_t CLinkMeasurement::Rate(uint32_t bytes, uint32_t clock, uint32_t now) {
    const uint64_t bits = uint64_t{bytes} * 8;
    // A phase that began counting in this very millisecond has measured
    // nothing yet; count it as one millisecond rather than divide by zero.
    const uint64_t elapsed = std::max<uint32_t>(now - clock, 1);
    // Counts above 1,000,000 bits over more than 3 s are divided by whole seconds. Others scale to
    // bit/s directly: 8000 bits over 500 ms give 16,000 bit/s. The result is capped at INT32_MAX.
    uint64_t rate = bits > 1000000 && elapsed > 3000 ? bits / (elapsed / 1000) : bits * 1000 / elapsed;
    return static_cast<int32_t>(std::min<uint64_t>(rate, INT32_MAX));
}

CLinkMeasurement::PassResult CLinkMeasurement::EndOfPass(uint32_t now) {
    if (!ThroughputRunning()) return PassResult::kIdle;
    const uint32_t sinceStart = now - startTime_;
    // A rate of -1 means not yet fixed. Both rates are fixed together at the first pass 5 s or
    // more after the phase began.
    if (receiveRate_ == -1) {
        if (sinceStart < kRatesAfterMs) return PassResult::kCounting;
        receiveRate_ = Rate(receivedBytes_, receiveClock_, now);
        sendRate_ = Rate(sentBytes_, sendClock_, now);
        return PassResult::kRatesFixed;
    }
    // Passes keep reporting kRatesFixed until more than 6 s have passed. Then the zeroed clocks
    // end the phase and keep-alives start.
    if (sinceStart <= kEndAfterMs) return PassResult::kRatesFixed;
    startTime_ = sendClock_ = receiveClock_ = 0;
    keepAlive_.Start(kKeepAliveMs);
    return PassResult::kFinished;
}

}  // namespace kestrel
