// CCallWorker, delay buffers: the receive and send buffers of a call of the third buffering type.
#include "app/CallWorker.h"

#include <algorithm>
#include <memory>

namespace kestrel {

void CCallWorker::CreateReceiveBuffer() {
    if (!receiveBuffer_) receiveBuffer_ = std::make_unique<CDelayBuffer>();
    delayTargetMs_ =
        DelayBufferTargetMs(Kind(), netSubType_, fixedDelayMs_, measurement_.DelayTargetMs(), false);
    const int32_t frame = receiveCoding_.FrameBytes;
    if (!receiveBuffer_->Init(DelayBufferCapacity(receiveCoding_, delayTargetMs_), frame)) {
        receiveBuffer_.reset();
        s_.receiveFill = -1;
    }
}

void CCallWorker::CreateSendBuffer() {
    if (!sendBuffer_) sendBuffer_ = std::make_unique<CDelayBuffer>();
    const uint32_t target =
        DelayBufferTargetMs(Kind(), netSubType_, fixedDelayMs_, measurement_.DelayTargetMs(), true);
    const int32_t frame = transmitCoding_.FrameBytes;
    if (!sendBuffer_->Init(DelayBufferCapacity(transmitCoding_, target), frame)) {
        sendBuffer_.reset();
        s_.sendFill = -1;
    }
}

void CCallWorker::BufferedReceive() {
    const int32_t frame = std::min(receiveCoding_.FrameBytes, kWorkBytes);
    if (frame > 0 && link_->GetReceivedBytes() >= frame && receiveBuffer_->FreeSpace() >= frame) {
        TakeLoss(false);
        const int got = link_->ReadAudio(work_.data(), frame);
        if (got > 0) {
            bytesReceived_ += static_cast<uint32_t>(got);
            receiveBuffer_->Write(work_.data(), got);
        }
    }
    const int32_t fill = receiveBuffer_->FillPercent();
    s_.receiveFill = fill;
    if (fill >= 90) {
        hub_->SetSmoothing(10, 20, -1);
        hub_->SetOutputPaused(false);
    } else {
        hub_->SetSmoothing(10, 20, fill < 70 ? 1 : 0);
    }
    // A lossless frame is mostly shorter than FrameBytes, so the decoder
    // may hold part of one and never have a whole FrameBytes free: it
    // takes what fits, as without the buffer.
    const int space = hub_->GetDecoderInputSpace();
    const int want = receiveCoding_.CodingType == CT_LOSSLESS ? std::min(space, frame)
                     : space >= frame                         ? frame
                                                              : 0;
    if (frame > 0 && want > 0) {
        const int got = receiveBuffer_->Read(work_.data(), want);
        if (got > 0) {
            hub_->AppendDecoderInput(work_.data(), got);
        } else if (fill < 5 && netSubType_ == NST_FIXED_DELAY) {
            hub_->SetOutputPaused(true);
        }
    }
    UpdateReceivePeaks();
}

void CCallWorker::BufferedSend() {
    const int32_t frame = std::min(transmitCoding_.FrameBytes, kWorkBytes);
    // Whatever the encoder holds, as without the buffer: a lossless frame
    // is mostly shorter than FrameBytes and the hub holds one at a time,
    // so waiting for FrameBytes would never send.
    if (frame > 0 && hub_->GetEncodedBytes() > 0 && sendBuffer_->FreeSpace() >= frame) {
        const int n = hub_->TakeEncoded(work_.data(), frame);
        if (n > 0) {
            UpdateTransmitPeaks();
            sendBuffer_->Write(work_.data(), n);
        }
    }
    s_.sendFill = sendBuffer_->FillPercent();
    if (frame > 0 && link_->GetSendSpace() >= frame) {
        const int n = sendBuffer_->Read(work_.data(), frame);
        if (n > 0 && link_->WriteAudio(work_.data(), n)) bytesSent_ += static_cast<uint32_t>(n);
    }
}

}  // namespace kestrel
