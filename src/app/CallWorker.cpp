// CCallWorker: the engine's call work over a link and an audio hub: link poll, states and call procedures.
#include "app/CallWorker.h"

#include <array>
#include <mutex>
#include <string>
#include <utility>

#include "app/CodecEngine.h"
#include "app/ControlMessages.h"
#include "base/Trace.h"
#include "platform/Clock.h"
#include "store/DestinationKind.h"
#include "store/Settings.h"

namespace kestrel {

CCallWorker::CCallWorker(EngineShared& shared, CallWorkerParts parts)
    : s_(shared), parts_(std::move(parts)) {}

// Destroy can run again here after an explicit call. Every step resets or checks for -1, so a
// second run releases nothing more.
CCallWorker::~CCallWorker() {
    Destroy();
}

bool CCallWorker::Create() {
    // The audio hub is only created when the link manager is created successfully.
    return CreateLinkManager() && CreateAudioHub();
}

void CCallWorker::Destroy() {
    // The delay buffers go first. Each part is then removed from the waiter before it is reset, so
    // the waiter never holds the descriptor of a destroyed part.
    receiveBuffer_.reset();
    sendBuffer_.reset();
    UnwatchHub();
    hub_.reset();
    UnwatchLink();
    link_.reset();
}

int32_t CCallWorker::Kind() const {
    return link_ ? link_->GetConnectionType() : 0;
}

bool CCallWorker::Incoming() const {
    return link_ && link_->IsIncoming();
}

AudioHubSettings CCallWorker::AudioSettings() const {
    return parts_.audioSettings ? parts_.audioSettings() : AudioHubSettings{};
}

void CCallWorker::ExecuteCommand(int32_t code) {
    // The state is read once, and every case compares against this value even when the command
    // itself changes the state.
    const int32_t state = s_.state.load();
    switch (code) {
        case CmdAttachWindow:
            // Attaching a window reposts the current state and kind.
            s_.Post(WM_ENGINE_STATE, static_cast<uint32_t>(state), static_cast<uint32_t>(Kind()));
            break;
        case CmdApplyAudioSettings:
            if (hub_) hub_->ApplyAudioSettings(AudioSettings());
            break;
        case CmdSetOutputLevel:
            if (hub_) hub_->SetOutputLevel(s_.outputLevel.load());
            break;
        case CmdSetLibraryLevel:
            if (hub_) hub_->SetLibraryLevel(s_.libraryLevel.load());
            break;
        case CmdRestartAudio:
            CreateAudioHub();
            break;
        case CmdReinitialise: {
            // FastCPU is re-read before the parts are rebuilt, because both Init calls take
            // s_.fastCpu. ownVersion is written under recordMutex, the lock SendVersion reads it
            // under.
            s_.fastCpu = CSettings().GetMainFastCPU();
            VersionRecord own = RunRegistryStep();
            {
                std::lock_guard<std::mutex> lock(s_.recordMutex);
                s_.ownVersion = own;
            }
            // The version exchange starts over for the new link.
            versionSent_ = versionReceived_ = false;
            // Listen is called only on a new link. A failed creation leaves link_ null.
            if (CreateLinkManager()) link_->Listen();
            CreateAudioHub();
            break;
        }
        case CmdRestartLink:
            if (CreateLinkManager()) link_->Listen();
            break;
        case CmdConnectCoding: {
            // Like the connect that follows it, only where a call can be
            // placed: a connect during a call leaves the call as it is.
            if (state != StateIdle && state != StateLocalPlay && state != StateLocalPause) break;
            const CodingParams coding = Destination().Coding;
            s_.SetReportedTransmit(coding);
            TransmitCodingChanged(coding);
            break;
        }
        case CmdConnect:
            OutgoingCall();
            break;
        case CmdListen:
            if (state == StateIdle && link_) link_->Listen();
            break;
        case CmdAcceptMeasurement:
            if (state == StateMeasuring) StartStreaming();
            break;
        case CmdRepeatMeasurement:
            // Repeating the measurement restarts it from the current time.
            if (state == StateMeasuring) StartMeasurement(TimeGetTime());
            break;
        case CmdDisconnect:
            if (link_) link_->HangUp();
            break;
        case CmdPlay:
            Play();
            break;
        case CmdPause:
            Pause();
            break;
        case CmdStopPlay:
            StopPlay();
            break;
        case CmdSetPlayFile:
            if ((state == StateIdle || state == StateStreaming) && hub_) {
                s_.filePosition = 0;
                s_.fileLength = 0;
                hub_->SetPlayFile(s_.PlayFile());
            }
            break;
        case CmdVoiceOverOn:
        case CmdVoiceOverOff:
            if (hub_) hub_->SetVoiceOver(code == CmdVoiceOverOn);
            break;
        case CmdLiveRecordOn:
        case CmdLiveRecordOff:
            if (parts_.recordingSink) parts_.recordingSink->SetRecording(code == CmdLiveRecordOn);
            break;
        case CmdSuspendLinkOn:
            // Suspending closes the link but keeps the object. While suspended, Pass skips its
            // work only in StateIdle.
            if (link_) link_->CloseLink();
            linkSuspended_ = true;
            break;
        case CmdSuspendLinkOff:
            linkSuspended_ = false;
            // Ending the suspension builds a new link instead of reopening the closed one.
            if (CreateLinkManager()) link_->Listen();
            break;
        default:
            break;
    }
}

void CCallWorker::Pass(uint32_t now) {
    // The sink's recording switch is mirrored on every pass.
    if (parts_.recordingSink) s_.liveRecording.store(parts_.recordingSink->IsRecording());
    const int32_t state = s_.state.load();
    if (!link_ || (linkSuspended_ && state == StateIdle)) return;
    PollLink();
    ProcessControlMessage(now);
    // The state is re-read, because PollLink and ProcessControlMessage may have changed it.
    switch (s_.state.load()) {
        case StateLocalPlay:
        case StateLocalPause:
            if (!hub_) break;
            hub_->DecodeAndPlay();
            UpdateReceivePeaks();
            // At the end of the file, local play returns to Idle through StopPlay.
            if (LibraryProgress()) StopPlay();
            break;
        case StateMeasuring:
            MeasurementPass(now);
            break;
        case StateStreamingPlay:
        case StateStreamingPause:
            // When the file ends during a call, StopPlay returns to StateStreaming and the paths
            // wait for the next pass. Otherwise the call keeps receiving and transmitting while
            // the file plays.
            if (LibraryProgress()) {
                StopPlay();
                break;
            }
            [[fallthrough]];
        case StateStreaming:
            ReceivePath();
            TransmitPath();
            // Every kStatisticsMs (2000 ms) the rates are computed and the period restarts.
            if (statistics_.Expired()) {
                Rates();
                statistics_.Start(kStatisticsMs);
            }
            break;
        default:
            break;
    }
    // Watching is decided last, so it reflects the link buffer after this pass's reads.
    WatchLinkSocket();
}

// Changes the state with its priority, power and call rules.
void CCallWorker::SetState(int32_t state) {
    const int32_t old = s_.state.load();
    // Setting the current state again applies no policy and posts nothing.
    if (state == old) return;
    s_.state = state;
    s_.ApplyPolicy(state);
    const uint32_t kind = static_cast<uint32_t>(Kind());
    switch (state) {
        case StateNone:
            s_.inCall = false;
            break;
        case StateIdle:
            // Idle runs the clean-up only when coming out of a call.
            if (s_.inCall.load()) DisconnectCleanup();
            break;
        case StateCallFailed:
            if (link_) link_->AcknowledgeFailure();
            break;
        case StateCalling:
        case StateMeasuring:
        case StateStreaming:
            s_.inCall = true;
            break;
        case StateConnected: {
            s_.Post(WM_ENGINE_STATE, StateConnected, kind);
            // Connected reached from measuring or streaming means the call fell back. It is
            // cleaned up rather than started again.
            if (old == StateMeasuring || old == StateStreaming || old == StateStreamingPlay ||
                old == StateStreamingPause) {
                DisconnectCleanup();
                return;
            }
            // The next remote version is posted once for this call.
            versionReceived_ = false;
            s_.inCall = true;
            // A failed start hangs up the link.
            if (!StartCall()) {
                if (link_) link_->HangUp();
            }
            // Starting the call announced its own state.
            return;
        }
        default:
            break;
    }
    s_.Post(WM_ENGINE_STATE, static_cast<uint32_t>(state), static_cast<uint32_t>(Kind()));
}

PhonebookEntry CCallWorker::Destination() const {
    // The destination is copied under the lock it shares with the other threads.
    std::lock_guard<std::mutex> lock(s_.recordMutex);
    return s_.destination;
}

bool CCallWorker::CreateLinkManager() {
    UnwatchLink();
    link_.reset();
    std::unique_ptr<CCallLink> link = parts_.makeLink ? parts_.makeLink() : nullptr;
    // A failure leaves link_ null and capabilities 0. Pass then returns at once, and the commands
    // that check link_ do nothing.
    if (!link || !link->Init(s_.programPath, s_.fastCpu)) {
        Trace("CCodecEngine.CreateLinkManager: the connection manager cannot be initialised\n");
        s_.capabilities = 0;
        return false;
    }
    link_ = std::move(link);
    s_.capabilities = link_->GetCapabilities();
    // Each new link starts with a cleared remote version and same-settings answering.
    s_.SetRemoteVersion(VersionRecord::Cleared());
    answer_.sameSettings = true;
    linkFd_ = link_->WaitDescriptor();
    // A negative descriptor is not watched.
    if (linkFd_ >= 0) s_.waiter.Add(linkFd_);
    return true;
}

bool CCallWorker::CreateAudioHub() {
    UnwatchHub();
    hub_.reset();
    std::unique_ptr<CCallAudio> hub = parts_.makeAudio ? parts_.makeAudio() : nullptr;
    if (!hub || !hub->Init(s_.fastCpu)) {
        Trace("CCodecEngine.CreateAudioHub: the audio hub cannot be initialised\n");
        return false;
    }
    hub_ = std::move(hub);
    // A new hub may play the alert again and reports no codings until a call sets them.
    alertPlayed_ = false;
    s_.SetReportedReceive(CodingParams::Cleared());
    s_.SetReportedTransmit(CodingParams::Cleared());
    hubFd_ = hub_->WaitDescriptor();
    if (hubFd_ >= 0) s_.waiter.Add(hubFd_, POLLIN, true);
    return true;
}

void CCallWorker::UnwatchLink() {
    if (linkFd_ >= 0) s_.waiter.Remove(linkFd_);
    linkFd_ = -1;
}

void CCallWorker::UnwatchHub() {
    if (hubFd_ >= 0) s_.waiter.Remove(hubFd_);
    hubFd_ = -1;
}

// A datagram the link cannot take yet (its receive buffer keeps room for
// one whole datagram) must not wake every wait.
void CCallWorker::WatchLinkSocket() {
    if (linkFd_ < 0 || !link_) return;
    const int32_t state = s_.state.load();
    const bool streaming =
        state == StateStreaming || state == StateStreamingPlay || state == StateStreamingPause;
    const bool room = !streaming || link_->GetReceivedBytes() <
                                        CCallLink::kReceiveBufferBytes - CCallLink::kMaxDatagramBytes;
    s_.waiter.Enable(linkFd_, room);
}

void CCallWorker::PollLink() {
    // Pump first, so the checks below see the link's latest data.
    link_->Pump();
    const int32_t state = s_.state.load();
    // Remote coding changes are handled only in states numbered from StateConnected upward.
    if (state >= StateConnected && link_->HasRemoteCodingChanged()) {
        link_->GetRemoteCoding(remoteAnnounced_);
        RemoteCodingChanged();
        // RemoteCodingChanged may drop the link, so link_ is checked again.
        if (!link_) return;
    }
    if (link_->HasRemoteInfo()) {
        // The info is taken into a copy of current_, and current_ is replaced only when
        // TakeRemoteInfo succeeds.
        PhonebookEntry info = current_;
        if (link_->TakeRemoteInfo(info)) {
            current_ = info;
            s_.SetRemoteInfo(info);
            s_.Post(WM_ENGINE_REMOTE_INFO, 0, 0);
        }
    }
    if (!link_->HasStatusChanged()) return;
    const int32_t status = link_->GetStatus();
    const int32_t now = s_.state.load();
    if (status == StateIdle) {
        // An error code is taken only if the state is not StateNone and no code is already
        // pending, so an earlier code is not overwritten.
        if (now != StateNone && !s_.errorCodePending.load()) {
            // The call's own kind: the manager may have forgotten it by now.
            const int32_t code = link_->GetErrorCode(current_.Kind != 0 ? current_.Kind : Kind());
            // Zero means no error.
            if (code != 0) s_.SetErrorCode(code);
        }
    } else if (status == StateConnected) {
        // A connect ends local playback first.
        if (now == StateLocalPlay || now == StateLocalPause) StopPlay();
        const int32_t after = s_.state.load();
        // A Connected status moves the state only from these states. During measuring or streaming
        // it is ignored.
        if (after == StateIdle || after == StateLocalPlay || after == StateLocalPause ||
            after == StateCalling || after == StateConnected) {
            // An answered call starts at NT_TYPE1 until the caller's link modes arrive.
            if (Incoming()) netType_ = NT_TYPE1;
        } else {
            return;
        }
    }
    SetState(status);
}

void CCallWorker::SendVersion() {
    // The version is copied under the lock and encoded after the lock is released.
    const VersionRecord own = [&] {
        std::lock_guard<std::mutex> lock(s_.recordMutex);
        return s_.ownVersion;
    }();
    const auto bytes = EncodeVersion(own);
    link_->SendControl(MSG_VERSION, bytes.data(), static_cast<int>(bytes.size()));
}

void CCallWorker::SendLinkModes() {
    const auto bytes = LinkModes{netType_, netSubType_, fixedDelayMs_}.Encode();
    link_->SendControl(MSG_LINK_MODES, bytes.data(), static_cast<int>(bytes.size()));
}

void CCallWorker::ProcessControlMessage(uint32_t now) {
    if (!link_) return;
    const int32_t type = link_->PeekControlType();
    // A type of 0 means no message is waiting. One message is handled per pass.
    if (type == 0) return;
    switch (type) {
        case MSG_LINK_MODES: {
            std::array<uint8_t, LinkModes::kBytes> b{};
            if (!link_->ReadControl(b.data(), static_cast<int>(b.size()))) return;
            // Only the answering side adopts the caller's link modes. An outgoing call reads them
            // and drops them.
            if (Incoming()) {
                const LinkModes m = LinkModes::Decode(b.data());
                netType_ = m.netType;
                netSubType_ = m.netSubType;
                fixedDelayMs_ = m.fixedDelayMs;
            }
            break;
        }
        case MSG_VERSION:
            ReceiveVersion();
            break;
        case MSG_PROBE:
            OnProbe(now);
            break;
        case MSG_LOSS_PROTECTION:
            ReceiveLossProtection();
            break;
        default:
            // Unknown messages are discarded rather than left waiting.
            link_->DiscardControl();
            break;
    }
}

void CCallWorker::ReceiveVersion() {
    std::array<uint8_t, VersionRecord::kBytes> b{};
    // A failed read changes nothing.
    if (!link_->ReadControl(b.data(), static_cast<int>(b.size()))) return;
    const VersionRecord remote = VersionRecord::FromBytes(b.data());
    s_.SetRemoteVersion(remote);
    uint32_t value = 0;
    // The answering side replies to the caller's version with its own. The caller checks whether
    // the remote can keep a fixed delay.
    if (Incoming()) {
        SendVersion();
        versionSent_ = true;
    } else if (netType_ == NT_TYPE3 && netSubType_ == NST_FIXED_DELAY &&
               remote.ProtocolVersion < VersionRecord::kFixedDelayProtocol) {
        value = kRemoteTooOldForFixedDelay;
    }
    // The version is posted once per call. The flag is reset on Connected and on reinitialising.
    if (!versionReceived_) {
        s_.Post(WM_ENGINE_REMOTE_VERSION, 0, value);
        versionReceived_ = true;
    }
}

// Publishes the progress; true when the file has ended.
bool CCallWorker::LibraryProgress() {
    if (!hub_) return false;
    int32_t position = 0, length = 0;
    // Position and length are published even when the file has ended.
    const bool ended = hub_->GetPlaybackProgress(position, length);
    s_.filePosition = position;
    s_.fileLength = length;
    return ended;
}

void CCallWorker::Play() {
    const int32_t state = s_.state.load();
    if (!hub_) return;
    // Play during a pause resumes through Pause.
    if (state == StateLocalPause || state == StateStreamingPause) {
        Pause();
        return;
    }
    // Playback starts only from Idle or Streaming, and the state chosen keeps track of which of
    // the two it came from.
    if (state != StateIdle && state != StateStreaming) return;
    // The levels are pushed before playback starts.
    hub_->SetOutputLevel(s_.outputLevel.load());
    hub_->SetLibraryLevel(s_.libraryLevel.load());
    if (hub_->StartPlayback()) {
        SetState(state == StateIdle ? StateLocalPlay : StateStreamingPlay);
    } else {
        // On failure the hub's error text is taken and the unchanged state is posted again.
        TakeHubError();
        s_.Post(WM_ENGINE_STATE, static_cast<uint32_t>(state), static_cast<uint32_t>(Kind()));
    }
}

void CCallWorker::Pause() {
    const int32_t state = s_.state.load();
    if (!hub_) return;
    // Pause toggles between playing and paused. Any other state is left as it is.
    if (state == StateLocalPlay || state == StateStreamingPlay) {
        hub_->PausePlayback();
        SetState(state == StateLocalPlay ? StateLocalPause : StateStreamingPause);
    } else if (state == StateLocalPause || state == StateStreamingPause) {
        hub_->ResumePlayback();
        SetState(state == StateLocalPause ? StateLocalPlay : StateStreamingPlay);
    }
}

void CCallWorker::StopPlay() {
    const int32_t state = s_.state.load();
    if (!hub_) return;
    // Stopping local play returns to Idle, and stopping during a call returns to Streaming, so the
    // call goes on.
    if (state == StateLocalPlay || state == StateLocalPause) {
        hub_->StopPlayback();
        SetState(StateIdle);
    } else if (state == StateStreamingPlay || state == StateStreamingPause) {
        hub_->StopPlayback();
        SetState(StateStreaming);
    }
}

void CCallWorker::TakeHubError() {
    std::string text;
    // The error text changes only when the hub has text to give.
    if (hub_ && hub_->TakeErrorText(text)) s_.SetErrorText(text);
}

}  // namespace kestrel
