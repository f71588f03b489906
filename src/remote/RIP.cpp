// CRIP: the remote-control handler: a TCP listener for one control application at a time, the messages
// it exchanges with it, and the trace log.
#include "remote/RIP.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kestrel {

// Stores the host and trace log and builds layer_ with this handler as its output, so every
// message the layer builds leaves through SendMessage and every request it makes reaches the host
// through SendWindowMessage. No socket exists until Listen succeeds.
CRIP::CRIP(CSettings& settings, CRemoteControlHost& host, uint32_t mediaMask, CRipTraceLog trace)
    : host_(host), trace_(std::move(trace)), layer_(*this, settings, mediaMask) {}

CRIP::~CRIP() {
    // Shutdown returns at once for handles that are already invalid, so destroying a handler that
    // never listened does no socket work.
    Shutdown();
}

// Skips the formatting entirely when tracing is off. Text longer than 255 characters is cut by
// vsnprintf, and the log then cuts it again to its own line limit.
void CRIP::TraceF(const char* format, ...) {
    if (!trace_.IsEnabled()) return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    trace_.Write(text);
}

// The socket helpers report failures as negative numbers, so callers pass -rc and the stored value
// is the positive Winsock code.
void CRIP::SetError(int wsaError) {
    lastError_ = wsaError;
    TraceF("CRIP.SetError() setting %d (0x%x)", wsaError, static_cast<unsigned>(wsaError));
}

bool CRIP::Listen(uint32_t address, uint16_t port, std::string& error) {
    // Any earlier control connection and listening socket are dropped first, so calling Listen
    // again starts from nothing.
    Shutdown();
    int s = SocketCreate(true);
    // rc starts as the creation result, so a failed SocketCreate carries its negative error
    // straight to the check below. Each later step runs only while the previous one returned 0.
    int rc = s;
    if (s >= 0) {
        SocketSetReuseAddress(s);
        rc = SocketSetNonBlocking(s);
        if (rc == 0) rc = SocketBindAddress(s, {address, port});
        if (rc == 0) rc = SocketListen(s, kListenBacklog);
        // Reads back the bound endpoint into local_, so a requested port 0 is replaced by the port
        // the system picked.
        if (rc == 0) rc = SocketGetSockName(s, local_);
        if (rc != 0) SocketClose(s);
    }
    if (rc < 0) {
        SetError(-rc);
        error = "cannot listen on " + FormatIpv4(address) + ":" + std::to_string(port) + " (error " +
                std::to_string(-rc) + ")";
        TraceF("CNetRIP.Listen: Unable to listen on %s:%u, error %d", FormatIpv4(address).c_str(), port, -rc);
        return false;
    }
    listenSocket_ = s;
    TraceF("CNetRIP.Listen: Listening on %s:%u", FormatIpv4(local_.address).c_str(), local_.port);
    if ((address >> 24) != 127)
        TraceF("CNetRIP.Listen: Reachable from other machines; the protocol has no login!");
    return true;
}

void CRIP::Shutdown() {
    CloseInSocket();
    if (listenSocket_ != kInvalidSocket) {
        SocketClose(listenSocket_);
        listenSocket_ = kInvalidSocket;
    }
    readTimeout_.Stop();
}

// Without a controller, a poll only tries one accept. With one, it first sends queued bytes, then
// drops any leftover oversize body, and only then reads at most one message, so the byte stream
// stays in order in both directions.
void CRIP::Poll() {
    if (listenSocket_ == kInvalidSocket) return;
    if (controlSocket_ == kInvalidSocket) {
        Ipv4Endpoint peer;
        int s = SocketAccept(listenSocket_, peer);
        // No application is waiting to connect, and that is not an error.
        if (s == -WSAEWOULDBLOCK) return;
        if (s < 0) {
            SetError(-s);
            return;
        }
        // The new connection's first message is read on a later poll.
        ActivateListen(s);
        return;
    }
    // FlushQueue fails only when the connection closed. SkipOversize also returns false while the
    // rest is still on its way, and the next header is not read until it is all gone.
    if (!FlushQueue() || !SkipOversize()) return;
    uint8_t buffer[kReceiveBuffer] = {};
    size_t bodySize = 0;
    std::optional<uint32_t> command = RecvMessage(buffer, sizeof buffer, bodySize);
    if (!command) return;
    // Cleared only once a whole message is in, so the next poll starts with a fresh header.
    headerPending_ = false;
    // An empty body is passed as null, which the layer reads as a message without a body. For
    // example, RIP_ANSWER_SETTINGS then becomes a query.
    layer_.Dispatch(*command, bodySize == 0 ? nullptr : buffer, bodySize);
}

