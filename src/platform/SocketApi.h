// Thin wrappers over the BSD socket calls (IPv4), with errors as Winsock numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel {

// The error numbers the network code and its texts are written for. Every
// wrapper below reports failures in these numbers, never as errno values.
inline constexpr int WSA_NOT_ENOUGH_MEMORY = 8;
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETOOMANYREFS = 10059;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAELOOP = 10062;
inline constexpr int WSAENAMETOOLONG = 10063;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAENETUNAVAILABLE = 10091;
inline constexpr int WSASYSCALLFAILURE = 10107;
inline constexpr int WSATYPE_NOT_FOUND = 10109;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

// The Winsock number for an errno value; 0 for 0. A value with no Winsock
// counterpart gives WSASYSCALLFAILURE.
int WsaErrorFromErrno(int err);

// The Winsock number for a getaddrinfo result (EAI_*); sysErrno is the errno
// that goes with EAI_SYSTEM. 0 for 0.
int WsaErrorFromResolver(int eai, int sysErrno);

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

// An IPv4 address and port, both in host byte order: 10.1.2.3 is 0x0A010203.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const Ipv4Endpoint&) const = default;
};

// "a.b.c.d" for an address in host byte order.
std::string FormatIpv4(uint32_t address);

// The classic inet_addr parse (dotted quad and its shorter and octal/hex
// forms), in host byte order. Unparseable text gives 0xFFFFFFFF, as does
// "255.255.255.255".
uint32_t ParseDottedQuad(const char* text);

// Looks the name up with the system resolver (blocking) and gives its first
// IPv4 address in host byte order. Returns 0 or the negated Winsock number
// (WSAHOST_NOT_FOUND, WSATRY_AGAIN, ...).
int ResolveHostIpv4(const char* name, uint32_t& address);

// Every call below returns a count or 0 on success and the negated Winsock
// number on failure (-WSAEWOULDBLOCK when a non-blocking call would wait).
// They retry on EINTR. Any thread; a handle is used by one thread at a time.

// A new IPv4 socket, stream when tcp else datagram. Returns the handle.
int SocketCreate(bool tcp);
void SocketClose(SocketHandle socket);
int SocketSetNonBlocking(SocketHandle socket);
int SocketSetReuseAddress(SocketHandle socket);
// Binds to any local address at port (0: the system picks one).
int SocketBind(SocketHandle socket, uint16_t port);
// Binds to one local address (host byte order; 0: any) at port.
int SocketBindAddress(SocketHandle socket, Ipv4Endpoint local);
int SocketListen(SocketHandle socket, int backlog);
// Takes one waiting connection of a listening socket as a new non-blocking
// socket. Returns the handle; -WSAEWOULDBLOCK when none waits.
int SocketAccept(SocketHandle listener, Ipv4Endpoint& peer);
// Starts a connect. A non-blocking connect that has not finished yet gives
// -WSAEWOULDBLOCK. Address 0 is refused with -WSAEADDRNOTAVAIL: the system
// here would take it for the local host.
int SocketConnect(SocketHandle socket, Ipv4Endpoint target);
// The error a non-blocking connect ended with (SO_ERROR), as a positive
// Winsock number (0 when none), or the negated number when the query fails.
int SocketPendingError(SocketHandle socket);
int SocketSetNoDelay(SocketHandle socket);
int SocketSetKeepAlive(SocketHandle socket);
// A close returns at once and the system sends what is queued (no linger).
int SocketSetDontLinger(SocketHandle socket);
int SocketSetTtl(SocketHandle socket, int ttl);
// Joins the IPv4 group (host byte order) on the default interface.
int SocketJoinMulticast(SocketHandle socket, uint32_t group);
// One send on a connected socket; never raises SIGPIPE.
int SocketSend(SocketHandle socket, const void* data, size_t size);
// One datagram to target; address 0 is refused as for SocketConnect.
int SocketSendTo(SocketHandle socket, const void* data, size_t size, Ipv4Endpoint target);
// One recv. A stream peer's orderly close gives 0.
int SocketRecv(SocketHandle socket, void* buf, size_t size);
// Copies up to size waiting bytes without taking them, never waiting
// (-WSAEWOULDBLOCK when none wait; 0 after the peer's orderly close).
int SocketPeek(SocketHandle socket, void* buf, size_t size);
// One datagram and its sender. A datagram longer than size is consumed and
// reported as -WSAEMSGSIZE.
int SocketRecvFrom(SocketHandle socket, void* buf, size_t size, Ipv4Endpoint& from);
int SocketGetPeerName(SocketHandle socket, Ipv4Endpoint& peer);
int SocketGetSockName(SocketHandle socket, Ipv4Endpoint& local);

// What SocketWait found ready (a bit mask).
inline constexpr int kSocketReadable = 1;
inline constexpr int kSocketWritable = 2;
inline constexpr int kSocketError = 4;  // an error or hang-up is pending

// Waits up to timeoutMs (0: just looks, negative: no limit) until the socket
// is readable (when readable) or writable (when writable); an error or
// hang-up always ends the wait. Returns the kSocket* mask, 0 on time-out.
int SocketWait(SocketHandle socket, bool readable, bool writable, int timeoutMs);

// One socket of SocketWaitMany: what to wait for, and what was found
// (a kSocket* mask, 0 when nothing).
struct SocketWaitItem {
    SocketHandle socket = kInvalidSocket;
    bool readable = true;
    bool writable = false;
    int ready = 0;
};
// SocketWait over several sockets at once. Returns how many are ready, 0 on
// time-out; an interrupted wait counts as a time-out.
int SocketWaitMany(SocketWaitItem* items, size_t count, int timeoutMs);

}  // namespace kestrel
