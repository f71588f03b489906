// CCallWorker, measurement: the probe exchange and the throughput phase before audio starts.
#include "app/CallWorker.h"

#include <algorithm>
#include <array>
#include <optional>

#include "app/ControlMessages.h"

namespace kestrel {

void CCallWorker::StartMeasurement(uint32_t now) {
    if (netSubType_ == NST_FIXED_DELAY) {
        SendVersion();
        StartStreaming();
        return;
    }
    const bool outgoing = !Incoming();
    std::optional<ProbeRecord> probe =
        measurement_.Start(outgoing, netType_, transmitCoding_.FrameBytes, now);
    nextTestBlock_ = now;
    if (outgoing && probe) {
        SendVersion();
        versionSent_ = true;
        const auto bytes = probe->Encode();
        link_->SendControl(MSG_PROBE, bytes.data(), static_cast<int>(bytes.size()));
    }
    s_.receiveRate = -1;
    s_.sendRate = -1;
    bytesReceived_ = bytesSent_ = 0;
    SetState(StateMeasuring);
}

void CCallWorker::OnProbe(uint32_t now) {
    std::array<uint8_t, ProbeRecord::kBytes> b{};
    if (!link_->ReadControl(b.data(), static_cast<int>(b.size()))) return;
    auto r = measurement_.OnProbe(ProbeRecord::Decode(b.data()), !Incoming(), netSubType_, now);
    netType_ = r.netType;
    if (r.reply) {
        const auto bytes = r.probe.Encode();
        link_->SendControl(MSG_PROBE, bytes.data(), static_cast<int>(bytes.size()));
    }
    if (r.finished) {
        s_.receiveRate = -1;
        s_.sendRate = -1;
    }
}

// Outside the throughput phase what arrives is dropped and the keep-alive
// sent when due. In it, a test block goes out every kMeasurementBlockMs as
// far as the link's send space allows, and what arrives is counted on every
// pass; the worker's short waits between passes pace it, at the pass's time.
void CCallWorker::MeasurementPass(uint32_t now) {
    static constexpr int kBlock = CLinkMeasurement::kMaxBlockBytes;
    std::array<uint8_t, kBlock> buffer;
    if (!measurement_.ThroughputRunning()) {
        link_->ReadAudio(buffer.data(), kBlock);
        if (measurement_.KeepAliveDue()) link_->SendControl(MSG_KEEPALIVE, nullptr, 0);
        return;
    }
    if (static_cast<int32_t>(now - nextTestBlock_) >= 0) {
        buffer.fill(0xAA);
        const int n = std::min(link_->GetSendSpace(), measurement_.BlockSize());
        if (n > 0 && link_->WriteAudio(buffer.data(), n)) measurement_.OnSent(n, now);
        nextTestBlock_ = now + kMeasurementBlockMs;
    }
    const int got = link_->ReadAudio(buffer.data(), kBlock);
    if (got > 0) measurement_.OnReceived(got, now);
    const auto result = measurement_.EndOfPass(now);
    if (result == CLinkMeasurement::PassResult::kRatesFixed ||
        result == CLinkMeasurement::PassResult::kFinished) {
        s_.receiveRate = measurement_.ReceiveRate();
        s_.sendRate = measurement_.SendRate();
    }
    if (result == CLinkMeasurement::PassResult::kFinished && !Incoming())
        s_.Post(WM_ENGINE_MEASURED, 0, static_cast<uint32_t>(Kind()));
}

}  // namespace kestrel
