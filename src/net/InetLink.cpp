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
    : config_(std::move(config)), directory_host_(CleanHostName(config_.DirectoryServerHost)) {}

CINetLink::~CINetLink() = default;

void CINetLink::SetState(int state) {
    if (state == state_) return;
    state_ = state;
    state_changed_ = true;
}

int CINetLink::GetStatus() {
    state_changed_ = false;
    return state_;
}

bool CINetLink::Init() {
    if (state_ != TS_FRESH) return false;
    own_params_.Clear();
    peer_params_.Clear();
    receive_fill_ = 0;
    send_fill_ = 0;
    if (!memory_) {
        const size_t total = 2 * kBufferBytes + kReorderSlots * kSlotBytes + kOutBytes;
        memory_.reset(new (std::nothrow) uint8_t[total]());
        if (!memory_) return false;
        try {
            // A type 11 message may carry a little more than an enciphered one.
            pending_data_.reserve(kMaxStreamDatagram);
            injected_.reserve(kMaxStreamDatagram);
        } catch (const std::bad_alloc&) {
            memory_.reset();
            return false;
        }
        uint8_t* p = memory_.get();
        receive_buffer_ = p;
        send_buffer_ = p + kBufferBytes;
        p += 2 * kBufferBytes;
        for (Slot& slot : slots_) {
            slot.data = p;
            p += kSlotBytes;
        }
        out_datagram_ = p;
    }
    SetState(TS_IDLE);
    return true;
}

bool CINetLink::Open() {
    if (state_ != TS_IDLE) return false;
    error_code_ = 0;
    audio_received_ = false;
    if (!socket_.Create(false)) return false;
    if (!DeriveKey(config_.StreamPassPhrase.c_str(), stream_encrypt_, stream_decrypt_)) {
        socket_.Close();
        return false;
    }
    if (config_.RequiresPinhole) {
        DeriveServiceKey(config_.ServerKeyWord, config_.VersionServerHost, server_encrypt_, server_decrypt_);
        directory_address_ = ResolveDirectory();
    }
    params_sent_ = false;
    new_peer_params_ = false;
    SetState(TS_OPEN);
    return true;
}

bool CINetLink::Listen(int port) {
    if (state_ == TS_LISTENING) return port == local_port_;
    if (state_ != TS_OPEN) return false;
    if (!socket_.Listen(port)) return false;
    os_assigned_port_ = port == 0;
    if (os_assigned_port_) RegistrationStep();
    local_port_ = port;
    reregister_.Start(kReregisterMs);
    SetState(TS_LISTENING);
    return true;
}

bool CINetLink::Connect(const char* host, int port, int ttl) {
    if (host == nullptr || (state_ != TS_OPEN && state_ != TS_LISTENING)) return false;
    // A call placed before any Listen binds the 16-bit form of "no port".
    if (!Listen(static_cast<uint16_t>(local_port_))) return false;
    if (!socket_.Connect(host, port, ttl)) return false;
    for (Slot& slot : slots_) slot.length = 0;
    answering_ = false;
    audio_received_ = false;
    peer_heard_ = false;
    ClearPending();
    SetState(TS_CALLING);
    call_delay_.Start(kCallDelayMs);
    return true;
}

void CINetLink::CloseLink() {
    if (state_ == TS_CONNECTED) SendControl(MSG_HANGUP, nullptr, 0);
    local_port_ = -1;
    receive_timeout_.Stop();
    send_timeout_.Stop();
    receive_fill_ = 0;
    send_fill_ = 0;
    send_frame_rest_ = 0;
    socket_.Close();
    peer_params_.Clear();
    aligner_.Reset(peer_params_);
    own_params_.Clear();
    new_peer_params_ = true;
    ClearPending();
    SetState(TS_IDLE);
}

void CINetLink::SetLinkModes(int net_type, int sub_type, int fixed_delay_ms) {
    net_type_ = net_type;
    net_sub_type_ = sub_type;
    fixed_delay_ms_ = fixed_delay_ms;
    peer_settings_valid_ = true;
    reorder_enabled_ = net_type == NT_TYPE2;
}

