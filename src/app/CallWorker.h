// TCallWorker: the engine's call work over a connection manager and an audio hub: link poll, states and call
// procedures.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "app/CallCoding.h"
#include "app/CodecEngine.h"
#include "app/ControlMessages.h"
#include "app/DelayBuffer.h"
#include "app/EngineShared.h"
#include "app/LinkMeasurement.h"
#include "app/LossNegotiation.h"
#include "base/Trace.h"
#include "codec/FrameDecoder.h"
#include "platform/Clock.h"
#include "platform/Timeout.h"
#include "store/DestinationKind.h"
#include "store/Settings.h"

namespace kestrel {

// Runs on the engine's worker thread. LinkT is the connection manager,
// HubT the audio hub; both are used through the operations the engine
// needs of them (a type with other members works the same, which lets the
// unit tests run calls over in-memory stand-ins). Each also offers
// WaitDescriptor(): a descriptor that becomes readable when there is work
// (a datagram, device data or space), or -1.
template <class LinkT, class HubT>
class TCallWorker final : public CEngineWorker {
public:
    static constexpr int kWorkBytes = 6144;
    static constexpr uint32_t kKeepAliveMs = 1000;
    static constexpr uint32_t kStatisticsMs = 2000;
    static constexpr uint32_t kFirstAudioMs = 1000;
    static constexpr uint32_t kDecoderRestartMs = 250;
    static constexpr uint32_t kStartFlushMs = 600;
    // The link's receive buffer and the largest datagram it takes.
    static constexpr int kLinkReceiveBytes = 8192;
    static constexpr int kLinkDatagramBytes = 1500;

    explicit TCallWorker(EngineShared& shared) : s_(shared) {}
    ~TCallWorker() override { Destroy(); }

    bool Create() override { return CreateLinkManager() && CreateAudioHub(); }

    void Destroy() override {
        receiveBuffer_.reset();
        sendBuffer_.reset();
        UnwatchHub();
        hub_.reset();
        UnwatchLink();
        link_.reset();
    }

    int32_t Kind() const override { return link_ ? link_->GetConnectionType() : 0; }

    // For tests: the parts in use (null while not created).
    LinkT* Link() { return link_.get(); }
    HubT* Hub() { return hub_.get(); }
    int32_t NetType() const { return netType_; }
    int32_t NetSubType() const { return netSubType_; }
    int32_t FixedDelayMs() const { return fixedDelayMs_; }
    const CodingParams& TransmitCoding() const { return transmitCoding_; }
    const CodingParams& ReceiveCoding() const { return receiveCoding_; }
    const CLossNegotiation& LossNegotiation() const { return lossNegotiation_; }

    void ExecuteCommand(int32_t code) override {
        const int32_t state = s_.state.load();
        switch (code) {
            case CmdAttachWindow:
                s_.Post(WM_ENGINE_STATE, static_cast<uint32_t>(state), static_cast<uint32_t>(Kind()));
                break;
            case CmdApplyAudioSettings:
                if (hub_) hub_->ApplyAudioSettings();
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
                s_.fastCpu = CSettings().GetMainFastCPU();
                VersionRecord own = RunRegistryStep();
                {
                    std::lock_guard<std::mutex> lock(s_.recordMutex);
                    s_.ownVersion = own;
                }
                versionSent_ = versionReceived_ = false;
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
            case CmdSuspendLinkOn:
                if (link_) link_->CloseLink();
                linkSuspended_ = true;
                break;
            case CmdSuspendLinkOff:
                linkSuspended_ = false;
                if (CreateLinkManager()) link_->Listen();
                break;
            default:
                break;
        }
    }

