// CINetLink: the UDP transport of an Internet call, and its part in the rendezvous service.
#include "net/InetLink.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "base/Trace.h"
#include "net/ServiceKey.h"
#include "net/crypto/KeyDerivation.h"
#include "net/proto/ControlMessage.h"
#include "net/proto/ParamsMessage.h"
#include "net/proto/Rendezvous.h"
#include "platform/SocketApi.h"
#include "store/AppState.h"

namespace kestrel {
namespace {

// A reorder slot holds one datagram, and a cipher block more: an enciphered
// payload is deciphered in whole blocks, which may reach past a datagram
// whose length is not a whole number of blocks.
constexpr int kSlotBytes = static_cast<int>(kMaxStreamDatagram) + kAesBlockBytes;
constexpr int kSlotPayloadRoom = kSlotBytes - static_cast<int>(kStreamHeaderBytes);
constexpr int kOutBytes = static_cast<int>(kStreamHeaderBytes + kMaxEncipheredPayload);
constexpr int kMaxPayload = static_cast<int>(kMaxStreamPayload);
constexpr int kCallTtl = 64;

bool SameCodingAnnounced(const CodingParams& a, const CodingParams& b) {
    return a.CodingType == b.CodingType && a.CodingRate == b.CodingRate && a.Samplerate == b.Samplerate &&
           a.DeviceMode == b.DeviceMode;
}

}  // namespace

CINetLink::CINetLink(LinkConfig config)
    : config_(std::move(config)), directoryHost_(CleanHostName(config_.DirectoryServerHost)) {}

CINetLink::~CINetLink() = default;

void CINetLink::SetState(int state) {
    if (state == state_) return;
    state_ = state;
    stateChanged_ = true;
}

int CINetLink::GetStatus() {
    stateChanged_ = false;
    return state_;
}

bool CINetLink::Init() {
    if (state_ != TS_FRESH) return false;
    ownParams_.Clear();
    peerParams_.Clear();
    receiveFill_ = 0;
    sendFill_ = 0;
    if (!memory_) {
        const size_t total = 2 * kBufferBytes + kReorderSlots * kSlotBytes + kOutBytes;
        memory_.reset(new (std::nothrow) uint8_t[total]());
        if (!memory_) return false;
        try {
            // A type 11 message may carry a little more than an enciphered one.
            pendingData_.reserve(kMaxStreamDatagram);
        } catch (const std::bad_alloc&) {
            memory_.reset();
            return false;
        }
        uint8_t* p = memory_.get();
        receiveBuffer_ = p;
        sendBuffer_ = p + kBufferBytes;
        p += 2 * kBufferBytes;
        for (Slot& slot : slots_) {
            slot.data = p;
            p += kSlotBytes;
        }
        outDatagram_ = p;
    }
    SetState(TS_IDLE);
    return true;
}

bool CINetLink::Open() {
    if (state_ != TS_IDLE) return false;
    errorCode_ = 0;
    audioReceived_ = false;
    if (!socket_.Create(false)) return false;
    if (!DeriveKey(config_.StreamPassPhrase.c_str(), streamEncrypt_, streamDecrypt_)) {
        socket_.Close();
        return false;
    }
    if (config_.RequiresPinhole) {
        DeriveServiceKey(config_.ServerKeyWord, config_.VersionServerHost, serverEncrypt_, serverDecrypt_);
        directoryAddress_ = ResolveDirectory();
    }
    paramsSent_ = false;
    newPeerParams_ = false;
    SetState(TS_OPEN);
    return true;
}

bool CINetLink::Listen(int port) {
    if (state_ == TS_LISTENING) return port == localPort_;
    if (state_ != TS_OPEN) return false;
    if (!socket_.Listen(port)) return false;
    osAssignedPort_ = port == 0;
    if (osAssignedPort_) RegistrationStep();
    localPort_ = port;
    reregister_.Start(kReregisterMs);
    SetState(TS_LISTENING);
    return true;
}

bool CINetLink::Connect(const char* host, int port, int ttl) {
    if (host == nullptr || (state_ != TS_OPEN && state_ != TS_LISTENING)) return false;
    // A call placed before any Listen binds the 16-bit form of "no port".
    if (!Listen(static_cast<uint16_t>(localPort_))) return false;
    if (!socket_.Connect(host, port, ttl)) return false;
    for (Slot& slot : slots_) slot.length = 0;
    answering_ = false;
    audioReceived_ = false;
    peerHeard_ = false;
    ClearPending();
    SetState(TS_CALLING);
    callDelay_.Start(kCallDelayMs);
    return true;
}

void CINetLink::CloseLink() {
    if (state_ == TS_CONNECTED) SendControl(MSG_HANGUP, nullptr, 0);
    localPort_ = -1;
    receiveTimeout_.Stop();
    sendTimeout_.Stop();
    receiveFill_ = 0;
    sendFill_ = 0;
    sendFrameRest_ = 0;
    socket_.Close();
    peerParams_.Clear();
    aligner_.Reset(peerParams_);
    ownParams_.Clear();
    newPeerParams_ = true;
    ClearPending();
    SetState(TS_IDLE);
}

void CINetLink::SetLinkModes(int netType, int subType, int fixedDelayMs) {
    netType_ = netType;
    netSubType_ = subType;
    fixedDelayMs_ = fixedDelayMs;
    peerSettingsValid_ = true;
    reorderEnabled_ = netType == NT_TYPE2;
}

bool CINetLink::GetLinkModes(int* netType, int* subType, int* fixedDelayMs) const {
    if (!peerSettingsValid_) return false;
    if (netType) *netType = netType_;
    if (subType) *subType = netSubType_;
    if (fixedDelayMs) *fixedDelayMs = fixedDelayMs_;
    return true;
}

bool CINetLink::GetPeerAddress(std::string& text, int* port) const {
    int p = 0;
    if (!socket_.GetPeer(text, p)) return false;
    if (port) *port = p;
    return true;
}

int CINetLink::TakeErrorCode() {
    if (errorCode_ != 0) return std::exchange(errorCode_, 0);
    return socket_.TakeLastError();
}

void CINetLink::SetTransmitCoding(const CodingParams& params) {
    ownParams_ = params;
    paramsSent_ = false;
    if (state_ == TS_CONNECTED) {
        receiveTimeout_.Start(kReceiveTimeoutMs);
        sendTimeout_.Start(kSendTimeoutMs);
    }
}

void CINetLink::GetRemoteCoding(CodingParams& params) {
    params = peerParams_;
    params.AptxOption = 1;
    newPeerParams_ = false;
}

int CINetLink::ReadAudio(void* buf, int len) {
    if (buf == nullptr || len <= 0 || !memory_) return 0;
    const int n = std::min(len, receiveFill_);
    std::memcpy(buf, receiveBuffer_, static_cast<size_t>(n));
    std::memmove(receiveBuffer_, receiveBuffer_ + n, static_cast<size_t>(receiveFill_ - n));
    receiveFill_ -= n;
    aligner_.OnRead(n);
    return n;
}

void CINetLink::DiscardReceivedAudio() {
    receiveFill_ = 0;
    aligner_.OnDiscard();
}

int CINetLink::GetWholeFrameBytes(int max) {
    const int fill = GetReceivedBytes();
    return memory_ ? aligner_.WholeFrameBytes(receiveBuffer_, fill, max) : 0;
}

void CINetLink::ClearSendBuffer() {
    sendFill_ = 0;
    sendFrameRest_ = 0;
}

int CINetLink::GetReceivedBytes() {
    if (receiveFill_ == 0 && state_ == TS_CONNECTED) ReceiveStep();
    return receiveFill_;
}

bool CINetLink::TakeReceiveEvent() {
    return std::exchange(lossDetected_, false);
}

bool CINetLink::WriteAudio(const void* data, int len) {
    if (len < 0 || (len > 0 && data == nullptr) || !memory_) return false;
    if (!paramsSent_ && state_ == TS_CONNECTED) SendOwnParams();
    if (kBufferBytes - sendFill_ < len) return false;
    std::memcpy(sendBuffer_ + sendFill_, data, static_cast<size_t>(len));
    sendFill_ += len;
    return true;
}

int CINetLink::GetSendSpace() {
    SendStep();
    return kBufferBytes - sendFill_;
}

bool CINetLink::TakeSendEvent() {
    return std::exchange(sendFailed_, false);
}

void CINetLink::SetPending(int type, const uint8_t* data, int length) {
    pendingType_ = type;
    pendingLength_ = length;
    // Within the capacity reserved at Init: no allocation.
    pendingData_.assign(data, data + length);
}

void CINetLink::ClearPending() {
    pendingType_ = 0;
    pendingLength_ = 0;
    pendingData_.clear();
}

void CINetLink::DiscardControl() {
    ClearPending();
}

bool CINetLink::ReadControl(void* buf, int len) {
    if (pendingType_ == 0) return false;
    if (buf != nullptr && len > 0) {
        if (pendingLength_ < len) std::memset(buf, 0, static_cast<size_t>(len));
        std::memcpy(buf, pendingData_.data(), static_cast<size_t>(std::min(len, pendingLength_)));
    }
    ClearPending();
    return true;
}

bool CINetLink::SendControl(int type, const void* data, int len) {
    // A message longer than kMaxWholeControlData would be cut on the way and
    // dropped by the receiver, so it is refused here rather than reported as sent.
    if (len < 0 || len > kMaxWholeControlData || (len > 0 && data == nullptr) || !memory_) return false;
    uint8_t* payload = outDatagram_ + kStreamHeaderBytes;
    const size_t size =
        EncodeControlMessage(type, data, static_cast<size_t>(len), payload, kMaxEncipheredPayload);
    if (size == 0) return false;
    std::memset(payload + size, 0, kMaxEncipheredPayload - size);
    return SendDatagram(PT_CONTROL_ENCIPHERED, payload, static_cast<int>(size)) > 0;
}

int CINetLink::SendDatagram(uint8_t packetType, const uint8_t* data, int n) {
    n = std::min(n, kMaxPayload);
    uint8_t* payload = outDatagram_ + kStreamHeaderBytes;
    if (data != payload) std::memcpy(payload, data, static_cast<size_t>(n));
    // An enciphered payload is rounded up to whole blocks; the bytes past n
    // are whatever the buffer holds there (the rest of a longer message, or
    // zeros).
    const size_t length = StreamPayloadLength(packetType, static_cast<size_t>(n));
    if (packetType == PT_CONTROL_ENCIPHERED && !AesEncryptBlocks(payload, length, streamEncrypt_)) return 0;
    StreamHeader header;
    header.PacketType = packetType;
    header.Seq = sendSeq_;
    header.Length = static_cast<uint16_t>(length);
    WriteStreamHeader(header, outDatagram_);
    const int sent = socket_.Send(outDatagram_, static_cast<int>(length + kStreamHeaderBytes));
    if (sent <= static_cast<int>(kStreamHeaderBytes)) return 0;
    // A datagram that never left takes no number: a gap at the peer would
    // read as a loss, and make it realign a stream that lost nothing.
    ++sendSeq_;
    ++counters_.DatagramsSent;
    return sent - static_cast<int>(kStreamHeaderBytes);
}

bool CINetLink::SendOwnParams() {
    ParamsMessage message;
    message.Params = ownParams_;
    message.PeerSettingsValid = 1;
    message.NetType = netType_;
    message.NetSubType = netSubType_;
    message.FixedDelayMs = fixedDelayMs_;
    uint8_t data[kParamsMessageBytes];
    EncodeParamsMessage(message, data);
    if (!SendControl(MSG_PARAMS, data, static_cast<int>(sizeof data))) return false;
    // Repeated at the resend time for the whole call, not only until the
    // peer's coding has come: only the peer knows whether this one arrived,
    // and without it the peer would play nothing for the rest of the call.
    // The same coding again changes nothing there.
    paramResend_.Start(kParamResendMs);
    paramsSent_ = true;
    return true;
}

void CINetLink::SendStep() {
    if (state_ != TS_CONNECTED || !memory_) return;
    if (!paramsSent_) SendOwnParams();
    if (sendFill_ == 0) return;
    int rest = sendFrameRest_;
    const int n = config_.AlignFrames
                      ? AlignedSendBytes(ownParams_, sendBuffer_, sendFill_, kMaxPayload, &rest)
                      : std::min(sendFill_, kMaxPayload);
    if (n <= 0) return;  // the rest of a frame is still to come
    const int sent = SendDatagram(PT_AUDIO, sendBuffer_, n);
    if (sent <= 0) {
        sendFailed_ = true;
        return;
    }
    sendFrameRest_ = rest;
    sendTimeout_.Start(kSendTimeoutMs);
    std::memmove(sendBuffer_, sendBuffer_ + sent, static_cast<size_t>(sendFill_ - sent));
    sendFill_ -= sent;
}

int CINetLink::ReceiveDatagram(uint8_t* buf) {
    const int size = socket_.Receive(buf, static_cast<int>(kMaxStreamDatagram));
    if (size > 0) ++counters_.DatagramsReceived;
    return size;
}

bool CINetLink::FillSlot(Slot& slot, int size) {
    StreamHeader header;
    if (!ParseStreamDatagram(slot.data, static_cast<size_t>(size), header)) {
        ++counters_.DatagramsRejected;
        slot.length = 0;
        return false;
    }
    slot.length = size;
    slot.seq = header.Seq;
    return true;
}

void CINetLink::ReceiveStep() {
    if (!memory_) return;
    // Without room for a whole datagram the next one waits in the system.
    if (kBufferBytes - receiveFill_ <= static_cast<int>(kMaxStreamDatagram)) return;
    bool processed = false;
    if (!reorderEnabled_) {
        Slot& slot = slots_[0];
        slot.length = 0;
        const int size = ReceiveDatagram(slot.data);
        if (size <= 0 || !FillSlot(slot, size)) return;
        processed = ProcessSlot(slot);
    } else {
        Slot* empty = nullptr;
        for (Slot& slot : slots_) {
            if (slot.length == 0) {
                empty = &slot;
                break;
            }
        }
        if (empty == nullptr) {
            // Every slot is full and none holds the awaited datagram: give up
            // on it and go on with the nearest one after it.
            Slot* next = nullptr;
            uint16_t best = 0;
            for (Slot& slot : slots_) {
                const auto ahead = static_cast<uint16_t>(slot.seq - expectedSeq_);
                if (ahead != 0 && (next == nullptr || ahead < best)) {
                    next = &slot;
                    best = ahead;
                }
            }
            if (next != nullptr) {
                ProcessSlot(*next);
            } else {
                for (Slot& slot : slots_) slot.length = 0;
            }
            return;
        }
        const int size = ReceiveDatagram(empty->data);
        if (size > 0 && FillSlot(*empty, size)) {
            // A second copy of a datagram replaces the first.
            for (Slot& slot : slots_) {
                if (&slot != empty && slot.length > 0 && slot.seq == empty->seq) slot.length = 0;
            }
        }
        Slot* awaited = nullptr;
        for (Slot& slot : slots_) {
            if (slot.length > 0 && slot.seq == expectedSeq_) {
                awaited = &slot;
                break;
            }
        }
        if (awaited == nullptr) return;
        processed = ProcessSlot(*awaited);
    }
    if (processed) receiveTimeout_.Start(kReceiveTimeoutMs);
}

bool CINetLink::ProcessSlot(Slot& slot) {
    StreamHeader header;
    ParseStreamDatagram(slot.data, static_cast<size_t>(slot.length), header);
    uint8_t* payload = slot.data + kStreamHeaderBytes;
    const int length = header.Length;
    if (!answering_ && !peerHeard_) {
        // The answering side takes the call with the first audio datagram
        // and drops what came before it, this side's parameter message
        // among them. The peer's first word shows that the call has been
        // taken: announce the coding again now rather than after the resend
        // time, which the peer would otherwise spend discarding audio.
        peerHeard_ = true;
        if (peerParams_.CodingType == CT_NONE) paramsSent_ = false;
    }
    // A gap in the numbering (or a late datagram) breaks the stream: the
    // aligner puts it back on frame boundaries, also when the datagram after
    // the gap is not audio.
    const int gap = static_cast<int16_t>(static_cast<uint16_t>(header.Seq - expectedSeq_));
    if (header.PacketType != PT_AUDIO) aligner_.OnOtherDatagram(gap);
    switch (header.PacketType) {
        case PT_AUDIO:
            if (peerParams_.CodingType != CT_NONE) {
                aligner_.Append(receiveBuffer_, receiveFill_, kBufferBytes, payload, length, gap);
            }
            audioReceived_ = true;
            // The first datagrams after the peer's coding changed still carry
            // the old coding.
            if (skipAudio_ > 0) {
                receiveFill_ = 0;
                aligner_.Reset(peerParams_);
                --skipAudio_;
            }
            break;
        case PT_CONTROL_CLEAR:
            HandleControlMessage(payload, length);
            break;
        case PT_CONTROL_ENCIPHERED:
            if (pendingType_ == 0 && AesDecryptMessage(payload, static_cast<size_t>(length), kSlotPayloadRoom,
                                                       streamDecrypt_) > 0) {
                HandleControlMessage(payload, length);
            }
            break;
        default:
            break;
    }
    if (state_ <= TS_IDLE) {
        slot.length = 0;
        return false;
    }
    if (header.Seq != expectedSeq_) {
        expectedSeq_ = header.Seq;
        lossDetected_ = true;
    }
    ++expectedSeq_;
    slot.length = 0;
    return true;
}

void CINetLink::HandleControlMessage(uint8_t* payload, int length) {
    if (pendingType_ != 0) return;
    ControlMessageView message;
    if (!DecodeControlMessage(payload, static_cast<size_t>(length), message)) return;
    switch (message.MsgType) {
        case MSG_KEEPALIVE:
            return;
        case MSG_PARAMS:
            HandleParams(message.Data, message.MsgLength);
            return;
        case MSG_HANGUP:
            if (peerParams_.CodingType != CT_NONE) {
                SetState(TS_REMOTE_HANGUP);
                CloseLink();
            }
            return;
        case 0:
            // Type 0 means "no message" to the engine; kept, it would look
            // like nothing and yet block every later control message.
            return;
        default:
            SetPending(message.MsgType, message.Data, message.MsgLength);
            return;
    }
}

void CINetLink::HandleParams(const uint8_t* data, int length) {
    ParamsMessage message;
    if (!DecodeParamsMessage(data, static_cast<size_t>(length), message)) return;
    CodingParams params = message.Params;
    if (params.CodingType != CT_NONE) {
        if (answering_) {
            netType_ = message.NetType;
            netSubType_ = message.NetSubType;
            fixedDelayMs_ = message.FixedDelayMs;
            peerSettingsValid_ = message.PeerSettingsValid != 0;
            reorderEnabled_ = netType_ == NT_TYPE2;
        }
        params.CodingRate = params.NominalCodingRate();
    }
    if (SameCodingAnnounced(params, peerParams_)) return;
    if (!params.Complete(true, true)) return;
    socket_.LockPeer();
    params.Direction = DIR_BIDIRECTIONAL;
    peerParams_ = params;
    aligner_.Reset(peerParams_);
    skipAudio_ = kSkipAfterParams;
    newPeerParams_ = true;
}

void CINetLink::Pump() {
    switch (state_) {
        case TS_LISTENING:
            PumpListening();
            return;
        case TS_CALLING:
            if (callDelay_.Expired() && socket_.IsConnected()) SetState(TS_CONNECTED);
            return;
        case TS_CONNECTED:
        case TS_REMOTE_HANGUP:
            break;
        default:
            return;
    }
    ReceiveStep();
    if (state_ != TS_CONNECTED && state_ != TS_REMOTE_HANGUP) return;  // the peer hung up
    SendStep();
    if (socket_.GetState() == SocketState::kClosed) {
        const int error = socket_.TakeLastError();
        CloseLink();
        errorCode_ = error;
        return;
    }
    if (paramResend_.Expired()) {
        // The send step announces the own coding again and restarts it.
        paramResend_.Stop();
        paramsSent_ = false;
    }
    if (receiveTimeout_.Expired()) {
        CloseLink();
        errorCode_ = audioReceived_ ? WSAECONNRESET : WSAETIMEDOUT;
    } else if (sendTimeout_.Expired()) {
        CloseLink();
        errorCode_ = audioReceived_ ? WSAECONNABORTED : WSAETIMEDOUT;
    }
}

uint32_t CINetLink::ResolveDirectory() const {
    return config_.ResolveHost ? config_.ResolveHost(config_.DirectoryServerHost)
                               : ResolveServiceHost(config_.DirectoryServerHost);
}

bool CINetLink::FromDirectoryServer(uint32_t address) const {
    return address != 0 && address == directoryAddress_;
}

void CINetLink::PumpListening() {
    if (!memory_) return;
    if (reregister_.Expired()) {
        reregister_.Start(kReregisterMs);
        if (config_.RequiresPinhole) {
            // The service's datagrams are taken only from the address the
            // name has now; one that does not resolve keeps the last.
            const uint32_t address = ResolveDirectory();
            if (address != 0 && address != directoryAddress_) {
                Trace("CINetLink.Pump: the directory server %s is now at %s\n",
                      config_.DirectoryServerHost.c_str(), FormatIpv4(address).c_str());
                directoryAddress_ = address;
            }
        }
        RegistrationStep();
    }
    uint8_t* datagram = slots_[0].data;
    slots_[0].length = 0;
    const int size = ReceiveDatagram(datagram);
    if (size <= 0) return;
    const Ipv4Endpoint sender = socket_.GetLastPeer();
    if (config_.RequiresPinhole) {
        // The service's datagrams are told apart by their size. Only the
        // directory server itself may send them: anyone else could redirect
        // the punches or the port the directory reports.
        switch (ClassifyRendezvousDatagram(static_cast<size_t>(size))) {
            case RendezvousDatagram::kIgnored:
                return;
            case RendezvousDatagram::kInvitation:
                if (FromDirectoryServer(sender.address)) HandleInvitation(datagram);
                return;
            case RendezvousDatagram::kRegistrationAnswer:
                if (FromDirectoryServer(sender.address)) HandleRegistrationAnswer(datagram);
                return;
            case RendezvousDatagram::kNone:
                break;
        }
    }
    const std::string address = FormatIpv4(sender.address);
    if (address == directoryHost_ || FromDirectoryServer(sender.address)) return;
    // Everything sent from now on goes back to whoever spoke.
    socket_.Connect(address, sender.port, kCallTtl);
    StreamHeader header;
    if (ParseStreamDatagram(datagram, static_cast<size_t>(size), header) && header.PacketType == PT_AUDIO) {
        answering_ = true;
        receiveTimeout_.Start(kAcceptReceiveMs);
        SetState(TS_CONNECTED);
    }
}

void CINetLink::RegistrationStep() {
    if (!config_.RequiresPinhole || socket_.GetState() == SocketState::kClosed) return;
    // The address resolved at Open spares the worker a name look-up every time.
    const std::string host =
        directoryAddress_ != 0 ? FormatIpv4(directoryAddress_) : config_.DirectoryServerHost;
    if (osAssignedPort_) {
        uint8_t registration[kRegistrationBytes];
        BuildRegistration(config_.GlobalID, registration);
        if (!AesEncryptBlocks(registration, sizeof registration, serverEncrypt_)) return;
        socket_.SendTo(registration, sizeof registration, host, kRendezvousPort);
    } else {
        uint8_t keepAlive[kKeepAliveBytes];
        BuildKeepAlive(keepAlive);
        socket_.SendTo(keepAlive, sizeof keepAlive, host, kRendezvousPort);
    }
}

void CINetLink::HandleRegistrationAnswer(const uint8_t* datagram) {
    uint8_t plain[2 * kAesBlockBytes];
    std::memcpy(plain, datagram, sizeof plain);
    if (!AesDecryptBlocks(plain, sizeof plain, serverDecrypt_)) return;
    uint16_t port = 0;
    if (!ParseRegistrationAnswer(plain, config_.GlobalID, port)) return;
    if (port == localPort_) return;
    localPort_ = port;
    GetAppState().pinholePort.store(port);
}

void CINetLink::HandleInvitation(const uint8_t* datagram) {
    // The version server's address may have changed since Open.
    if (!DeriveServiceKey(config_.ServerKeyWord, config_.VersionServerHost, serverEncrypt_, serverDecrypt_)) {
        return;
    }
    uint8_t plain[kInvitationBytes];
    std::memcpy(plain, datagram, sizeof plain);
    if (!AesDecryptBlocks(plain, sizeof plain, serverDecrypt_)) return;
    HolePunchInvitation invitation;
    if (!ParseHolePunchInvitation(plain, sizeof plain, invitation)) return;
    std::string host;
    int port = 0;
    if (!ChoosePunchTarget(invitation, GetAppState().publicAddress.Get(), config_.GlobalID, host, port))
        return;
    uint8_t punch[kKeepAliveBytes];
    BuildKeepAlive(punch);
    socket_.SendTo(punch, sizeof punch, host, port);
}

}  // namespace kestrel
