// In-memory stand-ins for the connection manager and the audio hub, so that two engines can hold a call on a
// hand-stepped clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/CallWorker.h"
#include "audio/CallAudio.h"
#include "codec/CodingParams.h"
#include "net/CallLink.h"
#include "platform/Clock.h"
#include "platform/Timeout.h"
#include "store/DestinationKind.h"
#include "store/PhonebookEntry.h"

namespace kestrel::test {

// The wire between fake links: links listening on a port, by port number.
struct FakeNetwork {
    // A function-local static map shared by every FakeLink in the process, across tests. Links
    // leave it through Unlisten and their destructor.
    static std::map<int, class FakeLink*>& Listeners() {
        static std::map<int, FakeLink*> listeners;
        return listeners;
    }
    // The port the next Listen() takes; every Listen takes a new one.
    static int& NextListenPort() {
        // Post-incremented by Listen from 5000 upward, so within a process no two Listen calls get
        // the same port.
        static int port = 5000;
        return port;
    }
    // Makes Connect fail with this code (0: connect normally).
    static int& RefuseConnect() {
        // It stays in force for every later Connect until set back to 0.
        static int code = 0;
        return code;
    }
};

// The connection manager's behaviour that the engine relies on: 16 after
// Init; calling (32) and one second later connected (48); the answering side
// connected by the first audio; the parameters of each side handed to the
// other while connected; audio and control messages delivered on Pump; hang-up
// message; 6 s receive time-out with 10054 (audio had arrived) or 10060.
class FakeLink final : public CCallLink {
public:
    // Clearing the peer's pointer keeps a surviving peer from reaching this link after it is gone.
    ~FakeLink() override {
        Unlisten();
        if (peer_) peer_->peer_ = nullptr;
    }

    // Both arguments are ignored; the link simply becomes 16.
    bool Init(std::string_view, int) override {
        SetStatus(16);
        return true;
    }
    int WaitDescriptor() const override { return -1; }
    int GetCapabilities() const override { return DK_INTERNET; }
    // Any earlier registration is dropped first, so a link is listed under one port at most.
    bool Listen() override {
        Unlisten();
        port_ = FakeNetwork::NextListenPort()++;
        FakeNetwork::Listeners()[port_] = this;
        return true;
    }
    // Only an idle (16) link connects. A refusal sets the error code and 17 and returns false. The
    // peer is whichever other link listens on the entry's InetPort. With none, the link still goes
    // calling: a second later it is connected, and 6 s after that its receive time-out closes it
    // with 10060, since no audio came.
    bool Connect(const PhonebookEntry& d) override {
        if (status_ != 16) return false;
        if (FakeNetwork::RefuseConnect() != 0) {
            errorCode_ = FakeNetwork::RefuseConnect();
            SetStatus(17);
            return false;
        }
        auto it = FakeNetwork::Listeners().find(d.InetPort);
        if (it != FakeNetwork::Listeners().end() && it->second != this) {
            peer_ = it->second;
            peer_->peer_ = this;
        }
        incoming_ = false;
        callDelay_.Start(1000);
        SetStatus(32);
        return true;
    }
    // Only a calling or connected link hangs up; Close sends control 50 only from connected.
    void HangUp() override {
        if (status_ == 32 || status_ == 48) Close(true);
    }
    void CloseLink() override { Close(true); }
    // 17 goes back to 16, so Connect is accepted again.
    void AcknowledgeFailure() override {
        if (status_ == 17) SetStatus(16);
    }

    // Calling turns into connected once the one-second delay is over. Everything after that works
    // only while connected: resending parameters, delivering audio, and the receive time-out.
    void Pump() override {
        if (status_ == 32 && callDelay_.Expired()) {
            callDelay_.Stop();
            EnterConnected();
        }
        if (status_ != 48) return;
        // When the two-second resend timer runs out, the parameters are marked unsent, so the
        // block below sends them again.
        if (paramResend_.Expired()) {
            paramResend_.Stop();
            paramsSent_ = false;
        }
        if (!paramsSent_ && peer_) {
            // Repeated every two seconds until the peer's parameters are known.
            paramsSent_ = true;
            // The resend timer starts only while the peer's coding is still unknown, so sending
            // stops repeating once parameters have come back.
            if (peerParams_.CodingType == CT_NONE) paramResend_.Start(2000);
            peer_->ReceiveParams(own_, netType_, subType_, fixed_);
        }
        // The whole send buffer reaches the peer in one Deliver on each Pump.
        if (!send_.empty() && peer_) {
            peer_->Deliver(send_);
            send_.clear();
            sendTimeout_.Start(6000);
        }
        // 10054 if any audio ever arrived on this link, otherwise 10060.
        if (receiveTimeout_.Expired()) {
            errorCode_ = audioReceived_ ? 10054 : 10060;
            Close(false);
        }
    }

