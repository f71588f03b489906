// CRipClient: a control application's side of a remote-control connection, with bounded waits.
#include "rip/RipClient.h"

#include "platform/Clock.h"
#include "remote/proto/RipMessages.h"

namespace rip {

using namespace kestrel;

namespace {
// Upper bound on a message body: a header that announces more than 1,048,576 bytes makes Read mark
// the stream closed rather than try to buffer it.
constexpr size_t kMaxBody = 1 << 20;
}

// Any earlier socket is closed first, so a failed call leaves the client without a socket. The
// socket is non-blocking, so the connect usually reports would-block. Completion is then awaited
// as writability within limitMs, and the pending socket error decides the outcome.
bool CRipClient::Connect(const std::string& host, uint16_t port, int limitMs, std::string& error) {
    Close();
    uint32_t address = 0;
    if (int rc = ResolveHostIpv4(host.c_str(), address); rc < 0) {
        error = "cannot find " + host + " (error " + std::to_string(-rc) + ")";
        return false;
    }
    socket_ = SocketCreate(true);
    if (socket_ < 0 || SocketSetNonBlocking(socket_) < 0) {
        error = "cannot make a socket";
        Close();
        return false;
    }
    int rc = SocketConnect(socket_, {address, port});
    if (rc == -WSAEWOULDBLOCK) {
        if (SocketWait(socket_, false, true, limitMs) == 0) {
            error = "no answer from " + host + ":" + std::to_string(port);
            Close();
            return false;
        }
        rc = SocketPendingError(socket_);
        // A positive pending error is negated so the check below treats it like an immediate
        // negative result from SocketConnect.
        if (rc > 0) rc = -rc;
    }
    if (rc < 0) {
        error = "cannot connect to " + host + ":" + std::to_string(port) +
                (rc == -WSAECONNREFUSED ? " (nothing listens there; is remote control on?)"
                                        : " (error " + std::to_string(-rc) + ")");
        Close();
        return false;
    }
    // Only a successful connect clears closed_ and drops bytes left from an earlier connection, so
    // the first Read starts at a message boundary.
    closed_ = false;
    in_.clear();
    return true;
}

// The header with command and body length and then the body are sent as one buffer. Partial sends
// resume at offset sent. A would-block waits up to 5000 ms for writability and retries. A wait
// timeout or a send result of zero or below stops the loop, counts as a broken connection and sets
// closed_.
bool CRipClient::Send(uint32_t command, const std::vector<uint8_t>& body, std::string& error) {
    std::vector<uint8_t> bytes(kRipHeaderBytes);
    EncodeRipHeader({command, static_cast<uint32_t>(body.size())}, bytes.data());
    bytes.insert(bytes.end(), body.begin(), body.end());
    size_t sent = 0;
    while (sent < bytes.size()) {
        int n = SocketSend(socket_, bytes.data() + sent, bytes.size() - sent);
        if (n == -WSAEWOULDBLOCK) {
            if (SocketWait(socket_, false, true, 5000) == 0) break;
            continue;
        }
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    if (sent == bytes.size()) return true;
    error = "the codec closed the connection";
    closed_ = true;
    return false;
}

// Receives into in_ until it holds at least want bytes. limitMs is a total budget: each pass
// recomputes the time left from start, so a limit of 1000 with 700 ms spent leaves a 300 ms wait.
// Bytes received before a timeout stay in in_ for the next call.
bool CRipClient::Fill(size_t want, int limitMs) {
    const uint32_t start = TimeGetTime();
    while (in_.size() < want && !closed_) {
        const int left = limitMs - static_cast<int>(TimeGetTime() - start);
        if (left <= 0 || SocketWait(socket_, true, false, left) == 0) return false;
        uint8_t buf[4096];
        int n = SocketRecv(socket_, buf, sizeof buf);
        if (n == -WSAEWOULDBLOCK) continue;
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        in_.insert(in_.end(), buf, buf + n);
    }
    return in_.size() >= want;
}

// Two Fill steps share one deadline: first the header, then header plus body with the remaining
// time clamped at 0. The header is only peeked, not consumed, so a timeout mid-body leaves in_
// intact for a later Read.
std::optional<Message> CRipClient::Read(int limitMs) {
    const uint32_t start = TimeGetTime();
    if (!Fill(kRipHeaderBytes, limitMs)) return std::nullopt;
    RipHeader h = DecodeRipHeader(in_.data());
    if (h.bodySize > kMaxBody) {
        closed_ = true;
        return std::nullopt;
    }
    const int left = limitMs - static_cast<int>(TimeGetTime() - start);
    if (!Fill(kRipHeaderBytes + h.bodySize, std::max(left, 0))) return std::nullopt;
    Message m{h.command,
              std::vector<uint8_t>(in_.begin() + kRipHeaderBytes, in_.begin() + kRipHeaderBytes + h.bodySize),
              TimeGetTime()};
    // Only this message's bytes are removed; bytes of following messages already received stay for
    // the next Read.
    in_.erase(in_.begin(), in_.begin() + kRipHeaderBytes + h.bodySize);
    return m;
}

void CRipClient::Close() {
    SocketClose(socket_);
    socket_ = kInvalidSocket;
}

}  // namespace rip