void CRIP::ActivateListen(SocketHandle socket) {
    controlSocket_ = socket;
    // Option failures are only stored and traced; the connection is kept either way.
    if (int rc = SocketSetNoDelay(socket); rc < 0) {
        SetError(-rc);
        TraceF("CNetRIP.ActivateListen: Unable to forbid naggling on socket!");
    }
    if (int rc = SocketSetDontLinger(socket); rc < 0) {
        SetError(-rc);
        TraceF("CNetRIP.ActivateListen: Unable to disable lingering on socket!");
    }
    if (int rc = SocketSetKeepAlive(socket); rc < 0) {
        SetError(-rc);
        TraceF("CNetRIP.ActivateListen: Unable to enable keep alive packets on socket!");
    }
    // Resets the receive and send state, so nothing left from an earlier application affects the
    // new one.
    headerPending_ = false;
    oversize_ = 0;
    queue_.clear();
    readTimeout_.Stop();
    TraceF("CRIP.ActivateListen: Connected to a control application!");
    // Reports the current state at once, and the held records as well when the state calls for
    // them.
    layer_.SendInitialReport();
}

std::optional<uint32_t> CRIP::RecvMessage(uint8_t* buffer, size_t size, size_t& bodySize) {
    if (controlSocket_ == kInvalidSocket) return std::nullopt;
    // The header is kept in pendingHeader_ across polls, so a body that is still arriving does not
    // cause a second header read.
    if (!headerPending_) {
        uint8_t header[kRipHeaderBytes];
        if (!RecvInSocket(header, sizeof header)) return std::nullopt;
        pendingHeader_ = DecodeRipHeader(header);
        headerPending_ = true;
        TraceF("CRIP.RecvMessage: Got header: Command 0x%08x - BodySize: 0x%08x (%d bytes)",
               pendingHeader_.command, pendingHeader_.bodySize, static_cast<int>(pendingHeader_.bodySize));
    }
    // The body is capped at the buffer size. A header announcing kReceiveBuffer + 10 bytes reads
    // kReceiveBuffer bytes now and sets oversize_ to 10.
    bodySize = std::min<size_t>(pendingHeader_.bodySize, size);
    // On an incomplete body headerPending_ stays true, so later polls retry only the body.
    if (bodySize > 0 && !RecvInSocket(buffer, bodySize)) return std::nullopt;
    // The rest of a body longer than the buffer is dropped before the next
    // header is read, so that the stream stays in step.
    oversize_ = pendingHeader_.bodySize - bodySize;
    return pendingHeader_.command;
}

bool CRIP::RecvInSocket(uint8_t* buffer, size_t size) {
    // Peeks first so that nothing is consumed until all size bytes are there. This makes each read
    // all-or-nothing.
    int n = SocketPeek(controlSocket_, buffer, size);
    if (n < 0) {
        if (n == -WSAEWOULDBLOCK) return false;
        SetError(-n);
        TraceF("CRIP.RecvInSocket: Recv PEEK error! Closing socket...");
        CloseInSocket();
        return false;
    }
    // A peek that returns 0 means the peer closed the connection.
    if (n == 0) {
        TraceF("CRIP.RecvInSocket: No connection! Closing socket...");
        CloseInSocket();
        return false;
    }
    if (static_cast<size_t>(n) < size) {
        // The timer starts at the first short peek and is not restarted by later ones. Until it
        // expires, the partial bytes stay in the socket.
        if (!readTimeout_.IsActive()) readTimeout_.Start(kReadTimeoutMs);
        if (!readTimeout_.Expired()) return false;
        // After the time-out, the bytes that had arrived (up to kReceiveBuffer) are consumed and
        // discarded. pendingHeader_ and headerPending_ are left as they are.
        readTimeout_.Stop();
        uint8_t drop[kReceiveBuffer];
        int dropped = SocketRecv(controlSocket_, drop, std::min(sizeof drop, static_cast<size_t>(n)));
        TraceF("CRIP.RecvInSocket: TimeOut while reading!");
        if (dropped == 0) CloseInSocket();
        return false;
    }
    // The peek showed size bytes waiting, so this recv takes exactly the message part that was
    // checked.
    n = SocketRecv(controlSocket_, buffer, size);
    if (n == 0) {
        TraceF("CRIP.RecvInSocket: Connection gone!");
        CloseInSocket();
        return false;
    }
    if (n < 0) {
        if (n == -WSAEWOULDBLOCK) return false;
        SetError(-n);
        TraceF("CRIP.RecvInSocket: Recv error! Closing socket...");
        CloseInSocket();
        return false;
    }
    // The time-out covers one incomplete read; the next starts its own.
    readTimeout_.Stop();
    TraceF("CRIP.RecvInSocket: Recv %d bytes", n);
    return true;
}

bool CRIP::SkipOversize() {
    // Discards in chunks of at most kReceiveBuffer until oversize_ reaches 0. For example, 10
    // leftover bytes take one recv of 10. When the socket would block, the remaining count is kept
    // for the next poll.
    while (oversize_ > 0) {
        uint8_t drop[kReceiveBuffer];
        int n = SocketRecv(controlSocket_, drop, std::min(sizeof drop, oversize_));
        if (n == -WSAEWOULDBLOCK) return false;
        if (n <= 0) {
            if (n < 0) SetError(-n);
            TraceF("CRIP.RecvInSocket: Connection gone!");
            CloseInSocket();
            return false;
        }
        oversize_ -= static_cast<size_t>(n);
    }
    return true;
}

