// CCallWorker, clean-up: what a call leaves behind is reset and the link and the audio hub made afresh.
#include "app/CallWorker.h"

namespace kestrel {

void CCallWorker::DisconnectCleanup() {
    if (hub_) {
        hub_->StopEncoder();
        hub_->StopDecoder();
    }
    receiveBuffer_.reset();
    sendBuffer_.reset();
    s_.receiveFill = -1;
    s_.sendFill = -1;
    alertPlayed_ = versionSent_ = versionReceived_ = false;
    CreateAudioHub();
    if (CreateLinkManager()) link_->Listen();
    s_.receiveRate = -1;
    s_.sendRate = -1;
    bytesReceived_ = bytesSent_ = 0;
    statistics_.Stop();
    firstAudio_.Stop();
    decoderRestart_.Stop();
    startFlush_.Stop();
    s_.peaks[0] = 0;
    s_.peaks[1] = 0;
    netType_ = NT_TYPE1;
    s_.inCall = false;
    transmitCoding_.Clear();
    receiveCoding_.Clear();
    remoteAnnounced_.Clear();
    answerTransmit_.Clear();
    s_.Post(WM_ENGINE_TX_CODING, 0, 0);
    s_.Post(WM_ENGINE_RX_CODING, 0, 0);
}

}  // namespace kestrel
