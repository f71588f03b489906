// CCallWorker, transmit path: coded audio from the encoder to the link, and the rates of a period.
#include "app/CallWorker.h"

#include <algorithm>

namespace kestrel {

void CCallWorker::TransmitPath() {
    hub_->CaptureAndEncode();
    if (sendBuffer_) {
        BufferedSend();
    } else {
        const int frame = std::min(transmitCoding_.FrameBytes, kWorkBytes);
        if (frame > 0 && link_->GetSendSpace() >= frame && hub_->GetEncodedBytes() > 0) {
            const int n = hub_->TakeEncoded(work_.data(), frame);
            if (n > 0) {
                UpdateTransmitPeaks();
                if (startFlush_.Expired()) {
                    if (transmitCoding_.Samplerate == 8000) {
                        hub_->FlushEncoderBacklog();
                        link_->ClearSendBuffer();
                    }
                    startFlush_.Stop();
                }
                if (link_->WriteAudio(work_.data(), n)) bytesSent_ += static_cast<uint32_t>(n);
            }
        }
    }
    if (link_->TakeSendEvent()) s_.sendEvent = true;
}

void CCallWorker::Rates() {
    // The loss measured in the period goes to the peer when it matters.
    if (auto message = lossNegotiation_.OnPeriod(lossCounts_.Lost - periodLost_, framesReceived_))
        SendLossProtection(*message);
    periodLost_ = lossCounts_.Lost;
    framesReceived_ = 0;
    const uint32_t elapsed = statistics_.Elapsed();
    auto rx = PeriodRate(bytesReceived_, elapsed);
    auto tx = PeriodRate(bytesSent_, elapsed);
    if (!rx || !tx) return;
    s_.receiveRate = *rx;
    s_.sendRate = *tx;
    bytesReceived_ = bytesSent_ = 0;
}

}  // namespace kestrel
