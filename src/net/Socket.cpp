// CSocket: one non-blocking IPv4 socket (TCP or UDP) with a small state machine.
#include "net/Socket.h"

#include "base/Trace.h"

namespace kestrel {

// Dropped characters do not count toward the cap; copying stops once 255 kept characters are
// there.
std::string CleanHostName(std::string_view host) {
    constexpr size_t kMaxHostText = 255;
    std::string clean;
    for (char c : host) {
        if (c == ' ' || c == '*' || c == '_') continue;
        if (clean.size() == kMaxHostText) break;
        clean.push_back(c);
    }
    return clean;
}

CSocket::~CSocket() {
    Close();
}

void CSocket::Record(int wsaError) {
    // Only the first real error since the last TakeLastError is kept. Zero and would-block are
    // ignored, and later errors are lost until the kept one is taken.
    if (wsaError == 0 || wsaError == WSAEWOULDBLOCK || lastError_ != 0) return;
    lastError_ = wsaError;
}

int CSocket::TakeLastError() {
    int e = lastError_;
    lastError_ = 0;
    return e;
}

bool CSocket::Create(bool tcp, int maxDatagram) {
    if (state_ != SocketState::kClosed) return false;
    // Platform calls return a negative Winsock number on failure, so the value is negated before
    // Record.
    int fd = SocketCreate(tcp);
    if (fd < 0) {
        Record(-fd);
        return false;
    }
    // A socket that cannot be made non-blocking is closed at once, so a failed Create leaves the
    // object Closed without a descriptor.
    if (int rc = SocketSetNonBlocking(fd); rc < 0) {
        Record(-rc);
        SocketClose(fd);
        return false;
    }
    socket_ = fd;
    isTcp_ = tcp;
    // A maxDatagram of 0 keeps the earlier limit, which therefore survives Close and a later
    // Create.
    if (maxDatagram > 0) maxDatagram_ = maxDatagram;
    peerLocked_ = false;
    state_ = SocketState::kCreated;
    return true;
}

void CSocket::Close() {
    // On an object that is already Closed, this only resets the fields again.
    if (socket_ != kInvalidSocket) SocketClose(socket_);
    socket_ = kInvalidSocket;
    peerLocked_ = false;
    state_ = SocketState::kClosed;
}

Ipv4Endpoint CSocket::Resolve(std::string_view host, int port, bool record) {
    std::string clean = CleanHostName(host);
    Ipv4Endpoint endpoint{0, static_cast<uint16_t>(port)};
    uint32_t address = ParseDottedQuad(clean.c_str());
    // A dotted quad is used as it is. Otherwise the resolver is asked, and a failed look-up leaves
    // address 0 with the port still set.
    if (address == 0 || address == 0xFFFFFFFFu) {
        address = 0;
        if (int rc = ResolveHostIpv4(clean.c_str(), address); rc < 0) {
            address = 0;
            if (record) Record(-rc);
        }
    }
    endpoint.address = address;
    return endpoint;
}

bool CSocket::Connect(std::string_view host, int port, int ttl) {
    if (socket_ == kInvalidSocket) return false;
    // UDP may change its target from any state with a socket; TCP only before its first connect.
    if (isTcp_ && state_ != SocketState::kCreated) return false;
    ttl_ = ttl;
    target_ = Resolve(host, port, true);
    if (isTcp_) {
        // Still under way is the normal outcome; IsConnected() finishes it.
        // A connect that fails at once leaves its error on the socket too, so
        // IsConnected() reports it like a late failure.
        int rc = SocketConnect(socket_, target_);
        if (rc < 0) Record(-rc);
    } else {
        // For UDP the target also becomes the last peer, so a peer lock set right after this
        // matches the named server.
        lastPeer_ = target_;
    }
    // Only Created moves to Connecting; a Bound or Connected UDP socket keeps its state and just
    // gets the new target.
    if (state_ == SocketState::kCreated) state_ = SocketState::kConnecting;
    return true;
}

bool CSocket::Listen(int port) {
    if (state_ != SocketState::kCreated) return false;
    if (isTcp_ || port != 0) {
        // A failed SO_REUSEADDR is recorded, but the bind is still tried.
        if (int rc = SocketSetReuseAddress(socket_); rc < 0) Record(-rc);
        if (int rc = SocketBind(socket_, static_cast<uint16_t>(port)); rc < 0) {
            Record(-rc);
            return false;
        }
        if (isTcp_) {
            if (int rc = SocketListen(socket_, 1); rc < 0) Record(-rc);
        }
    }
    state_ = SocketState::kBound;
    return true;
}

bool CSocket::ListenMC(std::string_view group, int port) {
    if (socket_ == kInvalidSocket || isTcp_) return false;
    // The result of SO_REUSEADDR is ignored; failures in this method are traced, not recorded.
    SocketSetReuseAddress(socket_);
    if (SocketBind(socket_, static_cast<uint16_t>(port)) < 0) {
        Trace("CSocket.ListenMC: Unable to bind the socket!\n");
        return false;
    }
    std::string text(group);
    uint32_t address = ParseDottedQuad(text.c_str());
    // The parser's 0xFFFFFFFF result is the only one rejected here.
    if (address == 0xFFFFFFFFu) {
        Trace("CSocket.ListenMC: Not a valid IP Address!\n");
        return false;
    }
    if (SocketJoinMulticast(socket_, address) < 0) {
        Trace("CSocket.ListenMC: Unable to add the leaf to the multicast group!\n");
        return false;
    }
    state_ = SocketState::kBound;
    return true;
}

bool CSocket::IsConnected() {
    if (state_ == SocketState::kConnected) return true;
    if (socket_ == kInvalidSocket) return false;
    if (isTcp_) {
        if (state_ != SocketState::kConnecting) return false;
        // This is a zero-time wait for writability; a result of 0 means the connect is still under
        // way and the state stays Connecting.
        int ready = SocketWait(socket_, false, true, 0);
        if (ready < 0) {
            Record(-ready);
            return false;
        }
        if (ready == 0) return false;
        int pending = SocketPendingError(socket_);
        if (pending != 0 || (ready & kSocketError)) {
            // A connect refused at once has already been recorded and leaves
            // no pending error behind; the socket is unusable either way.
            Record(pending < 0 ? -pending : pending != 0 ? pending : WSAENOTCONN);
            Close();
            return false;
        }
        // A failure to set TCP_NODELAY is recorded but does not stop the socket becoming
        // Connected.
        if (int rc = SocketSetNoDelay(socket_); rc < 0) Record(-rc);
    } else {
        // UDP applies the TTL passed to Connect at this point.
        if (int rc = SocketSetTtl(socket_, ttl_); rc < 0) Record(-rc);
    }
    state_ = SocketState::kConnected;
    return true;
}

int CSocket::SendDatagram(const uint8_t* data, int len) {
    // When the hook returns false it has taken the datagram itself, and the datagram counts as
    // sent whole.
    if (hook_ && !hook_->Sending(data, len, target_)) return len;
    int rc = SocketSendTo(socket_, data, static_cast<size_t>(len), target_);
    if (rc > 0) return rc;
    // Would-block and message-size results give -1 but keep the socket open; any other failure is
    // recorded and closes the socket.
    if (rc == -WSAEWOULDBLOCK || rc == -WSAEMSGSIZE) return -1;
    Record(-rc);
    Close();
    return -1;
}

int CSocket::Send(const void* data, int len) {
    // Nothing is sent below Connected, so a UDP socket first needs IsConnected, or a received
    // datagram while Bound.
    if (state_ != SocketState::kConnected || data == nullptr || len <= 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (isTcp_) {
        int rc = SocketSend(socket_, bytes, static_cast<size_t>(len));
        if (rc > 0) return rc;
        if (rc == -WSAEWOULDBLOCK || rc == -WSAEMSGSIZE) return 0;
        Record(-rc);
        Close();
        return 0;
    }
    if (len <= maxDatagram_) {
        int rc = SendDatagram(bytes, len);
        return rc > 0 ? rc : 0;
    }
    // For example, with a limit of 1500, len 4000 gives count 3 and piece 1334, sent as 1334, 1334
    // and 1332; len 3000 gives count 3 and piece 1000.
    const int count = len / maxDatagram_ + 1;
    const int piece = (len + count - 1) / count;
    int sent = 0;
    while (sent < len) {
        int n = len - sent < piece ? len - sent : piece;
        int rc = SendDatagram(bytes + sent, n);
        // A failed piece stops the loop, and the caller gets the bytes sent before it.
        if (rc <= 0) break;
        sent += rc;
    }
    return sent;
}

void CSocket::SendTo(const void* data, int len, std::string_view host, int port) {
    if (socket_ == kInvalidSocket || isTcp_ || data == nullptr || len < 0) return;
    // With record set to false, a failed look-up leaves no error, and the datagram is still passed
    // on with address 0.
    Ipv4Endpoint to = Resolve(host, port, false);
    if (hook_ && !hook_->Sending(static_cast<const uint8_t*>(data), len, to)) return;
    SocketSendTo(socket_, data, static_cast<size_t>(len), to);
}

int CSocket::Receive(void* buf, int size) {
    if (state_ == SocketState::kClosed) return -1;
    if (buf == nullptr || size <= 0) return 0;
    if (isTcp_) {
        int rc = SocketRecv(socket_, buf, static_cast<size_t>(size));
        if (rc >= 0) return rc;
        if (rc == -WSAEWOULDBLOCK || rc == -WSAEMSGSIZE) return 0;
        Record(-rc);
        Close();
        return -1;
    }
    Ipv4Endpoint from;
    // A hook may supply a datagram by filling buf and from and returning its length. A length
    // larger than buf is discarded as 0, and 0 or less falls through to the real socket.
    int rc = hook_ ? hook_->Receiving(static_cast<uint8_t*>(buf), size, from) : 0;
    if (rc > size) return 0;
    if (rc <= 0) rc = SocketRecvFrom(socket_, buf, static_cast<size_t>(size), from);
    if (rc < 0) {
        // A port-unreachable report about an earlier datagram comes back as a
        // reset (or, here, as a refusal); it must not end the conversation.
        if (rc == -WSAEWOULDBLOCK || rc == -WSAEMSGSIZE || rc == -WSAECONNRESET || rc == -WSAECONNREFUSED) {
            return 0;
        }
        Record(-rc);
        Close();
        return -1;
    }
    if (rc == 0) return 0;
    // The lock compares addresses only, so the peer may change port; a foreign sender's datagram
    // returns 0 and leaves lastPeer_ unchanged.
    if (peerLocked_ && from.address != lastPeer_.address) return 0;
    lastPeer_ = from;
    // A Bound socket takes its first accepted sender as its target and becomes Connected, so Send
    // then replies to that sender.
    if (state_ == SocketState::kBound) {
        target_ = from;
        state_ = SocketState::kConnected;
    }
    return rc;
}

bool CSocket::GetPeer(std::string& text, int& port) const {
    if (state_ != SocketState::kConnected) return false;
    Ipv4Endpoint peer = lastPeer_;
    // TCP asks the system for the peer; UDP reports the last sender accepted by Receive, or
    // Connect's target.
    if (isTcp_ && SocketGetPeerName(socket_, peer) < 0) return false;
    text = FormatIpv4(peer.address);
    port = peer.port;
    return true;
}

bool CSocket::GetLocalAddress(std::string& text) const {
    if (state_ != SocketState::kConnected) return false;
    Ipv4Endpoint local;
    if (SocketGetSockName(socket_, local) < 0) return false;
    text = FormatIpv4(local.address);
    return true;
}

// Unlike GetLocalAddress, this works in any state that has a descriptor.
int CSocket::GetLocalPort() const {
    Ipv4Endpoint local;
    if (socket_ == kInvalidSocket || SocketGetSockName(socket_, local) < 0) return -1;
    return local.port;
}

bool CSocket::WaitReadable(int timeoutMs) const {
    if (socket_ == kInvalidSocket) return false;
    // Only a positive wait result means readable; an error and a time-out both give false.
    return SocketWait(socket_, true, false, timeoutMs) > 0;
}

bool CSocket::WaitWritable(int timeoutMs) const {
    if (socket_ == kInvalidSocket) return false;
    return SocketWait(socket_, false, true, timeoutMs) > 0;
}

}  // namespace kestrel