// The header and the body each pass through SendInSocket. Because that queues whatever is not
// sent, the body always follows its own header on the wire, even when it is sent later.
bool CRIP::SendMessage(uint32_t command, const uint8_t* body, size_t size) {
    if (controlSocket_ == kInvalidSocket) return false;
    TraceF("CRIP.SendMessage: Command 0x%08x - BodySize: 0x%08x (%d bytes)", command,
           static_cast<uint32_t>(size), static_cast<int>(size));
    uint8_t header[kRipHeaderBytes];
    // The size is truncated to 32 bits for the header.
    EncodeRipHeader({command, static_cast<uint32_t>(size)}, header);
    if (!SendInSocket(header, sizeof header)) {
        TraceF("CRIP.SendMessage: Unable to send header!");
        return false;
    }
    // A null or empty body sends the header alone.
    if (body != nullptr && size > 0 && !SendInSocket(body, size)) {
        TraceF("CRIP.SendMessage: Unable to send body!");
        return false;
    }
    return true;
}

bool CRIP::SendInSocket(const uint8_t* data, size_t size) {
    // The queue is drained first. A direct send is tried only when the queue is then empty;
    // otherwise all of data goes behind it.
    if (!FlushQueue()) return false;
    size_t sent = 0;
    if (queue_.empty()) {
        int n = SocketSend(controlSocket_, data, size);
        // A send of 0 for a non-empty buffer is treated as a lost connection.
        if (n == 0 && size > 0) {
            TraceF("CRIP.SendInSocket: Connection gone!");
            CloseInSocket();
            return false;
        }
        // On would-block, sent stays 0 and all of data is queued below.
        if (n < 0 && n != -WSAEWOULDBLOCK) {
            SetError(-n);
            TraceF("CRIP.SendInSocket: Send error! Closing socket...");
            CloseInSocket();
            return false;
        }
        if (n > 0) {
            sent = static_cast<size_t>(n);
            TraceF("CRIP.SendInSocket: Sending %d bytes", n);
        }
    }
    if (sent == size) return true;
    // Kept in order behind what is already waiting, so messages stay whole.
    if (queue_.size() + (size - sent) > kMaxQueuedBytes) {
        TraceF("CRIP.SendInSocket: Control application does not read! Closing socket...");
        CloseInSocket();
        return false;
    }
    queue_.insert(queue_.end(), data + sent, data + size);
    return true;
}

bool CRIP::FlushQueue() {
    // Sends from the front and erases what the socket took. On would-block it returns true and
    // keeps the rest. The result is false whenever no control connection is open, even with an
    // empty queue.
    while (!queue_.empty() && controlSocket_ != kInvalidSocket) {
        int n = SocketSend(controlSocket_, queue_.data(), queue_.size());
        if (n == -WSAEWOULDBLOCK) return true;
        if (n <= 0) {
            if (n < 0) SetError(-n);
            TraceF("CRIP.SendInSocket: Send error! Closing socket...");
            CloseInSocket();
            return false;
        }
        TraceF("CRIP.SendInSocket: Sending %d bytes", n);
        queue_.erase(queue_.begin(), queue_.begin() + n);
    }
    return controlSocket_ != kInvalidSocket;
}

// Also clears the pending header, the oversize count and the send queue, so the next application
// starts clean. The listening socket stays open, so Poll can accept the next application; the read
// time-out is stopped at that accept.
void CRIP::CloseInSocket() {
    if (controlSocket_ == kInvalidSocket) return;
    SocketClose(controlSocket_);
    controlSocket_ = kInvalidSocket;
    headerPending_ = false;
    oversize_ = 0;
    queue_.clear();
    TraceF("CRIP.CloseInSocket: Control application disconnected!");
}

// Turns the layer's window-message codes into direct host calls, which run inside Dispatch. Codes
// not listed here are ignored.
void CRIP::SendWindowMessage(uint32_t message) {
    switch (message) {
        case WM_RIP_MAKECONNECTION:
            host_.OnRemoteMakeConnection();
            break;
        case WM_RIP_STOPCONNECTION:
            host_.OnRemoteStopConnection();
            break;
        case WM_RIP_ANSWERCHANGED:
            host_.OnRemoteAnswerChanged();
            break;
        default:
            break;
    }
}

uint32_t CRIP::TakeBandwidthDecision() {
    // Polls first, so a bandwidth message that has already arrived is handled before the decision
    // is taken. The layer returns the decision and resets it to 0.
    Poll();
    return layer_.TakeBandwidthDecision();
}

}  // namespace kestrel
