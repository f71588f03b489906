// CCallWorker, receive path: audio from the link to the decoder, losses, loss protection and peaks.
#include "app/CallWorker.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/ControlMessages.h"
#include "store/DestinationKind.h"

namespace kestrel {

// Runs once per worker pass: it makes at most one read from the link into the decoder, then
// decodes and plays, publishes loss counts and ends the first-audio mute when its time is up.
void CCallWorker::ReceivePath() {
    // With no receive coding, audio arriving on the link is thrown away, except on an ISDN link,
    // and nothing is decoded.
    if (receiveCoding_.CodingType == CT_NONE) {
        if (Kind() != DK_ISDN) link_->DiscardReceivedAudio();
        return;
    }
    // When a delay buffer exists it takes over the read; the direct read below is used only
    // without one.
    if (receiveBuffer_) {
        BufferedReceive();
    } else {
        const int space = hub_->GetDecoderInputSpace();
        const int received = link_->GetReceivedBytes();
        const int frame = receiveCoding_.FrameBytes;
        int n = 0;
        if (received > 0) {
            // Lossless audio reads as many whole frames as fit the decoder's space and the work
            // buffer. For example, with space 3000 and a larger work buffer, the link is asked for
            // whole-frame bytes within 3000, and the smallest of the three values is read.
            if (receiveCoding_.CodingType == CT_LOSSLESS) {
                n = space > 0 ? std::min({space, link_->GetWholeFrameBytes(std::min(space, kWorkBytes)),
                                          kWorkBytes})
                              : 0;
            } else if (frame > 0 && frame <= kWorkBytes && space >= frame && received >= frame) {
                n = frame;
            }
        }
        if (n > 0) {
            // Lost frames go to the decoder before the new bytes are appended, so the made-up
            // audio fills the gap where it was.
            TakeLoss(true);
            const int got = link_->ReadAudio(work_.data(), n);
            if (got > 0) {
                bytesReceived_ += static_cast<uint32_t>(got);
                // Counts frames for the loss period in Rates. For example, 960 bytes with 320-byte
                // frames count 3; a short read still counts as one, and a frame size of 0 divides
                // by 1.
                framesReceived_ += static_cast<uint32_t>(std::max(1, got / std::max(frame, 1)));
                // The first audio after a decoder restart ends that wait. An outgoing call sends
                // its version now if it has not yet, and the unmute is scheduled kFirstAudioMs
                // later.
                if (decoderRestart_.Expired()) {
                    if (!Incoming() && !versionSent_) {
                        SendVersion();
                        versionSent_ = true;
                    }
                    decoderRestart_.Stop();
                    firstAudio_.Start(kFirstAudioMs);
                }
                hub_->AppendDecoderInput(work_.data(), got);
                UpdateReceivePeaks();
            }
        }
    }
    if (link_->TakeReceiveEvent()) s_.receiveEvent = true;
    // Decoding runs on every pass, even when nothing was read, so audio the hub already holds
    // keeps playing.
    hub_->DecodeAndPlay();
    PublishLossCounts();
    // The timer is stopped, so the unmute happens once. The notify sound plays at most once per
    // call, and only on incoming calls; ISDN calls never send their version from here.
    if (firstAudio_.Expired()) {
        hub_->SetOutputMute(false);
        firstAudio_.Stop();
        if (answer_.notifyAcceptCalls && !notifyPlayed_ && Incoming()) {
            hub_->PlayNotifySound();
            notifyPlayed_ = true;
        }
        if (!versionSent_ && Kind() != DK_ISDN) {
            SendVersion();
            versionSent_ = true;
        }
    }
}

// Frames the link lost right before the bytes read next: the decoder
// makes them up once it has decoded what it holds now. Behind a delay
// buffer the place of the gap is not known to the decoder, so there
// they are only counted.
void CCallWorker::TakeLoss(bool conceal) {
    const int lost = link_->TakeLostFrames();
    if (lost <= 0) return;
    // Lost accumulates over the whole call; Rates takes its increase per period.
    lossCounts_.Lost += static_cast<uint32_t>(lost);
    if (conceal) hub_->ConcealLoss(lost);
}

void CCallWorker::SendLossProtection(const LossProtection& message) {
    const auto bytes = message.Encode();
    link_->SendControl(MSG_LOSS_PROTECTION, bytes.data(), static_cast<int>(bytes.size()));
}

// The negotiation may reconfigure the encoder's redundancy, may answer the peer, or both; a failed
// read changes nothing.
void CCallWorker::ReceiveLossProtection() {
    std::array<uint8_t, LossProtection::kBytes> b{};
    if (!link_->ReadControl(b.data(), static_cast<int>(b.size()))) return;
    const auto reply = lossNegotiation_.OnMessage(LossProtection::Decode(b.data()));
    if (reply.encoder) hub_->SetLossProtection(reply.encoder->redundancy, reply.encoder->expectedLossPercent);
    if (reply.send) SendLossProtection(*reply.send);
}

// The hub's concealed, recovered and refused counts join the worker's own Lost count, so all four
// are published together.
void CCallWorker::PublishLossCounts() {
    const LossCounts hub = hub_->GetLossCounts();
    lossCounts_.Concealed = hub.Concealed;
    lossCounts_.Recovered = hub.Recovered;
    lossCounts_.Refused = hub.Refused;
    s_.SetLossCounts(lossCounts_);
    double delayMs = 0;
    double ratio = 1;
    const bool adaptive = hub_->GetPlayout(delayMs, ratio);
    // The delay is rounded to tenths of a ms, so 12.34 ms gives 123. A ratio of 1.000025 gives 25
    // ppm. Without adaptive playout the delay reads -1 and the ratio 0.
    s_.playoutDelayTenths = adaptive ? static_cast<int32_t>(std::lround(delayMs * 10)) : -1;
    s_.playoutRatioPpm = adaptive ? static_cast<int32_t>(std::lround((ratio - 1) * 1e6)) : 0;
}

// Peak slots 0 and 1 hold the transmit pair and 2 and 3 the receive pair. peakReset index 1
// belongs to transmit and 0 to receive, matching the engine's GetPeakLevels.
void CCallWorker::UpdatePeaks(bool transmit) {
    const int base = transmit ? 0 : 2;
    int32_t left = s_.peaks[base].load();
    int32_t right = s_.peaks[base + 1].load();
    // A reset armed by a reader restarts the pair from zero; the exchange clears it, so it acts
    // once per read.
    if (s_.peakReset[transmit ? 1 : 0].exchange(false)) left = right = 0;
    hub_->GetPeakLevels(transmit ? 1 : 0, left, right);
    s_.peaks[base] = left;
    s_.peaks[base + 1] = right;
}

}  // namespace kestrel
