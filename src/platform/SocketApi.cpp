// Thin wrappers over the BSD socket calls (IPv4), with errors as Winsock numbers.
#include "platform/SocketApi.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/Clock.h"

namespace kestrel {
namespace {

// Turns the errno left by the call that just failed into a negated Winsock number, e.g.
// ECONNREFUSED gives -10061. It must run before anything else can change errno.
int Fail() {
    return -WsaErrorFromErrno(errno);
}

sockaddr_in ToSockaddr(Ipv4Endpoint endpoint) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(endpoint.port);
    sa.sin_addr.s_addr = htonl(endpoint.address);
    return sa;
}

// The reverse of ToSockaddr, so callers only ever see host byte order.
Ipv4Endpoint FromSockaddr(const sockaddr_in& sa) {
    return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

// Shared by the on/off options, which pass 1, and by the TTL, which passes its own value.
int SetIntOption(SocketHandle socket, int level, int name, int value) {
    if (setsockopt(socket, level, name, &value, sizeof value) != 0) return Fail();
    return 0;
}

}  // namespace

// Several errno values fold into one Winsock number: EACCES and EPERM both give WSAEACCES, EMFILE
// and ENFILE both give WSAEMFILE.
int WsaErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return 0;
        case ENOMEM:
            return WSA_NOT_ENOUGH_MEMORY;
        case EINTR:
            return WSAEINTR;
        case EBADF:
            return WSAEBADF;
        case EACCES:
        case EPERM:
            return WSAEACCES;
        case EFAULT:
            return WSAEFAULT;
        case EINVAL:
            return WSAEINVAL;
        case EMFILE:
        case ENFILE:
            return WSAEMFILE;
        // EWOULDBLOCK gets its own label only where it differs from EAGAIN; where they are equal,
        // a second label would be a duplicate case and would not compile.
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        // A non-blocking connect under way is "would block" in Winsock terms.
        case EINPROGRESS:
            return WSAEWOULDBLOCK;
        case EALREADY:
            return WSAEALREADY;
        case ENOTSOCK:
            return WSAENOTSOCK;
        case EDESTADDRREQ:
            return WSAEDESTADDRREQ;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case EPROTOTYPE:
            return WSAEPROTOTYPE;
        case ENOPROTOOPT:
            return WSAENOPROTOOPT;
        case EPROTONOSUPPORT:
            return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT:
            return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP:
            return WSAEOPNOTSUPP;
        case EPFNOSUPPORT:
            return WSAEPFNOSUPPORT;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return WSAENETDOWN;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ENETRESET:
            return WSAENETRESET;
        case ECONNABORTED:
            return WSAECONNABORTED;
        // ECONNRESET and EPIPE both end up as WSAECONNRESET.
        case ECONNRESET:
        // Writing to a stream whose peer has gone away.
        case EPIPE:
            return WSAECONNRESET;
        case ENOBUFS:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case ESHUTDOWN:
            return WSAESHUTDOWN;
        case ETOOMANYREFS:
            return WSAETOOMANYREFS;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case ELOOP:
            return WSAELOOP;
        case ENAMETOOLONG:
            return WSAENAMETOOLONG;
        case EHOSTDOWN:
            return WSAEHOSTDOWN;
        case EHOSTUNREACH:
            return WSAEHOSTUNREACH;
        // Anything unlisted, ENOENT for example, gives WSASYSCALLFAILURE rather than 0, so a
        // failure is never reported as success.
        default:
            return WSASYSCALLFAILURE;
    }
}

// EAI_NODATA and EAI_ADDRFAMILY are not defined by every C library, so their cases exist only
// where the macros do.
int WsaErrorFromResolver(int eai, int sysErrno) {
    switch (eai) {
        case 0:
            return 0;
        case EAI_NONAME:
            return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
        case EAI_NODATA:
            return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
        // The name exists but has no IPv4 address.
        case EAI_ADDRFAMILY:
            return WSANO_DATA;
#endif
        case EAI_AGAIN:
            return WSATRY_AGAIN;
        case EAI_FAIL:
            return WSANO_RECOVERY;
        case EAI_MEMORY:
            return WSA_NOT_ENOUGH_MEMORY;
        case EAI_FAMILY:
            return WSAEAFNOSUPPORT;
        case EAI_SOCKTYPE:
            return WSAESOCKTNOSUPPORT;
        case EAI_SERVICE:
            return WSATYPE_NOT_FOUND;
        case EAI_BADFLAGS:
            return WSAEINVAL;
        // With EAI_SYSTEM the real cause is in errno. If errno was 0, the errno mapping would give
        // 0, which reads as success, so WSANO_RECOVERY takes its place.
        case EAI_SYSTEM: {
            int wsa = WsaErrorFromErrno(sysErrno);
            return wsa != 0 ? wsa : WSANO_RECOVERY;
        }
        default:
            return WSANO_RECOVERY;
    }
}