    // Reading the status clears the changed flag; HasStatusChanged leaves it.
    int32_t GetStatus() override {
        changed_ = false;
        return status_;
    }
    bool HasStatusChanged() const override { return changed_; }
    bool IsIncoming() const override { return incoming_; }
    int32_t GetConnectionType() const override { return (status_ == 32 || status_ == 48) ? DK_INTERNET : 0; }
    bool HasRemoteInfo() const override { return remoteInfoFresh_; }
    // Given once per connection, as EnterConnected sets the flag: loopback address, the peer's
    // port, or 0 without a peer.
    bool TakeRemoteInfo(PhonebookEntry& info) override {
        if (!remoteInfoFresh_) return false;
        PhonebookEntry::SetText(info.InetAddress, "127.0.0.1");
        info.InetPort = peer_ ? peer_->port_ : 0;
        info.Kind = DK_INTERNET;
        remoteInfoFresh_ = false;
        return true;
    }
    // Reads and clears the code; the argument is ignored.
    int32_t GetErrorCode(int32_t) override {
        int32_t code = errorCode_;
        errorCode_ = 0;
        return code;
    }
    // A new own coding is sent to the peer on the next Pump.
    void SetTransmitCoding(const CodingParams& c) override {
        own_ = c;
        paramsSent_ = false;
    }
    void SetLinkModes(int32_t t, int32_t s, int32_t f) override {
        netType_ = t;
        subType_ = s;
        fixed_ = f;
        modesValid_ = true;
    }
    // False until the engine sets the modes, or the caller's parameters set them on the answering
    // side.
    bool GetLinkModes(int32_t* t, int32_t* s, int32_t* f) const override {
        if (!modesValid_) return false;
        *t = netType_;
        *s = subType_;
        *f = fixed_;
        return true;
    }
    int GetReceivedBytes() override { return static_cast<int>(receive_.size()); }
    // Any number of bytes makes whole frames here.
    int GetWholeFrameBytes(int max) override { return std::min(max, GetReceivedBytes()); }
    // This link never reports lost frames.
    int TakeLostFrames() override { return 0; }
    // Takes up to len bytes from the front of the received audio.
    int ReadAudio(void* buf, int len) override {
        if (!buf || len <= 0) return 0;
        int n = std::min<int>(len, static_cast<int>(receive_.size()));
        std::memcpy(buf, receive_.data(), static_cast<size_t>(n));
        receive_.erase(receive_.begin(), receive_.begin() + n);
        return n;
    }
    void DiscardReceivedAudio() override { receive_.clear(); }
    // The send buffer holds 8192 bytes; WriteAudio is all or nothing. written_ keeps every byte
    // ever accepted, until ClearWritten.
    int GetSendSpace() override { return 8192 - static_cast<int>(send_.size()); }
    bool WriteAudio(const void* data, int len) override {
        if (len > GetSendSpace()) return false;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        send_.insert(send_.end(), p, p + len);
        written_.insert(written_.end(), p, p + len);
        return true;
    }
    void ClearSendBuffer() override { send_.clear(); }
    bool TakeReceiveEvent() override { return false; }
    bool TakeSendEvent() override { return false; }
    int PeekControlType() override { return pendingType_; }
    void DiscardControl() override {
        pendingType_ = 0;
        pending_.clear();
    }
    // One message is held at a time. The buffer is zero-filled, then gets up to len bytes, and the
    // message is consumed.
    bool ReadControl(void* buf, int len) override {
        if (pendingType_ == 0) return false;
        std::memset(buf, 0, static_cast<size_t>(len));
        std::memcpy(buf, pending_.data(), std::min<size_t>(static_cast<size_t>(len), pending_.size()));
        DiscardControl();
        return true;
    }
    // Up to 1400 bytes. The type is recorded either way, but the message reaches the peer only
    // while connected, and true is returned even when it does not.
    bool SendControl(int32_t type, const void* data, int len) override {
        if (len > 1400) return false;
        sentControl_.push_back(type);
        if (status_ == 48 && peer_) peer_->ReceiveControl(type, data, len);
        return true;
    }
    bool HasRemoteCodingChanged() override { return newPeer_; }
    // Hands over the peer's coding with AptxOption set to 1 and clears the news flag.
    void GetRemoteCoding(CodingParams& c) override {
        c = peerParams_;
        c.AptxOption = 1;
        newPeer_ = false;
    }