bool CINetLink::GetLinkModes(int* net_type, int* sub_type, int* fixed_delay_ms) const {
    if (!peer_settings_valid_) return false;
    if (net_type) *net_type = net_type_;
    if (sub_type) *sub_type = net_sub_type_;
    if (fixed_delay_ms) *fixed_delay_ms = fixed_delay_ms_;
    return true;
}

bool CINetLink::GetPeerAddress(std::string& text, int* port) const {
    int p = 0;
    if (!socket_.GetPeer(text, p)) return false;
    if (port) *port = p;
    return true;
}

int CINetLink::TakeErrorCode() {
    if (error_code_ != 0) return std::exchange(error_code_, 0);
    return socket_.TakeLastError();
}

void CINetLink::SetTransmitCoding(const CodingParams& params) {
    own_params_ = params;
    params_sent_ = false;
    if (state_ == TS_CONNECTED) {
        receive_timeout_.Start(kReceiveTimeoutMs);
        send_timeout_.Start(kSendTimeoutMs);
    }
}

void CINetLink::GetRemoteCoding(CodingParams& params) {
    params = peer_params_;
    params.AptxOption = 1;
    new_peer_params_ = false;
}

int CINetLink::ReadAudio(void* buf, int len) {
    if (buf == nullptr || len <= 0 || !memory_) return 0;
    const int n = std::min(len, receive_fill_);
    std::memcpy(buf, receive_buffer_, static_cast<size_t>(n));
    std::memmove(receive_buffer_, receive_buffer_ + n, static_cast<size_t>(receive_fill_ - n));
    receive_fill_ -= n;
    aligner_.OnRead(n);
    return n;
}

void CINetLink::DiscardReceivedAudio() {
    receive_fill_ = 0;
    aligner_.OnDiscard();
}

int CINetLink::GetWholeFrameBytes(int max) {
    const int fill = GetReceivedBytes();
    return memory_ ? aligner_.WholeFrameBytes(receive_buffer_, fill, max) : 0;
}

void CINetLink::ClearSendBuffer() {
    send_fill_ = 0;
    send_frame_rest_ = 0;
}

int CINetLink::GetReceivedBytes() {
    if (receive_fill_ == 0 && state_ == TS_CONNECTED) ReceiveStep();
    return receive_fill_;
}

bool CINetLink::TakeReceiveEvent() {
    return std::exchange(loss_detected_, false);
}

bool CINetLink::WriteAudio(const void* data, int len) {
    if (len < 0 || (len > 0 && data == nullptr) || !memory_) return false;
    if (!params_sent_ && state_ == TS_CONNECTED) SendOwnParams();
    if (kBufferBytes - send_fill_ < len) return false;
    std::memcpy(send_buffer_ + send_fill_, data, static_cast<size_t>(len));
    send_fill_ += len;
    return true;
}

int CINetLink::GetSendSpace() {
    SendStep();
    return kBufferBytes - send_fill_;
}

bool CINetLink::TakeSendEvent() {
    return std::exchange(send_failed_, false);
}

void CINetLink::SetPending(int type, const uint8_t* data, int length) {
    pending_type_ = type;
    pending_length_ = length;
    // Within the capacity reserved at Init: no allocation.
    pending_data_.assign(data, data + length);
}

void CINetLink::ClearPending() {
    pending_type_ = 0;
    pending_length_ = 0;
    pending_data_.clear();
}

void CINetLink::DiscardControl() {
    ClearPending();
}

bool CINetLink::ReadControl(void* buf, int len) {
    if (pending_type_ == 0) return false;
    if (buf != nullptr && len > 0) {
        if (pending_length_ < len) std::memset(buf, 0, static_cast<size_t>(len));
        std::memcpy(buf, pending_data_.data(), static_cast<size_t>(std::min(len, pending_length_)));
    }
    ClearPending();
    return true;
}

bool CINetLink::SendControl(int type, const void* data, int len) {
    // A message longer than kMaxWholeControlData would be cut on the way and
    // dropped by the receiver, so it is refused here rather than reported as sent.
    if (len < 0 || len > kMaxWholeControlData || (len > 0 && data == nullptr) || !memory_) return false;
    uint8_t* payload = out_datagram_ + kStreamHeaderBytes;
    const size_t size =
        EncodeControlMessage(type, data, static_cast<size_t>(len), payload, kMaxEncipheredPayload);
    if (size == 0) return false;
    std::memset(payload + size, 0, kMaxEncipheredPayload - size);
    return SendDatagram(PT_CONTROL_ENCIPHERED, payload, static_cast<int>(size)) > 0;
}