std::string FormatIpv4(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFFu,
                  (address >> 8) & 0xFFu, address & 0xFFu);
    return text;
}

// inet_addr returns INADDR_NONE both for bad text and for the broadcast address, so the two cannot
// be told apart here either.
uint32_t ParseDottedQuad(const char* text) {
    in_addr_t a = inet_addr(text);
    return a == INADDR_NONE ? 0xFFFFFFFFu : ntohl(a);
}

int ResolveHostIpv4(const char* name, uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    // Cleared first so that, on EAI_SYSTEM, the errno passed on comes from this lookup and not
    // from an earlier call.
    errno = 0;
    int rc = getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0) return -WsaErrorFromResolver(rc, errno);
    // Kept when the list holds no AF_INET entry with an address, so the name counts as having no
    // IPv4 data.
    int result = -WSANO_DATA;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr != nullptr) {
            address = ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
            result = 0;
            break;
        }
    }
    // The list exists only when getaddrinfo succeeded; the failure path has already returned
    // without it.
    freeaddrinfo(list);
    return result;
}

int SocketCreate(bool tcp) {
    // SOCK_CLOEXEC keeps the socket out of programs started later.
    int fd = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    return fd < 0 ? Fail() : fd;
}

void SocketClose(SocketHandle socket) {
    // Negative handles, kInvalidSocket among them, are skipped, so closing a socket that was never
    // made does nothing.
    if (socket >= 0) close(socket);
}

int SocketSetNonBlocking(SocketHandle socket) {
    int flags = fcntl(socket, F_GETFL, 0);
    // Reads the current flags first so that setting O_NONBLOCK keeps the others.
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return Fail();
    return 0;
}

int SocketSetReuseAddress(SocketHandle socket) {
    return SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1);
}

int SocketBind(SocketHandle socket, uint16_t port) {
    // Address 0 binds to every local interface.
    return SocketBindAddress(socket, {0, port});
}