    // Test access.
    FakeLink* Peer() const { return peer_; }
    const std::vector<uint8_t>& Written() const { return written_; }
    void ClearWritten() { written_.clear(); }
    const std::vector<int32_t>& SentControl() const { return sentControl_; }
    int Port() const { return port_; }

private:
    // The changed flag is raised only by a real change, not by setting the same status again.
    void SetStatus(int32_t s) {
        if (s != status_) changed_ = true;
        status_ = s;
    }
    // The answering side first waits 12000 ms for data and the caller 6000; each delivery restarts
    // it at 6000.
    void EnterConnected() {
        SetStatus(48);
        remoteInfoFresh_ = true;
        receiveTimeout_.Start(incoming_ ? 12000 : 6000);
        sendTimeout_.Start(6000);
    }
    void Unlisten() {
        auto it = FakeNetwork::Listeners().find(port_);
        if (it != FakeNetwork::Listeners().end() && it->second == this) FakeNetwork::Listeners().erase(it);
    }
    // A listening idle link with a port is turned into an incoming connected call by the first
    // audio. Bytes are kept only once the peer's coding is known, and only if the whole chunk fits
    // within 8192; otherwise the chunk is dropped.
    void Deliver(const std::vector<uint8_t>& bytes) {
        if (status_ != 48 && status_ != 16) return;
        if (status_ == 16 && port_ > 0) {  // the first audio makes the call
            incoming_ = true;
            Unlisten();
            EnterConnected();
        }
        receiveTimeout_.Start(6000);
        audioReceived_ = true;
        if (peerParams_.CodingType != CT_NONE && receive_.size() + bytes.size() <= 8192)
            receive_.insert(receive_.end(), bytes.begin(), bytes.end());
    }
    // Only while connected. The answering side takes over the caller's link modes. A real coding
    // stops the resend timer. The same format again is no news; anything else is stored with
    // Direction 0 and flagged, including CT_NONE, which always replaces the stored coding.
    void ReceiveParams(const CodingParams& c, int32_t t, int32_t s, int32_t f) {
        if (status_ != 48) return;
        receiveTimeout_.Start(6000);
        if (c.CodingType != CT_NONE && incoming_) SetLinkModes(t, s, f);
        if (c.CodingType != CT_NONE) paramResend_.Stop();
        if (c.SameFormat(peerParams_) && c.CodingType != CT_NONE) return;
        peerParams_ = c;
        peerParams_.Direction = 0;
        newPeer_ = true;
    }
    // Control type 50 is the hang-up. It closes this link without sending one back, but only once
    // the peer's coding is known; before that it is ignored. A message arriving while another
    // waits unread is dropped.
    void ReceiveControl(int32_t type, const void* data, int len) {
        if (status_ != 48) return;
        receiveTimeout_.Start(6000);
        if (type == 50) {
            if (peerParams_.CodingType != CT_NONE) Close(false);
            return;
        }
        if (pendingType_ != 0) return;
        pendingType_ = type;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        pending_.assign(p, p + len);
    }
    // Sends the hang-up only from connected and only when asked. It then empties buffers, coding
    // and pending control, stops listening and returns to 16.
    void Close(bool sendHangUp) {
        if (status_ == 48 && sendHangUp) SendControl(50, nullptr, 0);
        receiveTimeout_.Stop();
        sendTimeout_.Stop();
        send_.clear();
        receive_.clear();
        peerParams_.Clear();
        own_.Clear();
        DiscardControl();
        Unlisten();
        SetStatus(16);
    }