int CINetLink::SendDatagram(uint8_t packet_type, const uint8_t* data, int n) {
    n = std::min(n, kMaxPayload);
    uint8_t* payload = out_datagram_ + kStreamHeaderBytes;
    if (data != payload) std::memcpy(payload, data, static_cast<size_t>(n));
    // An enciphered payload is rounded up to whole blocks; the bytes past n
    // are whatever the buffer holds there (the rest of a longer message, or
    // zeros).
    const size_t length = StreamPayloadLength(packet_type, static_cast<size_t>(n));
    if (packet_type == PT_CONTROL_ENCIPHERED && !AesEncryptBlocks(payload, length, stream_encrypt_)) return 0;
    StreamHeader header;
    header.PacketType = packet_type;
    header.Seq = send_seq_;
    header.Length = static_cast<uint16_t>(length);
    WriteStreamHeader(header, out_datagram_);
    if (lose_ && lose_(header.Seq, packet_type)) {
        ++send_seq_;
        ++counters_.DatagramsSent;
        return static_cast<int>(length);
    }
    const int sent = socket_.Send(out_datagram_, static_cast<int>(length + kStreamHeaderBytes));
    if (sent <= static_cast<int>(kStreamHeaderBytes)) return 0;
    // A datagram that never left takes no number: a gap at the peer would
    // read as a loss, and make it realign a stream that lost nothing.
    ++send_seq_;
    ++counters_.DatagramsSent;
    return sent - static_cast<int>(kStreamHeaderBytes);
}

bool CINetLink::SendOwnParams() {
    ParamsMessage message;
    message.Params = own_params_;
    message.PeerSettingsValid = 1;
    message.NetType = net_type_;
    message.NetSubType = net_sub_type_;
    message.FixedDelayMs = fixed_delay_ms_;
    uint8_t data[kParamsMessageBytes];
    EncodeParamsMessage(message, data);
    if (!SendControl(MSG_PARAMS, data, static_cast<int>(sizeof data))) return false;
    // Repeated at the resend time for the whole call, not only until the
    // peer's coding has come: only the peer knows whether this one arrived,
    // and without it the peer would play nothing for the rest of the call.
    // The same coding again changes nothing there.
    param_resend_.Start(kParamResendMs);
    params_sent_ = true;
    return true;
}

void CINetLink::SendStep() {
    if (state_ != TS_CONNECTED || !memory_) return;
    if (!params_sent_) SendOwnParams();
    if (send_fill_ == 0) return;
    int rest = send_frame_rest_;
    const int n = config_.AlignFrames
                      ? AlignedSendBytes(own_params_, send_buffer_, send_fill_, kMaxPayload, &rest)
                      : std::min(send_fill_, kMaxPayload);
    if (n <= 0) return;  // the rest of a frame is still to come
    const int sent = SendDatagram(PT_AUDIO, send_buffer_, n);
    if (sent <= 0) {
        send_failed_ = true;
        return;
    }
    send_frame_rest_ = rest;
    send_timeout_.Start(kSendTimeoutMs);
    std::memmove(send_buffer_, send_buffer_ + sent, static_cast<size_t>(send_fill_ - sent));
    send_fill_ -= sent;
}

void CINetLink::InjectDatagram(const void* data, int len) {
    if (len < 0 || (len > 0 && data == nullptr)) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Only the size of an oversized datagram matters: it is dropped.
    injected_.assign(bytes, bytes + std::min(len, static_cast<int>(kMaxStreamDatagram) + 1));
    injection_pending_ = true;
}