    void Pass(uint32_t now) override {
        const int32_t state = s_.state.load();
        if (!link_ || (linkSuspended_ && state == StateIdle)) return;
        PollLink();
        ProcessControlMessage(now);
        switch (s_.state.load()) {
            case StateLocalPlay:
            case StateLocalPause:
                if (!hub_) break;
                hub_->DecodeAndPlay();
                UpdateReceivePeaks();
                if (LibraryProgress()) StopPlay();
                break;
            case StateMeasuring:
                MeasurementPass();
                break;
            case StateStreamingPlay:
            case StateStreamingPause:
                if (LibraryProgress()) {
                    StopPlay();
                    break;
                }
                [[fallthrough]];
            case StateStreaming:
                ReceivePath();
                TransmitPath();
                if (statistics_.Expired()) {
                    Rates();
                    statistics_.Start(kStatisticsMs);
                }
                break;
            default:
                break;
        }
        WatchLinkSocket();
    }

    // Changes the state with its priority, power and call rules.
    void SetState(int32_t state) {
        const int32_t old = s_.state.load();
        if (state == old) return;
        s_.state = state;
        s_.ApplyPolicy(state);
        const uint32_t kind = static_cast<uint32_t>(Kind());
        switch (state) {
            case StateNone:
                s_.inCall = false;
                break;
            case StateIdle:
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
                if (old == StateMeasuring || old == StateStreaming || old == StateStreamingPlay ||
                    old == StateStreamingPause) {
                    DisconnectCleanup();
                    return;
                }
                versionReceived_ = false;
                s_.inCall = true;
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

private:
    bool Incoming() const { return link_ && link_->IsIncoming(); }

    PhonebookEntry Destination() const {
        std::lock_guard<std::mutex> lock(s_.recordMutex);
        return s_.destination;
    }

    // --- parts ---

    bool CreateLinkManager() {
        UnwatchLink();
        link_.reset();
        auto link = std::make_unique<LinkT>();
        if (!link->Init(s_.programPath.c_str(), s_.fastCpu)) {
            Trace("CCodecEngine.CreateLinkManager: the connection manager cannot be initialised\n");
            s_.capabilities = 0;
            return false;
        }
        link_ = std::move(link);
        s_.capabilities = link_->GetCapabilities();
        s_.SetRemoteVersion(VersionRecord::Cleared());
        answer_.sameSettings = true;
        linkFd_ = link_->WaitDescriptor();
        if (linkFd_ >= 0) s_.waiter.Add(linkFd_);
        return true;
    }

    bool CreateAudioHub() {
        UnwatchHub();
        hub_.reset();
        auto hub = std::make_unique<HubT>();
        if constexpr (requires(HubT & h) { h.SetRecordingSink(s_.recordingSink); })
            hub->SetRecordingSink(s_.recordingSink);
        if (!hub->Init(s_.fastCpu)) {
            Trace("CCodecEngine.CreateAudioHub: the audio hub cannot be initialised\n");
            return false;
        }
        hub_ = std::move(hub);
        alertPlayed_ = false;
        s_.SetReportedReceive(CodingParams::Cleared());
        s_.SetReportedTransmit(CodingParams::Cleared());
        hubFd_ = hub_->WaitDescriptor();
        if (hubFd_ >= 0) s_.waiter.Add(hubFd_, POLLIN, true);
        return true;
    }

    void UnwatchLink() {
        if (linkFd_ >= 0) s_.waiter.Remove(linkFd_);
        linkFd_ = -1;
    }
    void UnwatchHub() {
        if (hubFd_ >= 0) s_.waiter.Remove(hubFd_);
        hubFd_ = -1;
    }
    // A datagram the link cannot take yet (its receive buffer keeps room for
    // one whole datagram) must not wake every wait.
    void WatchLinkSocket() {
        if (linkFd_ < 0 || !link_) return;
        const int32_t state = s_.state.load();
        const bool streaming =
            state == StateStreaming || state == StateStreamingPlay || state == StateStreamingPause;
        const bool room = !streaming || link_->GetReceivedBytes() < kLinkReceiveBytes - kLinkDatagramBytes;
        s_.waiter.Enable(linkFd_, room);
    }

    // --- link poll ---

    void PollLink() {
        link_->Pump();
        const int32_t state = s_.state.load();
        if (state >= StateConnected && link_->HasRemoteCodingChanged()) {
            link_->GetRemoteCoding(remoteAnnounced_);
            RemoteCodingChanged();
            if (!link_) return;
        }
        if (link_->HasRemoteInfo()) {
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
            if (now != StateNone && !s_.errorCodePending.load()) {
                // The call's own kind: the manager may have forgotten it by now.
                const int32_t code = link_->GetErrorCode(current_.Kind != 0 ? current_.Kind : Kind());
                if (code != 0) s_.SetErrorCode(code);
            }
        } else if (status == StateConnected) {
            if (now == StateLocalPlay || now == StateLocalPause) StopPlay();
            const int32_t after = s_.state.load();
            if (after == StateIdle || after == StateLocalPlay || after == StateLocalPause ||
                after == StateCalling || after == StateConnected) {
                if (Incoming()) netType_ = NT_TYPE1;
            } else {
                return;
            }
        }
        SetState(status);
    }

    // --- control messages ---

    void SendVersion() {
        const VersionRecord own = [&] {
            std::lock_guard<std::mutex> lock(s_.recordMutex);
            return s_.ownVersion;
        }();
        const auto bytes = EncodeVersion(own);
        link_->SendControl(MSG_VERSION, bytes.data(), static_cast<int>(bytes.size()));
    }

    void SendLinkModes() {
        const auto bytes = LinkModes{netType_, netSubType_, fixedDelayMs_}.Encode();
        link_->SendControl(MSG_LINK_MODES, bytes.data(), static_cast<int>(bytes.size()));
    }

    void ProcessControlMessage(uint32_t now) {
        if (!link_) return;
        const int32_t type = link_->PeekControlType();
        if (type == 0) return;
        switch (type) {
            case MSG_LINK_MODES: {
                std::array<uint8_t, LinkModes::kBytes> b{};
                if (!link_->ReadControl(b.data(), static_cast<int>(b.size()))) return;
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
                link_->DiscardControl();
                break;
        }
    }

    void ReceiveVersion() {
        std::array<uint8_t, VersionRecord::kBytes> b{};
        if (!link_->ReadControl(b.data(), static_cast<int>(b.size()))) return;
        const VersionRecord remote = VersionRecord::FromBytes(b.data());
        s_.SetRemoteVersion(remote);
        uint32_t value = 0;
        if (Incoming()) {
            SendVersion();
            versionSent_ = true;
        } else if (netType_ == NT_TYPE3 && netSubType_ == NST_FIXED_DELAY &&
                   remote.ProtocolVersion < VersionRecord::kFixedDelayProtocol) {
            value = kRemoteTooOldForFixedDelay;
        }
        if (!versionReceived_) {
            s_.Post(WM_ENGINE_REMOTE_VERSION, 0, value);
            versionReceived_ = true;
        }
    }

    // --- measurement ---

    void StartMeasurement(uint32_t now) {
        if (netSubType_ == NST_FIXED_DELAY) {
            SendVersion();
            StartStreaming();
            return;
        }
        const bool outgoing = !Incoming();
        std::optional<ProbeRecord> probe =
            measurement_.Start(outgoing, netType_, transmitCoding_.FrameBytes, now);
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

    void OnProbe(uint32_t now) {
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

    void MeasurementPass() {
        static constexpr int kBlock = CLinkMeasurement::kMaxBlockBytes;
        std::array<uint8_t, kBlock> buffer{};
        if (!measurement_.ThroughputRunning()) {
            SleepMs(10);
            link_->ReadAudio(buffer.data(), kBlock);
            if (measurement_.KeepAliveDue()) link_->SendControl(MSG_KEEPALIVE, nullptr, 0);
            return;
        }
        std::array<uint8_t, kBlock> block;
        block.fill(0xAA);
        for (int i = 0; i < 20; ++i) {
            link_->Pump();
            const int n = std::min(link_->GetSendSpace(), measurement_.BlockSize());
            if (n > 0 && link_->WriteAudio(block.data(), n)) measurement_.OnSent(n, TimeGetTime());
            SleepMs(5);
            link_->Pump();
            const int got = link_->ReadAudio(buffer.data(), kBlock);
            if (got > 0) measurement_.OnReceived(got, TimeGetTime());
            link_->Pump();
            SleepMs(5);
        }
        const auto result = measurement_.EndOfPass(TimeGetTime());
        if (result == CLinkMeasurement::PassResult::kRatesFixed ||
            result == CLinkMeasurement::PassResult::kFinished) {
            s_.receiveRate = measurement_.ReceiveRate();
            s_.sendRate = measurement_.SendRate();
        }
        if (result == CLinkMeasurement::PassResult::kFinished && !Incoming())
            s_.Post(WM_ENGINE_MEASURED, 0, static_cast<uint32_t>(Kind()));
    }

    // --- call start ---

    // The start of a call that has come up, by kind; false when it failed.
    bool StartCall() {
        const int32_t kind = Kind();
        const bool outgoing = !Incoming();
        switch (kind) {
            case DK_NETWORK:
                if (outgoing) SendLinkModes();
                if (netType_ == NT_TYPE3 || !outgoing) {
                    StartMeasurement(TimeGetTime());
                    return true;
                }
                return StartStreaming();
            case DK_ISDN:
                netType_ = NT_TYPE1;
                return StartStreaming();
            case DK_MULTICAST: {
                netType_ = NT_TYPE1;
                const bool ok = StartStreaming();
                SendVersion();
                return ok;
            }
            case DK_INTERNET:
                if (outgoing) SendLinkModes();
                return StartStreaming();
            default:
                return false;
        }
    }

    bool StartStreaming() {
        const uint32_t kind = static_cast<uint32_t>(Kind());
        hub_->SetOutputLevel(s_.outputLevel.load());
        hub_->SetLibraryLevel(s_.libraryLevel.load());
        if (Incoming()) {
            if (!hub_->PrepareDevice()) {
                TakeHubError();
                link_->HangUp();
            }
            s_.Post(WM_ENGINE_RX_STATUS, 16, kind);
            s_.Post(WM_ENGINE_TX_STATUS, transmitCoding_.Direction == DIR_RECEIVE_ONLY ? 0 : 16, kind);
            answer_ = ReadAnswerSettings(CSettings(), static_cast<int32_t>(kind));
        } else {
            link_->SetLinkModes(netType_, netSubType_, fixedDelayMs_);
            if (netType_ == NT_TYPE3) CreateSendBuffer();
            hub_->StoreEncoderCoding(transmitCoding_);
            link_->SetTransmitCoding(transmitCoding_);
            if (!hub_->StartEncoder()) {
                TakeHubError();
                return false;
            }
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
        SendLossProtection(lossNegotiation_.Start());
        statistics_.Start(kStatisticsMs);
        SetState(StateStreaming);
        return true;
    }

    // --- codings ---

    void RemoteCodingChanged() {
        CodingParams announced = remoteAnnounced_;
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
        if (Incoming()) link_->GetLinkModes(&netType_, &netSubType_, &fixedDelayMs_);
        if (transmitCoding_.Direction == DIR_RECEIVE_ONLY && receiveCoding_.Direction == DIR_TRANSMIT_ONLY)
            receiveCoding_.Direction = DIR_BIDIRECTIONAL;
        const int32_t state = s_.state.load();
        if (state != StateStreaming && state != StateStreamingPlay && state != StateStreamingPause) {
            if (!StartStreaming()) {
                link_->HangUp();
                return;
            }
        }
        if (netType_ == NT_TYPE3) CreateReceiveBuffer();
        bool restarted = false;
        if (!hub_->SetDecoderCoding(receiveCoding_, &restarted)) {
            TakeHubError();
            link_->HangUp();
            return;
        }
        if (transmitCoding_.CodingType == CT_APTX && receiveCoding_.CodingType == CT_APTX &&
            receiveCoding_.AptxOption == 0 && transmitCoding_.AptxOption != 0) {
            transmitCoding_.AptxOption = 0;
            hub_->SetEncoderCoding(transmitCoding_);
        }
        if (auto smoothing = OutputSmoothing(netType_, static_cast<int32_t>(kind)))
            hub_->SetSmoothing(smoothing->inputParam, smoothing->outputParam, smoothing->flag);
        if (restarted) decoderRestart_.Start(kDecoderRestartMs);
        if (Incoming()) AnswerCoding();
        if (receiveBuffer_) {
            hub_->SetOutputMute(false);
            hub_->SetOutputPaused(true);
        }
        s_.SetReportedReceive(receiveCoding_);
        s_.Post(WM_ENGINE_RX_CODING, 0, kind);
        s_.Post(WM_ENGINE_RX_STATUS, receiveCoding_.Direction == DIR_TRANSMIT_ONLY ? 0 : 32, kind);
    }

    void AnswerCoding() {
        auto answer = ChooseAnswerCoding(receiveCoding_, answer_, Kind(), s_.fastCpu != 0);
        if (!answer) return;
        answerTransmit_ = *answer;
        TransmitCodingChanged(answerTransmit_);
    }

    void TransmitCodingChanged(const CodingParams& target) {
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

    // --- outgoing call ---

    void OutgoingCall() {
        const int32_t state = s_.state.load();
        if (state != StateIdle && state != StateLocalPlay && state != StateLocalPause) return;
        if (state != StateIdle) StopPlay();
        if (!link_ || !hub_) return;
        const PhonebookEntry d = Destination();
        current_ = d;
        netType_ = d.NetType;
        netSubType_ = d.NetSubType;
        fixedDelayMs_ = d.FixedDelayMs;
        {
            std::lock_guard<std::mutex> lock(s_.recordMutex);
            transmitCoding_ = s_.reportedTransmit;
            s_.errorText.clear();
        }
        if (d.Kind == DK_ISDN) netType_ = NT_TYPE1;
        s_.errorCodePending = false;
        s_.errorCode = 0;
        link_->SetTransmitCoding(transmitCoding_);
        if (!link_->Connect(d)) {
            const int32_t code = link_->GetErrorCode(d.Kind);
            if (code != 0) s_.SetErrorCode(code);
            SetState(StateCallFailed);
            return;
        }
        if (!hub_->PrepareDevice()) {
            TakeHubError();
            link_->HangUp();
            SetState(StateCallFailed);
        }
    }

    // --- audio paths ---

    void ReceivePath() {
        if (receiveCoding_.CodingType == CT_NONE) {
            if (Kind() != DK_ISDN) link_->DiscardReceivedAudio();
            return;
        }
        if (receiveBuffer_) {
            BufferedReceive();
        } else {
            const int space = hub_->GetDecoderInputSpace();
            const int received = link_->GetReceivedBytes();
            const int frame = receiveCoding_.FrameBytes;
            int n = 0;
            if (received > 0) {
                if (receiveCoding_.CodingType == CT_LOSSLESS) {
                    n = space > 0
                            ? std::min({space, WholeFrameBytes(std::min(space, kWorkBytes)), kWorkBytes})
                            : 0;
                } else if (frame > 0 && frame <= kWorkBytes && space >= frame && received >= frame) {
                    n = frame;
                }
            }
            if (n > 0) {
                TakeLoss(true);
                const int got = link_->ReadAudio(work_.data(), n);
                if (got > 0) {
                    bytesReceived_ += static_cast<uint32_t>(got);
                    framesReceived_ += static_cast<uint32_t>(std::max(1, got / std::max(frame, 1)));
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
        hub_->DecodeAndPlay();
        PublishLossCounts();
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

    // --- loss ---

    // Lossless frames go to the decoder whole where the link can tell them
    // apart; otherwise as many bytes as there are.
    int WholeFrameBytes(int max) {
        if constexpr (requires { link_->GetWholeFrameBytes(max); }) {
            return link_->GetWholeFrameBytes(max);
        } else {
            return link_->GetReceivedBytes();
        }
    }

    // Frames the link lost right before the bytes read next: the decoder
    // makes them up once it has decoded what it holds now. Behind a delay
    // buffer the place of the gap is not known to the decoder, so there
    // they are only counted.
    void TakeLoss(bool conceal) {
        if constexpr (requires { link_->TakeLostFrames(); }) {
            const int lost = link_->TakeLostFrames();
            if (lost <= 0) return;
            lossCounts_.Lost += static_cast<uint32_t>(lost);
            if constexpr (requires { hub_->ConcealLoss(lost); }) {
                if (conceal) hub_->ConcealLoss(lost);
            }
        }
    }

    void SendLossProtection(const LossProtection& message) {
        const auto bytes = message.Encode();
        link_->SendControl(MSG_LOSS_PROTECTION, bytes.data(), static_cast<int>(bytes.size()));
    }

    void ReceiveLossProtection() {
        std::array<uint8_t, LossProtection::kBytes> b{};
        if (!link_->ReadControl(b.data(), static_cast<int>(b.size()))) return;
        const auto reply = lossNegotiation_.OnMessage(LossProtection::Decode(b.data()));
        if (reply.encoder) {
            if constexpr (requires { hub_->SetLossProtection(true, 0); })
                hub_->SetLossProtection(reply.encoder->redundancy, reply.encoder->expectedLossPercent);
        }
        if (reply.send) SendLossProtection(*reply.send);
    }

    void PublishLossCounts() {
        if constexpr (requires { hub_->GetLossCounts(); }) {
            const LossCounts hub = hub_->GetLossCounts();
            lossCounts_.Concealed = hub.Concealed;
            lossCounts_.Recovered = hub.Recovered;
            lossCounts_.Refused = hub.Refused;
        }
        s_.SetLossCounts(lossCounts_);
        if constexpr (requires(double d) { hub_->GetPlayout(d, d); }) {
            double delayMs = 0, ratio = 1;
            const bool adaptive = hub_->GetPlayout(delayMs, ratio);
            s_.playoutDelayTenths = adaptive ? static_cast<int32_t>(std::lround(delayMs * 10)) : -1;
            s_.playoutRatioPpm = adaptive ? static_cast<int32_t>(std::lround((ratio - 1) * 1e6)) : 0;
        }
    }

    void TransmitPath() {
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

    void Rates() {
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

    void UpdateReceivePeaks() { UpdatePeaks(false); }
    void UpdateTransmitPeaks() { UpdatePeaks(true); }
    void UpdatePeaks(bool transmit) {
        const int base = transmit ? 0 : 2;
        int32_t left = s_.peaks[base].load();
        int32_t right = s_.peaks[base + 1].load();
        if (s_.peakReset[transmit ? 1 : 0].exchange(false)) left = right = 0;
        hub_->GetPeakLevels(transmit ? 1 : 0, left, right);
        s_.peaks[base] = left;
        s_.peaks[base + 1] = right;
    }

    // --- delay buffers ---

    void CreateReceiveBuffer() {
        if (!receiveBuffer_) receiveBuffer_ = std::make_unique<CDelayBuffer>();
        delayTargetMs_ =
            DelayBufferTargetMs(Kind(), netSubType_, fixedDelayMs_, measurement_.DelayTargetMs(), false);
        const int32_t frame = receiveCoding_.FrameBytes;
        if (!receiveBuffer_->Init(DelayBufferCapacity(receiveCoding_, delayTargetMs_), frame)) {
            receiveBuffer_.reset();
            s_.receiveFill = -1;
        }
    }

    void CreateSendBuffer() {
        if (!sendBuffer_) sendBuffer_ = std::make_unique<CDelayBuffer>();
        const uint32_t target =
            DelayBufferTargetMs(Kind(), netSubType_, fixedDelayMs_, measurement_.DelayTargetMs(), true);
        const int32_t frame = transmitCoding_.FrameBytes;
        if (!sendBuffer_->Init(DelayBufferCapacity(transmitCoding_, target), frame)) {
            sendBuffer_.reset();
            s_.sendFill = -1;
        }
    }

    void BufferedReceive() {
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

    void BufferedSend() {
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

    // --- library playback ---

    // Publishes the progress; true when the file has ended.
    bool LibraryProgress() {
        if (!hub_) return false;
        int32_t position = 0, length = 0;
        const bool ended = hub_->GetPlaybackProgress(position, length);
        s_.filePosition = position;
        s_.fileLength = length;
        return ended;
    }

    void Play() {
        const int32_t state = s_.state.load();
        if (!hub_) return;
        if (state == StateLocalPause || state == StateStreamingPause) {
            Pause();
            return;
        }
        if (state != StateIdle && state != StateStreaming) return;
        hub_->SetOutputLevel(s_.outputLevel.load());
        hub_->SetLibraryLevel(s_.libraryLevel.load());
        if (hub_->StartPlayback()) {
            SetState(state == StateIdle ? StateLocalPlay : StateStreamingPlay);
        } else {
            TakeHubError();
            s_.Post(WM_ENGINE_STATE, static_cast<uint32_t>(state), static_cast<uint32_t>(Kind()));
        }
    }

    void Pause() {
        const int32_t state = s_.state.load();
        if (!hub_) return;
        if (state == StateLocalPlay || state == StateStreamingPlay) {
            hub_->PausePlayback();
            SetState(state == StateLocalPlay ? StateLocalPause : StateStreamingPause);
        } else if (state == StateLocalPause || state == StateStreamingPause) {
            hub_->ResumePlayback();
            SetState(state == StateLocalPause ? StateLocalPlay : StateStreamingPlay);
        }
    }

    void StopPlay() {
        const int32_t state = s_.state.load();
        if (!hub_) return;
        if (state == StateLocalPlay || state == StateLocalPause) {
            hub_->StopPlayback();
            SetState(StateIdle);
        } else if (state == StateStreamingPlay || state == StateStreamingPause) {
            hub_->StopPlayback();
            SetState(StateStreaming);
        }
    }

    // --- clean-up ---

    void DisconnectCleanup() {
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

    void TakeHubError() {
        std::string text;
        if (hub_ && hub_->TakeErrorText(text)) s_.SetErrorText(text);
    }

    EngineShared& s_;
    std::unique_ptr<LinkT> link_;
    std::unique_ptr<HubT> hub_;
    int linkFd_ = -1;
    int hubFd_ = -1;

    PhonebookEntry current_ = PhonebookEntry::Blank();  // the current call's connection parameters
    CodingParams receiveCoding_ = CodingParams::Cleared();
    CodingParams transmitCoding_ = CodingParams::Cleared();
    CodingParams remoteAnnounced_ = CodingParams::Cleared();
    CodingParams answerTransmit_ = CodingParams::Cleared();
    AnswerSettings answer_;
    int32_t netType_ = NT_TYPE1;
    int32_t netSubType_ = NST_RELIABLE;
    int32_t fixedDelayMs_ = 0;
    uint32_t delayTargetMs_ = 0;
    bool linkSuspended_ = false;
    bool versionSent_ = false;
    bool versionReceived_ = false;
    bool alertPlayed_ = false;
    bool notifyPlayed_ = false;
    uint32_t bytesReceived_ = 0;
    uint32_t bytesSent_ = 0;
    LossCounts lossCounts_;        // of the current call: lost from the link, the rest from the decoder
    uint32_t periodLost_ = 0;      // lossCounts_.Lost at the start of the statistics period
    uint32_t framesReceived_ = 0;  // in the statistics period
    CLossNegotiation lossNegotiation_;
    CLinkMeasurement measurement_;
    CTimeout statistics_;
    CTimeout firstAudio_;
    CTimeout decoderRestart_;
    CTimeout startFlush_;
    std::unique_ptr<CDelayBuffer> receiveBuffer_;
    std::unique_ptr<CDelayBuffer> sendBuffer_;
    std::array<uint8_t, kWorkBytes> work_{};
};

}  // namespace kestrel