    int32_t status_ = 0;
    bool changed_ = false;
    bool incoming_ = false;
    int port_ = 0;
    FakeLink* peer_ = nullptr;
    CTimeout callDelay_;
    CTimeout paramResend_;
    CTimeout receiveTimeout_;
    CTimeout sendTimeout_;
    bool audioReceived_ = false;
    bool remoteInfoFresh_ = false;
    int32_t errorCode_ = 0;
    CodingParams own_ = CodingParams::Cleared();
    CodingParams peerParams_ = CodingParams::Cleared();
    bool paramsSent_ = false;
    bool newPeer_ = false;
    int32_t netType_ = 0, subType_ = 0, fixed_ = 0;
    bool modesValid_ = false;
    std::vector<uint8_t> receive_;
    std::vector<uint8_t> send_;
    std::vector<uint8_t> written_;
    int32_t pendingType_ = 0;
    std::vector<uint8_t> pending_;
    std::vector<int32_t> sentControl_;
};

// The audio hub's codec side as the engine sees it: the encoder emits one
// frame of numbered bytes per CaptureAndEncode; the decoder keeps what it is
// given. Device calls are recorded.
class FakeHub final : public CCallAudio {
public:
    // The upper bound on the decoder input, whatever FrameBytes says.
    static constexpr int kBuffer = 18432;

    bool Init(int) override { return true; }
    int WaitDescriptor() const override { return -1; }
    void ApplyAudioSettings(const AudioHubSettings& s) override { applied = s; }
    void SetOutputLevel(int32_t level) override { outputLevel = level; }
    void SetLibraryLevel(int32_t level) override { libraryLevel = level; }
    void SetVoiceOver(bool on) override { voiceOver = on; }
    void SetPlayFile(const std::string& path) override { playFile = path; }
    bool PrepareDevice(const AudioHubSettings& s) override {
        ++prepared;
        applied = s;
        return prepareOk;
    }
    bool TakeErrorText(std::string& out) override {
        if (errorText.empty()) return false;
        out = errorText;
        errorText.clear();
        return true;
    }
    void StoreEncoderCoding(const CodingParams& c) override { encoder = c; }
    // Fails on CT_NONE. A receive-only coding succeeds but leaves the encoder stopped.
    bool StartEncoder() override {
        if (encoder.CodingType == CT_NONE) return false;
        encoderRunning = encoder.Direction != DIR_RECEIVE_ONLY;
        return true;
    }
    void StopEncoder() override { encoderRunning = false; }
    bool SetEncoderCoding(const CodingParams& c) override {
        if (c.CodingType == CT_NONE) {
            encoderRunning = false;
            return true;
        }
        encoder = c;
        return StartEncoder();
    }
    void FlushEncoderBacklog() override {
        ++flushes;
        encoded.clear();
    }
    // A restart is reported only when the type or sample rate changes, and a restart mutes the
    // output. The decoder runs unless the coding is CT_NONE or transmit-only.
    bool SetDecoderCoding(const CodingParams& c, bool* restarted) override {
        *restarted = decoder.CodingType != c.CodingType || decoder.Samplerate != c.Samplerate;
        decoder = c;
        decoderRunning = c.CodingType != CT_NONE && c.Direction != DIR_TRANSMIT_ONLY;
        if (*restarted) muted = true;
        return true;
    }
    void StopDecoder() override { decoderRunning = false; }
    // The decoder's input holds one frame, as the real one does.
    int GetDecoderInputSpace() const override {
        // With FrameBytes 640 and 200 bytes held, the space is 440; FrameBytes above 18432 is
        // capped there.
        return std::max(0, std::min(kBuffer, decoder.FrameBytes) - static_cast<int>(input.size()));
    }
    bool AppendDecoderInput(const uint8_t* d, int n) override {
        if (n > GetDecoderInputSpace()) return false;
        input.insert(input.end(), d, d + n);
        return true;
    }
    int GetEncodedBytes() const override { return static_cast<int>(encoded.size()); }
    int TakeEncoded(uint8_t* out, int n) override {
        n = std::min<int>(n, static_cast<int>(encoded.size()));
        std::memcpy(out, encoded.data(), static_cast<size_t>(n));
        encoded.erase(encoded.begin(), encoded.begin() + n);
        return n;
    }
    void CaptureAndEncode() override {
        // A new frame is made only while less than one frame waits. Each byte is counter × 7 + 3
        // cut to 8 bits: 0 gives 3, 1 gives 10, and 37 gives 262 − 256 = 6. Since 7 is odd, the
        // pattern repeats every 256 bytes. produced keeps every byte for comparing with what the
        // far side played.
        if (!encoderRunning || encoded.size() >= static_cast<size_t>(encoder.FrameBytes)) return;
        for (int i = 0; i < encoder.FrameBytes; ++i) {
            uint8_t b = static_cast<uint8_t>(counter++ * 7 + 3);
            encoded.push_back(b);
            produced.push_back(b);
        }
    }
    // A paused output takes nothing, so the input stays full.
    void DecodeAndPlay() override {
        if (paused) return;
        played.insert(played.end(), input.begin(), input.end());
        input.clear();
    }
    // Raises the given levels to fixed values, 2000/2001 for side 0 and 1000/1001 otherwise, and
    // never lowers them.
    void GetPeakLevels(int side, int32_t& left, int32_t& right) override {
        left = std::max(left, side ? 1000 : 2000);
        right = std::max(right, side ? 1001 : 2001);
    }
    // Losses only add up here; GetLossCounts reports zeros.
    void ConcealLoss(int frames) override { concealed += frames; }
    LossCounts GetLossCounts() const override { return {}; }
    bool GetPlayout(double&, double&) const override { return false; }
    bool SetLossProtection(bool on, int expectedLossPercent) override {
        protection = on;
        protectionPercent = expectedLossPercent;
        return true;
    }
    void SetOutputMute(bool on) override { muted = on; }
    void SetOutputPaused(bool on) override { paused = on; }
    void SetSmoothing(int32_t i, int32_t o, int32_t f) override {
        smoothing[0] = i;
        smoothing[1] = o;
        smoothing[2] = f;
    }
    void PlayNotifySound() override { ++notifies; }
    // Starting succeeds as playbackOk says; Pause and Resume report whether playback is on, and
    // Stop whether it was.
    bool StartPlayback() override {
        playing = playbackOk;
        return playbackOk;
    }
    bool PausePlayback() override {
        playbackPaused = true;
        return playing;
    }
    bool ResumePlayback() override {
        playbackPaused = false;
        return playing;
    }
    bool StopPlayback() override {
        const bool was = playing;
        playing = false;
        return was;
    }
    // A fixed position of 1000 of 5000; the result is whether the test marked the file as ended.
    bool GetPlaybackProgress(int32_t& position, int32_t& length) override {
        position = 1000;
        length = 5000;
        return fileEnded;
    }