int SocketBindAddress(SocketHandle socket, Ipv4Endpoint local) {
    sockaddr_in sa = ToSockaddr(local);
    if (bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return Fail();
    return 0;
}

int SocketListen(SocketHandle socket, int backlog) {
    if (listen(socket, backlog) != 0) return Fail();
    return 0;
}

int SocketAccept(SocketHandle listener, Ipv4Endpoint& peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int fd;
    do {
        // accept4 makes the new socket non-blocking and close-on-exec in the same call, whatever
        // the listener's own mode is.
        fd = accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail();
    peer = FromSockaddr(sa);
    return fd;
}

int SocketConnect(SocketHandle socket, Ipv4Endpoint target) {
    // Rejected before the system call, for the reason given in the header.
    if (target.address == 0) return -WSAEADDRNOTAVAIL;
    sockaddr_in sa = ToSockaddr(target);
    int rc;
    do {
        rc = connect(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : Fail();
}

int SocketPendingError(SocketHandle socket) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Fail();
    // SO_ERROR holds an errno value. The result is a positive Winsock number, not a negated one,
    // and 0 when the connect succeeded.
    return WsaErrorFromErrno(err);
}

int SocketSetNoDelay(SocketHandle socket) {
    return SetIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
}

int SocketSetKeepAlive(SocketHandle socket) {
    return SetIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
}

int SocketSetDontLinger(SocketHandle socket) {
    linger value{};
    // A zeroed linger has l_onoff of 0, which turns lingering off.
    if (setsockopt(socket, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) return Fail();
    return 0;
}

int SocketSetTtl(SocketHandle socket, int ttl) {
    return SetIntOption(socket, IPPROTO_IP, IP_TTL, ttl);
}

int SocketJoinMulticast(SocketHandle socket, uint32_t group) {
    ip_mreq mreq{};
    mreq.imr_multiaddr.s_addr = htonl(group);
    // INADDR_ANY lets the system choose the interface for the group.
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) return Fail();
    return 0;
}

int SocketSend(SocketHandle socket, const void* data, size_t size) {
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, reported as -WSAECONNRESET,
        // instead of SIGPIPE. The count returned may be less than size.
        n = send(socket, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? Fail() : static_cast<int>(n);
}

int SocketSendTo(SocketHandle socket, const void* data, size_t size, Ipv4Endpoint target) {
    if (target.address == 0) return -WSAEADDRNOTAVAIL;
    sockaddr_in sa = ToSockaddr(target);
    ssize_t n;
    do {
        n = sendto(socket, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? Fail() : static_cast<int>(n);
}

int SocketRecv(SocketHandle socket, void* buf, size_t size) {
    ssize_t n;
    do {
        n = recv(socket, buf, size, 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? Fail() : static_cast<int>(n);
}

int SocketPeek(SocketHandle socket, void* buf, size_t size) {
    ssize_t n;
    do {
        // MSG_DONTWAIT makes this one call non-blocking even on a blocking socket.
        n = recv(socket, buf, size, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? Fail() : static_cast<int>(n);
}

int SocketRecvFrom(SocketHandle socket, void* buf, size_t size, Ipv4Endpoint& from) {
    sockaddr_in sa{};
    // recvmsg is used instead of recvfrom because only it returns msg_flags, where MSG_TRUNC shows
    // a datagram was cut.
    iovec iov{buf, size};
    msghdr msg{};
    msg.msg_name = &sa;
    msg.msg_namelen = sizeof sa;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    do {
        n = recvmsg(socket, &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail();
    // The sender is filled in even when the datagram was truncated.
    from = FromSockaddr(sa);
    // The system cuts an oversized datagram silently; report it the way the
    // callers expect, as a datagram too long for the buffer.
    if (msg.msg_flags & MSG_TRUNC) return -WSAEMSGSIZE;
    return static_cast<int>(n);
}

int SocketGetPeerName(SocketHandle socket, Ipv4Endpoint& peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return Fail();
    peer = FromSockaddr(sa);
    return 0;
}

int SocketGetSockName(SocketHandle socket, Ipv4Endpoint& local) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return Fail();
    local = FromSockaddr(sa);
    return 0;
}

int SocketWait(SocketHandle socket, bool readable, bool writable, int timeoutMs) {
    // Only the requested events are asked for. poll reports POLLERR, POLLHUP and POLLNVAL without
    // being asked, which is why an error always ends the wait.
    pollfd p{socket, static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)), 0};
    const uint64_t start = MonotonicMicros();
    int wait = timeoutMs;
    for (;;) {
        int rc = poll(&p, 1, wait);
        if (rc >= 0) break;
        if (errno != EINTR) return Fail();
        // After an interruption the wait shrinks by the time already spent: with a 500 ms timeout
        // and 120 ms gone, poll waits 380 ms. A zero or negative timeout is passed on unchanged.
        if (timeoutMs > 0) {
            uint64_t spentMs = (MonotonicMicros() - start) / 1000u;
            wait = spentMs >= static_cast<uint64_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spentMs);
        }
    }
    int mask = 0;
    if (p.revents & POLLIN) mask |= kSocketReadable;
    if (p.revents & POLLOUT) mask |= kSocketWritable;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) mask |= kSocketError;
    return mask;
}

int SocketWaitMany(SocketWaitItem* items, size_t count, int timeoutMs) {
    std::vector<pollfd> polls(count);
    for (size_t i = 0; i < count; ++i) {
        polls[i] = {items[i].socket,
                    static_cast<short>((items[i].readable ? POLLIN : 0) | (items[i].writable ? POLLOUT : 0)),
                    0};
    }
    // Unlike SocketWait, an interruption is not retried here.
    const int rc = poll(polls.data(), polls.size(), timeoutMs);
    // An interrupted poll returns 0 at once, the same result as a time-out, before any ready field
    // is written.
    if (rc < 0) return errno == EINTR ? 0 : Fail();
    for (size_t i = 0; i < count; ++i) {
        const short r = polls[i].revents;
        // Each item's ready mask is rewritten from its own revents, so sockets that are not ready
        // get 0.
        items[i].ready = ((r & POLLIN) ? kSocketReadable : 0) | ((r & POLLOUT) ? kSocketWritable : 0) |
                         ((r & (POLLERR | POLLHUP | POLLNVAL)) ? kSocketError : 0);
    }
    return rc;
}

}  // namespace kestrel