int CINetLink::ReceiveDatagram(uint8_t* buf) {
    int size = 0;
    if (injection_pending_) {
        injection_pending_ = false;
        if (!injected_.empty() && injected_.size() <= kMaxStreamDatagram) {
            std::memcpy(buf, injected_.data(), injected_.size());
            size = static_cast<int>(injected_.size());
        }
    } else {
        size = socket_.Receive(buf, static_cast<int>(kMaxStreamDatagram));
    }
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
    if (kBufferBytes - receive_fill_ <= static_cast<int>(kMaxStreamDatagram)) return;
    bool processed = false;
    if (!reorder_enabled_) {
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
                const auto ahead = static_cast<uint16_t>(slot.seq - expected_seq_);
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
            if (slot.length > 0 && slot.seq == expected_seq_) {
                awaited = &slot;
                break;
            }
        }
        if (awaited == nullptr) return;
        processed = ProcessSlot(*awaited);
    }
    if (processed) receive_timeout_.Start(kReceiveTimeoutMs);
}

bool CINetLink::ProcessSlot(Slot& slot) {
    StreamHeader header;
    ParseStreamDatagram(slot.data, static_cast<size_t>(slot.length), header);
    uint8_t* payload = slot.data + kStreamHeaderBytes;
    const int length = header.Length;
    if (!answering_ && !peer_heard_) {
        // The answering side takes the call with the first audio datagram
        // and drops what came before it, this side's parameter message
        // among them. The peer's first word shows that the call has been
        // taken: announce the coding again now rather than after the resend
        // time, which the peer would otherwise spend discarding audio.
        peer_heard_ = true;
        if (peer_params_.CodingType == CT_NONE) params_sent_ = false;
    }
    // A gap in the numbering (or a late datagram) breaks the stream: the
    // aligner puts it back on frame boundaries, also when the datagram after
    // the gap is not audio.
    const int gap = static_cast<int16_t>(static_cast<uint16_t>(header.Seq - expected_seq_));
    if (header.PacketType != PT_AUDIO) aligner_.OnOtherDatagram(gap);
    switch (header.PacketType) {
        case PT_AUDIO:
            if (peer_params_.CodingType != CT_NONE) {
                aligner_.Append(receive_buffer_, receive_fill_, kBufferBytes, payload, length, gap);
            }
            audio_received_ = true;
            // The first datagrams after the peer's coding changed still carry
            // the old coding.
            if (skip_audio_ > 0) {
                receive_fill_ = 0;
                aligner_.Reset(peer_params_);
                --skip_audio_;
            }
            break;
        case PT_CONTROL_CLEAR:
            HandleControlMessage(payload, length);
            break;
        case PT_CONTROL_ENCIPHERED:
            if (pending_type_ == 0 && AesDecryptMessage(payload, static_cast<size_t>(length),
                                                        kSlotPayloadRoom, stream_decrypt_) > 0) {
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
    if (header.Seq != expected_seq_) {
        expected_seq_ = header.Seq;
        loss_detected_ = true;
    }
    ++expected_seq_;
    slot.length = 0;
    return true;
}

void CINetLink::HandleControlMessage(uint8_t* payload, int length) {
    if (pending_type_ != 0) return;
    ControlMessageView message;
    if (!DecodeControlMessage(payload, static_cast<size_t>(length), message)) return;
    switch (message.MsgType) {
        case MSG_KEEPALIVE:
            return;
        case MSG_PARAMS:
            HandleParams(message.Data, message.MsgLength);
            return;
        case MSG_HANGUP:
            if (peer_params_.CodingType != CT_NONE) {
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
            net_type_ = message.NetType;
            net_sub_type_ = message.NetSubType;
            fixed_delay_ms_ = message.FixedDelayMs;
            peer_settings_valid_ = message.PeerSettingsValid != 0;
            reorder_enabled_ = net_type_ == NT_TYPE2;
        }
        params.CodingRate = params.NominalCodingRate();
    }
    if (SameCodingAnnounced(params, peer_params_)) return;
    if (!params.Complete(true, true)) return;
    socket_.LockPeer();
    params.Direction = DIR_BIDIRECTIONAL;
    peer_params_ = params;
    aligner_.Reset(peer_params_);
    skip_audio_ = kSkipAfterParams;
    new_peer_params_ = true;
}

void CINetLink::Pump() {
    switch (state_) {
        case TS_LISTENING:
            PumpListening();
            return;
        case TS_CALLING:
            if (call_delay_.Expired() && socket_.IsConnected()) SetState(TS_CONNECTED);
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
    if (socket_.GetState() == SocketState::Closed) {
        const int error = socket_.TakeLastError();
        CloseLink();
        error_code_ = error;
        return;
    }
    if (param_resend_.Expired()) {
        // The send step announces the own coding again and restarts it.
        param_resend_.Stop();
        params_sent_ = false;
    }
    if (receive_timeout_.Expired()) {
        CloseLink();
        error_code_ = audio_received_ ? WSAECONNRESET : WSAETIMEDOUT;
    } else if (send_timeout_.Expired()) {
        CloseLink();
        error_code_ = audio_received_ ? WSAECONNABORTED : WSAETIMEDOUT;
    }
}

uint32_t CINetLink::ResolveDirectory() const {
    return config_.ResolveHost ? config_.ResolveHost(config_.DirectoryServerHost)
                               : ResolveServiceHost(config_.DirectoryServerHost);
}

bool CINetLink::FromDirectoryServer(uint32_t address) const {
    return address != 0 && address == directory_address_;
}

void CINetLink::PumpListening() {
    if (!memory_) return;
    if (reregister_.Expired()) {
        reregister_.Start(kReregisterMs);
        if (config_.RequiresPinhole) {
            // The service's datagrams are taken only from the address the
            // name has now; one that does not resolve keeps the last.
            const uint32_t address = ResolveDirectory();
            if (address != 0 && address != directory_address_) {
                Trace("CINetLink.Pump: the directory server %s is now at %s\n",
                      config_.DirectoryServerHost.c_str(), FormatIpv4(address).c_str());
                directory_address_ = address;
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
            case RendezvousDatagram::Ignored:
                return;
            case RendezvousDatagram::Invitation:
                if (FromDirectoryServer(sender.address)) HandleInvitation(datagram);
                return;
            case RendezvousDatagram::RegistrationAnswer:
                if (FromDirectoryServer(sender.address)) HandleRegistrationAnswer(datagram);
                return;
            case RendezvousDatagram::None:
                break;
        }
    }
    const std::string address = FormatIpv4(sender.address);
    if (address == directory_host_ || FromDirectoryServer(sender.address)) return;
    // Everything sent from now on goes back to whoever spoke.
    socket_.Connect(address, sender.port, kCallTtl);
    StreamHeader header;
    if (ParseStreamDatagram(datagram, static_cast<size_t>(size), header) && header.PacketType == PT_AUDIO) {
        answering_ = true;
        receive_timeout_.Start(kAcceptReceiveMs);
        SetState(TS_CONNECTED);
    }
}

void CINetLink::RegistrationStep() {
    if (!config_.RequiresPinhole || socket_.GetState() == SocketState::Closed) return;
    // The address resolved at Open spares the worker a name look-up every time.
    const std::string host =
        directory_address_ != 0 ? FormatIpv4(directory_address_) : config_.DirectoryServerHost;
    if (os_assigned_port_) {
        uint8_t registration[kRegistrationBytes];
        BuildRegistration(config_.GlobalID, registration);
        if (!AesEncryptBlocks(registration, sizeof registration, server_encrypt_)) return;
        socket_.SendTo(registration, sizeof registration, host, kRendezvousPort);
    } else {
        uint8_t keep_alive[kKeepAliveBytes];
        BuildKeepAlive(keep_alive);
        socket_.SendTo(keep_alive, sizeof keep_alive, host, kRendezvousPort);
    }
}

void CINetLink::HandleRegistrationAnswer(const uint8_t* datagram) {
    uint8_t plain[2 * kAesBlockBytes];
    std::memcpy(plain, datagram, sizeof plain);
    if (!AesDecryptBlocks(plain, sizeof plain, server_decrypt_)) return;
    uint16_t port = 0;
    if (!ParseRegistrationAnswer(plain, config_.GlobalID, port)) return;
    if (port == local_port_) return;
    local_port_ = port;
    GetAppState().pinholePort.store(port);
}

void CINetLink::HandleInvitation(const uint8_t* datagram) {
    // The version server's address may have changed since Open.
    if (!DeriveServiceKey(config_.ServerKeyWord, config_.VersionServerHost, server_encrypt_,
                          server_decrypt_)) {
        return;
    }
    uint8_t plain[kInvitationBytes];
    std::memcpy(plain, datagram, sizeof plain);
    if (!AesDecryptBlocks(plain, sizeof plain, server_decrypt_)) return;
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
