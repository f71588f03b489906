// CCallWorker, call start: the outgoing call, the start of a call by kind, streaming and the codings.
#include "app/CallWorker.h"

#include <mutex>

#include "app/ControlMessages.h"
#include "platform/Clock.h"
#include "store/DestinationKind.h"
#include "store/Settings.h"

namespace kestrel {

// Only idle or local play may start a call, and local play is stopped first; any other state
// ignores the request.
void CCallWorker::OutgoingCall() {
    const int32_t state = s_.state.load();
    if (state != StateIdle && state != StateLocalPlay && state != StateLocalPause) return;
    if (state != StateIdle) StopPlay();
    if (!link_ || !hub_) return;
    // The call runs on a copy of the destination, whose link modes hold until the link or the peer
    // changes them.
    const PhonebookEntry d = Destination();
    current_ = d;
    netType_ = d.NetType;
    netSubType_ = d.NetSubType;
    fixedDelayMs_ = d.FixedDelayMs;
    {
        // The reported transmit coding and the error text are shared with other threads, so both
        // are handled under recordMutex; the coding last reported becomes the one sent.
        std::lock_guard<std::mutex> lock(s_.recordMutex);
        transmitCoding_ = s_.reportedTransmit;
        s_.errorText.clear();
    }
    // ISDN always uses NT_TYPE1, whatever the entry says.
    if (d.Kind == DK_ISDN) netType_ = NT_TYPE1;
    s_.errorCodePending = false;
    s_.errorCode = 0;
    link_->SetTransmitCoding(transmitCoding_);
    // A failed connect leaves the call failed; the link's error code for this kind is published
    // only when it is not 0.
    if (!link_->Connect(d)) {
        const int32_t code = link_->GetErrorCode(d.Kind);
        if (code != 0) s_.SetErrorCode(code);
        SetState(StateCallFailed);
        return;
    }
    // The audio device is prepared only after the link connects; if that fails, the link is hung
    // up again.
    if (!hub_->PrepareDevice(AudioSettings())) {
        TakeHubError();
        link_->HangUp();
        SetState(StateCallFailed);
    }
}

// The start of a call that has come up, by kind; false when it failed.
bool CCallWorker::StartCall() {
    const int32_t kind = Kind();
    const bool outgoing = !Incoming();
    switch (kind) {
        case DK_NETWORK:
            if (outgoing) SendLinkModes();
            // Network calls measure the link first when incoming or on NT_TYPE3, and other
            // outgoing calls stream at once. Here true means the measurement started, not
            // streaming.
            if (netType_ == NT_TYPE3 || !outgoing) {
                StartMeasurement(TimeGetTime());
                return true;
            }
            return StartStreaming();
        case DK_ISDN:
            netType_ = NT_TYPE1;
            return StartStreaming();
        // The version is sent whatever StartStreaming returned, and that result is still what is
        // returned.
        case DK_MULTICAST: {
            netType_ = NT_TYPE1;
            const bool ok = StartStreaming();
            SendVersion();
            return ok;
        }
        case DK_INTERNET:
            if (outgoing) SendLinkModes();
            return StartStreaming();
        // A kind not listed here cannot start a call.
        default:
            return false;
    }
}

// Puts the call into StateStreaming. An incoming call prepares the device and reads the answer
// settings for its kind; an outgoing one sets the link modes and starts the encoder. Both then
// reset rates, peaks, counters and loss negotiation.
bool CCallWorker::StartStreaming() {
    const uint32_t kind = static_cast<uint32_t>(Kind());
    hub_->SetOutputLevel(s_.outputLevel.load());
    hub_->SetLibraryLevel(s_.libraryLevel.load());
    if (Incoming()) {
        if (!hub_->PrepareDevice(AudioSettings())) {
            TakeHubError();
            link_->HangUp();
        }
        s_.Post(WM_ENGINE_RX_STATUS, 16, kind);
        s_.Post(WM_ENGINE_TX_STATUS, transmitCoding_.Direction == DIR_RECEIVE_ONLY ? 0 : 16, kind);
        answer_ = ReadAnswerSettings(CSettings(), static_cast<int32_t>(kind));
    } else {
        link_->SetLinkModes(netType_, netSubType_, fixedDelayMs_);
        // NT_TYPE3 sends through a delay buffer, which is made before the encoder starts.
        if (netType_ == NT_TYPE3) CreateSendBuffer();
        hub_->StoreEncoderCoding(transmitCoding_);
        link_->SetTransmitCoding(transmitCoding_);
        // A failed encoder start is the only way this returns false; hanging up is left to the
        // caller.
        if (!hub_->StartEncoder()) {
            TakeHubError();
            return false;
        }
        // The start-flush timer lets TransmitPath drop the encoder backlog once; it does so only
        // for 8 kHz audio.
        startFlush_.Start(kStartFlushMs);
        s_.Post(WM_ENGINE_TX_CODING, 0, 0);
        s_.Post(WM_ENGINE_TX_STATUS, 32, kind);
        if (receiveCoding_.Direction != DIR_TRANSMIT_ONLY) s_.Post(WM_ENGINE_RX_STATUS, 16, kind);
    }
    s_.receiveRate = -1;
    s_.sendRate = -1;
    notifyPlayed_ = false;
    for (auto& p : s_.peaks) p = 0;
    bytesReceived_ = bytesSent_ = 0;
    lossCounts_ = {};
    s_.SetLossCounts(lossCounts_);
    periodLost_ = framesReceived_ = 0;
    // Loss-protection negotiation restarts with each call, and its first message goes to the peer
    // now.
    SendLossProtection(lossNegotiation_.Start());
    statistics_.Start(kStatisticsMs);
    SetState(StateStreaming);
    return true;
}

// Acts on the coding the peer announced. An announcement that cannot be completed is dropped, and
// an unchanged format and direction does nothing. CT_NONE stops the decoder; anything else starts
// streaming if needed and sets the decoder.
void CCallWorker::RemoteCodingChanged() {
    CodingParams announced = remoteAnnounced_;
    // Completion works on a copy, so remoteAnnounced_ keeps only an announcement that could be
    // completed.
    if (!announced.Complete(s_.fastCpu != 0, false)) {
        remoteAnnounced_.Clear();
        return;
    }
    remoteAnnounced_ = announced;
    const uint32_t kind = static_cast<uint32_t>(Kind());
    if (announced.SameFormat(receiveCoding_) && announced.Direction == receiveCoding_.Direction) return;
    receiveCoding_ = announced;
    if (receiveCoding_.CodingType == CT_NONE) {
        s_.SetReportedReceive(receiveCoding_);
        hub_->StopDecoder();
        s_.peaks[2] = 0;
        s_.peaks[3] = 0;
        s_.Post(WM_ENGINE_RX_CODING, 0, kind);
        s_.Post(WM_ENGINE_RX_STATUS, receiveCoding_.Direction == DIR_TRANSMIT_ONLY ? 0 : 16, kind);
        return;
    }
    // An incoming call takes its link modes from what the link learned from the peer.
    if (Incoming()) link_->GetLinkModes(&netType_, &netSubType_, &fixedDelayMs_);
    // When this side only receives and the peer only transmits, the receive coding is marked
    // bidirectional.
    if (transmitCoding_.Direction == DIR_RECEIVE_ONLY && receiveCoding_.Direction == DIR_TRANSMIT_ONLY)
        receiveCoding_.Direction = DIR_BIDIRECTIONAL;
    const int32_t state = s_.state.load();
    // The first usable announcement starts streaming if the call is not streaming yet; if that
    // start fails, the call is hung up.
    if (state != StateStreaming && state != StateStreamingPlay && state != StateStreamingPause) {
        if (!StartStreaming()) {
            link_->HangUp();
            return;
        }
    }
    // NT_TYPE3 receives through a delay buffer, made once the receive coding is known.
    if (netType_ == NT_TYPE3) CreateReceiveBuffer();
    bool restarted = false;
    // restarted tells whether the decoder restarted. Only then is the restart timer armed, and
    // ReceivePath ends it at the first audio.
    if (!hub_->SetDecoderCoding(receiveCoding_, &restarted)) {
        TakeHubError();
        link_->HangUp();
        return;
    }
    // When both sides use aptX and the peer sends with option 0, this side's transmit drops its
    // option to 0 as well.
    if (transmitCoding_.CodingType == CT_APTX && receiveCoding_.CodingType == CT_APTX &&
        receiveCoding_.AptxOption == 0 && transmitCoding_.AptxOption != 0) {
        transmitCoding_.AptxOption = 0;
        hub_->SetEncoderCoding(transmitCoding_);
    }
    if (auto smoothing = OutputSmoothing(netType_, static_cast<int32_t>(kind)))
        hub_->SetSmoothing(smoothing->inputParam, smoothing->outputParam, smoothing->flag);
    if (restarted) decoderRestart_.Start(kDecoderRestartMs);
    // Only an incoming call chooses its own transmit coding to answer with.
    if (Incoming()) AnswerCoding();
    // With a delay buffer, the output is unmuted but left paused.
    if (receiveBuffer_) {
        hub_->SetOutputMute(false);
        hub_->SetOutputPaused(true);
    }
    s_.SetReportedReceive(receiveCoding_);
    s_.Post(WM_ENGINE_RX_CODING, 0, kind);
    s_.Post(WM_ENGINE_RX_STATUS, receiveCoding_.Direction == DIR_TRANSMIT_ONLY ? 0 : 32, kind);
}

void CCallWorker::AnswerCoding() {
    auto answer = ChooseAnswerCoding(receiveCoding_, answer_, Kind(), s_.fastCpu != 0);
    // When no answer coding is chosen, transmission stays as it is.
    if (!answer) return;
    answerTransmit_ = *answer;
    TransmitCodingChanged(answerTransmit_);
}

// Outside a call the target is only stored. In a call the encoder is reconfigured first, and a
// failure hangs up. Starting from CT_NONE sets up the delay buffer (NT_TYPE3) and the start flush
// as at a call's start.
void CCallWorker::TransmitCodingChanged(const CodingParams& target) {
    if (target.SameFormat(transmitCoding_) && target.Direction == transmitCoding_.Direction) return;
    if (!s_.inCall.load()) {
        transmitCoding_ = target;
        return;
    }
    if (!hub_ || !hub_->SetEncoderCoding(target)) {
        TakeHubError();
        if (link_) link_->HangUp();
        return;
    }
    link_->SetTransmitCoding(target);
    const CodingParams old = transmitCoding_;
    transmitCoding_ = target;
    s_.SetReportedTransmit(target);
    if (old.CodingType == CT_NONE) {
        if (netType_ == NT_TYPE3) CreateSendBuffer();
        startFlush_.Start(kStartFlushMs);
    }
    const uint32_t kind = static_cast<uint32_t>(Kind());
    s_.Post(WM_ENGINE_TX_CODING, 0, kind);
    s_.Post(WM_ENGINE_TX_STATUS, 32, kind);
}

}  // namespace kestrel
