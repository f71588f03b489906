// CSocket: one non-blocking IPv4 socket (TCP or UDP) with a small state machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/SocketHook.h"
#include "platform/SocketApi.h"

namespace kestrel {

enum class SocketState : int {
    kClosed = 0,       // no socket
    kBound = 15,       // bound (TCP: listening), waiting for a peer
    kCreated = 16,     // socket exists, non-blocking, not bound
    kConnecting = 32,  // target set; a TCP connect is under way
    kConnected = 48,   // ready to send and receive
};

// Every byte the program sends or receives over IP passes through a CSocket.
// Nothing in it blocks except host-name resolution: a TCP connect is started
// without waiting and completed by polling IsConnected(). Errors are Winsock
// numbers (platform/SocketApi.h); the first one since the last TakeLastError()
// is kept for the owner, WSAEWOULDBLOCK never.
//
// One owner thread at a time uses an object; it takes no locks and starts no
// threads. Results are true or non-zero for success.
class CSocket {
public:
    static constexpr int kDefaultMaxDatagram = 1500;

    CSocket() = default;
    ~CSocket();
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    // Only from Closed: a stream (tcp) or datagram socket, non-blocking.
    // maxDatagram above 0 replaces the largest UDP payload sent in one
    // datagram. Clears the peer lock. False (error recorded) when the system
    // refuses, or without touching anything when the object is not Closed.
    bool Create(bool tcp, int maxDatagram = 0);

    // Closes the socket if open; the object is Closed and the peer unlocked.
    void Close();

    // TCP only from Created, UDP from any state with a socket. Cleans the host
    // text (drops blanks, '*' and '_'), resolves it (dotted quad first, then
    // the system resolver; an unresolvable name records the resolver's error
    // and leaves address 0, which later sends and connects refuse) and makes
    // it the target. TCP starts a non-blocking connect; poll IsConnected().
    // UDP also makes the target the last peer. Created becomes Connecting.
    // False when the state does not allow it.
    bool Connect(std::string_view host, int port, int ttl);

    // Only from Created. TCP, or UDP with a port other than 0: SO_REUSEADDR,
    // bind to any local address at port, and for TCP listen (backlog 1; a
    // failing listen is recorded, not fatal). UDP with port 0 is not bound:
    // the system picks a port at the first send. Becomes Bound. False (error
    // recorded) when the bind fails.
    bool Listen(int port);

    // UDP with a socket: SO_REUSEADDR, bind to port and join the multicast
    // group given as dotted text. Becomes Bound. On failure traces why and
    // returns false.
    bool ListenMC(std::string_view group, int port);

    // Completes a connection; true at once in Connected. TCP (Connecting): a
    // zero-time check for writability; a failed connect records its error,
    // closes and returns false; still under way returns false; done sets
    // TCP_NODELAY. UDP: applies the time-to-live. Either way becomes Connected.
    bool IsConnected();

    // Below Connected returns 0. TCP: one send. UDP: data longer than the
    // datagram limit goes out as k = len / limit + 1 datagrams of
    // ceil(len / k) bytes, stopping at the first failure. Returns the bytes
    // sent. Would-block and message-size results return what was sent and keep
    // the socket; other errors are recorded and close it.
    int Send(const void* data, int len);

    // UDP with a socket, any state: one datagram to host:port (cleaned and
    // resolved as for Connect). Nothing is recorded; the result is ignored.
    void SendTo(const void* data, int len, std::string_view host, int port);

    // Closed: -1. TCP: one recv. UDP: one datagram; with the peer locked, a
    // datagram from another IP address is dropped (0); otherwise its sender
    // becomes the last peer, and a Bound socket takes it as its target and
    // becomes Connected. Returns the bytes received, 0 when nothing is there
    // (also for a TCP peer's orderly close), -1 when the socket failed and was
    // closed (error recorded). UDP port-unreachable reports return 0.
    int Receive(void* buf, int size);

    // Only in Connected: the peer's address as "a.b.c.d" and its port (TCP:
    // from the system; UDP: the last peer). False otherwise.
    bool GetPeer(std::string& text, int& port) const;
    // Only in Connected: the socket's local address as "a.b.c.d".
    bool GetLocalAddress(std::string& text) const;
    // The local port, -1 on failure.
    int GetLocalPort() const;

    // From now on UDP datagrams from any IP address but the last peer's are
    // dropped (the port may change).
    void LockPeer() { peerLocked_ = true; }
    bool IsPeerLocked() const { return peerLocked_; }

    // Puts hook between this socket and the network for UDP datagrams (null
    // removes it); it stays through Close and Create. The hook must outlive
    // its installation.
    void SetHook(CSocketHook* hook) { hook_ = hook; }

    // The first error recorded since the last call (0 when none); resets it.
    int TakeLastError();

    // Waits up to timeoutMs until Receive() would find something (data, an
    // orderly close or an error). False on time-out or without a socket. For
    // an owner that has nothing else to wait for.
    bool WaitReadable(int timeoutMs) const;
    // Waits up to timeoutMs until a connect under way has finished (either
    // way) or a send would not block; IsConnected() then tells which.
    bool WaitWritable(int timeoutMs) const;
    // The descriptor for an owner that waits on several things at once
    // (kInvalidSocket when closed). It stays owned by this object.
    SocketHandle GetHandle() const { return socket_; }

    SocketState GetState() const { return state_; }
    bool IsTcp() const { return isTcp_; }
    int GetMaxDatagram() const { return maxDatagram_; }
    Ipv4Endpoint GetTarget() const { return target_; }
    Ipv4Endpoint GetLastPeer() const { return lastPeer_; }

private:
    void Record(int wsaError);
    // Cleans and resolves host; records a resolver failure and gives address 0.
    Ipv4Endpoint Resolve(std::string_view host, int port, bool record);
    int SendDatagram(const uint8_t* data, int len);

    SocketHandle socket_ = kInvalidSocket;
    SocketState state_ = SocketState::kClosed;
    bool isTcp_ = false;
    int maxDatagram_ = kDefaultMaxDatagram;
    int ttl_ = 0;
    Ipv4Endpoint target_;
    Ipv4Endpoint lastPeer_;
    bool peerLocked_ = false;
    int lastError_ = 0;
    CSocketHook* hook_ = nullptr;
};

// The host text with every blank, '*' and '_' removed, at most 255 characters.
std::string CleanHostName(std::string_view host);

}  // namespace kestrel