    int32_t outputLevel = 0, libraryLevel = 0;
    bool voiceOver = false;
    std::string playFile;
    // Counts PrepareDevice calls; prepareOk sets their result.
    int prepared = 0;
    bool prepareOk = true;
    // Handed out once by TakeErrorText, then cleared.
    std::string errorText;
    CodingParams encoder = CodingParams::Cleared();
    CodingParams decoder = CodingParams::Cleared();
    bool encoderRunning = false, decoderRunning = false;
    std::vector<uint8_t> encoded, produced, input, played;
    uint32_t counter = 0;
    bool muted = false, paused = false;
    // -9 marks smoothing never set.
    int32_t smoothing[3] = {-9, -9, -9};
    int notifies = 0;
    int flushes = 0;
    int concealed = 0;
    bool protection = false;
    // -1 until SetLossProtection is called.
    int protectionPercent = -1;
    AudioHubSettings applied;  // by the last ApplyAudioSettings or PrepareDevice
    bool playing = false, playbackPaused = false, playbackOk = true, fileEnded = false;
};

// A worker's parts over the stand-ins above.
inline CallWorkerParts FakeCallParts() {
    // Builds each new worker's link and audio hub as fresh FakeLink and FakeHub objects.
    CallWorkerParts parts;
    parts.makeLink = [] { return std::make_unique<FakeLink>(); };
    parts.makeAudio = [] { return std::make_unique<FakeHub>(); };
    return parts;
}

}  // namespace kestrel::test
