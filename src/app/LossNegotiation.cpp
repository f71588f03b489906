// CLossNegotiation: announcements, reports and the encoder setting they lead to.
#include "app/LossNegotiation.h"

#include <algorithm>
#include <cstdlib>

namespace kestrel {

LossProtection CLossNegotiation::Ours() {
    reported_ = measured_;
    LossProtection m;
    m.capabilities = LossProtection::kLpDecodesRedundancy;
    m.lossPercent = measured_;
    return m;
}

LossProtection CLossNegotiation::Start() {
    *this = CLossNegotiation();
    return Ours();
}

CLossNegotiation::Reply CLossNegotiation::OnMessage(const LossProtection& peer) {
    Reply reply;
    // The first word from the peer is answered: it may have started
    // streaming after ours went out.
    if (!peerKnown_) reply.send = Ours();
    peerKnown_ = true;
    EncoderSetting setting;
    setting.redundancy = (peer.capabilities & LossProtection::kLpDecodesRedundancy) != 0;
    setting.expectedLossPercent = setting.redundancy ? std::clamp(peer.lossPercent, 0, 100) : 0;
    if (!(setting == encoder_)) {
        encoder_ = setting;
        reply.encoder = setting;
    }
    return reply;
}

std::optional<LossProtection> CLossNegotiation::OnPeriod(uint32_t lostFrames, uint32_t receivedFrames) {
    const uint64_t total = uint64_t{lostFrames} + receivedFrames;
    if (total > 0) {
        const int now = static_cast<int>((uint64_t{lostFrames} * 100 + total / 2) / total);
        // Up at once, down slowly: a burst is likely to come back.
        measured_ = now >= measured_ ? now : (measured_ * 3 + now) / 4;
    }
    if (!peerKnown_) {
        if (repeats_ >= kMaxRepeats) return std::nullopt;
        ++repeats_;
        return Ours();
    }
    if (std::abs(measured_ - reported_) >= kReportStepPercent) return Ours();
    return std::nullopt;
}

}  // namespace kestrel
