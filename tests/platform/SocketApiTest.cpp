/*
 * Tests the socket layer on loopback. It covers the mapping of errno and resolver codes to WSA
 * numbers, IPv4 text parsing and formatting, and name resolution. It also covers UDP send, receive
 * and wait. Failing socket calls return the negated WSA code, such as -WSAEMSGSIZE. Addresses and
 * ports in Ipv4Endpoint are in host byte order. The Udp helper gives each test a nonblocking
 * datagram socket on a free loopback port.
 */
#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>

#include "platform/SocketApi.h"

namespace kestrel {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// EPIPE also maps to WSAECONNRESET, and EAGAIN, EWOULDBLOCK and EINPROGRESS all map to
// WSAEWOULDBLOCK. An errno with no socket meaning, like ENOENT, becomes WSASYSCALLFAILURE.
TEST(WsaErrorFromErrno, MapsTheErrorsTheTextsAreWrittenFor) {
    struct Case {
        int err;
        int wsa;
    };
    const Case cases[] = {
        {0, 0},
        {ECONNRESET, WSAECONNRESET},
        {EPIPE, WSAECONNRESET},
        {ETIMEDOUT, WSAETIMEDOUT},
        {ECONNABORTED, WSAECONNABORTED},
        {EADDRINUSE, WSAEADDRINUSE},
        {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
        {EAGAIN, WSAEWOULDBLOCK},
        {EWOULDBLOCK, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEWOULDBLOCK},
        {ECONNREFUSED, WSAECONNREFUSED},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
        {ENETUNREACH, WSAENETUNREACH},
        {ENETDOWN, WSAENETDOWN},
        {EMSGSIZE, WSAEMSGSIZE},
        {ENOTCONN, WSAENOTCONN},
        {ENOMEM, WSA_NOT_ENOUGH_MEMORY},
        {EINVAL, WSAEINVAL},
        {ENOENT, WSASYSCALLFAILURE},  // no socket counterpart
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(WsaErrorFromErrno(c.err), c.wsa);
    }
}

// For EAI_SYSTEM the result follows the errno passed alongside, and falls back to WSANO_RECOVERY
// when that errno is 0.
TEST(WsaErrorFromResolver, MapsLookUpFailures) {
    struct Case {
        int eai;
        int sysErrno;
        int wsa;
    };
    const Case cases[] = {
        {0, 0, 0},
        {EAI_NONAME, 0, WSAHOST_NOT_FOUND},
        {EAI_AGAIN, 0, WSATRY_AGAIN},
        {EAI_FAIL, 0, WSANO_RECOVERY},
        {EAI_NODATA, 0, WSANO_DATA},
        {EAI_MEMORY, 0, WSA_NOT_ENOUGH_MEMORY},
        {EAI_SYSTEM, ENETUNREACH, WSAENETUNREACH},
        {EAI_SYSTEM, 0, WSANO_RECOVERY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eai);
        EXPECT_EQ(WsaErrorFromResolver(c.eai, c.sysErrno), c.wsa);
    }
}

TEST(Ipv4Text, ParsesAndFormatsInHostOrder) {
    EXPECT_EQ(ParseDottedQuad("10.1.2.3"), 0x0A010203u);
    // In "127.1" the last number fills the three low bytes, giving 0x7F000001.
    EXPECT_EQ(ParseDottedQuad("127.1"), kLoopback);  // the short classic form
    EXPECT_EQ(ParseDottedQuad("not an address"), 0xFFFFFFFFu);
    EXPECT_EQ(ParseDottedQuad("1.2.3.256"), 0xFFFFFFFFu);
    EXPECT_EQ(FormatIpv4(0x0A010203u), "10.1.2.3");
    EXPECT_EQ(FormatIpv4(0xFFFFFFFFu), "255.255.255.255");
    EXPECT_EQ(FormatIpv4(0), "0.0.0.0");
}

TEST(ResolveHostIpv4, ResolvesLocalNamesAndReportsUnknownOnes) {
    uint32_t address = 0;
    ASSERT_EQ(ResolveHostIpv4("localhost", address), 0);
    // Only the first byte is checked, since localhost may resolve to any 127.x.x.x address.
    EXPECT_EQ(address >> 24, 127u);
    // An empty label is refused before any query; the failure is a resolver
    // number, not errno.
    EXPECT_EQ(ResolveHostIpv4("no..such..host", address), -WSAHOST_NOT_FOUND);
}

// A datagram socket bound to a loopback port, closed at the end.
struct Udp {
    // SocketCreate(false) makes a datagram socket; true, used below, makes a TCP one.
    SocketHandle fd = SocketCreate(false);
    uint16_t port = 0;
    Udp() {
        EXPECT_GE(fd, 0);
        EXPECT_EQ(SocketSetNonBlocking(fd), 0);
        // Port 0 asks the system for a free port, which is read back through SocketGetSockName.
        EXPECT_EQ(SocketBind(fd, 0), 0);
        Ipv4Endpoint local;
        EXPECT_EQ(SocketGetSockName(fd, local), 0);
        port = local.port;
    }
    ~Udp() { SocketClose(fd); }
};

TEST(SocketApi, DatagramsCarryTheirSenderAndReportTruncation) {
    Udp a, b;
    const char text[] = "0123456789";
    ASSERT_EQ(SocketSendTo(a.fd, text, 10, {kLoopback, b.port}), 10);
    // SocketWait returns readiness as bits, so only kSocketReadable is tested here.
    ASSERT_GT(SocketWait(b.fd, true, false, 5000) & kSocketReadable, 0);
    char buf[32];
    Ipv4Endpoint from;
    ASSERT_EQ(SocketRecvFrom(b.fd, buf, sizeof buf, from), 10);
    EXPECT_EQ(from, (Ipv4Endpoint{kLoopback, a.port}));

    // Too long for the buffer: consumed and reported, not silently cut.
    ASSERT_EQ(SocketSendTo(a.fd, text, 10, {kLoopback, b.port}), 10);
    ASSERT_GT(SocketWait(b.fd, true, false, 5000), 0);
    // A 10-byte datagram does not fit 4 bytes and gives -WSAEMSGSIZE. The next receive finds the
    // queue empty, so the datagram was consumed.
    EXPECT_EQ(SocketRecvFrom(b.fd, buf, 4, from), -WSAEMSGSIZE);
    EXPECT_EQ(SocketRecvFrom(b.fd, buf, sizeof buf, from), -WSAEWOULDBLOCK);
}

TEST(SocketApi, AddressZeroIsRefusedRatherThanTakenForTheLocalHost) {
    Udp a, b;
    // Address 0 is refused with -WSAEADDRNOTAVAIL for both send and connect. A 50 ms wait confirms
    // nothing reached b.
    EXPECT_EQ(SocketSendTo(a.fd, "x", 1, {0, b.port}), -WSAEADDRNOTAVAIL);
    EXPECT_EQ(SocketWait(b.fd, true, false, 50), 0);  // nothing arrived

    SocketHandle tcp = SocketCreate(true);
    ASSERT_GE(tcp, 0);
    EXPECT_EQ(SocketConnect(tcp, {0, b.port}), -WSAEADDRNOTAVAIL);
    SocketClose(tcp);
}

TEST(SocketApi, BindingATakenPortGivesAddressInUse) {
    Udp a;
    SocketHandle fd = SocketCreate(false);
    ASSERT_GE(fd, 0);
    // A second socket cannot bind the port a already holds.
    EXPECT_EQ(SocketBind(fd, a.port), -WSAEADDRINUSE);
    SocketClose(fd);
}

TEST(SocketApi, BindingToOneLoopbackAddressReceivesOnlyThere) {
    // Any address of 127.0.0.0/8 is the loopback interface here.
    constexpr uint32_t kOther = 0x7F2A0109;  // 127.42.1.9
    SocketHandle fd = SocketCreate(false);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(SocketBindAddress(fd, {kOther, 0}), 0);
    Ipv4Endpoint local;
    ASSERT_EQ(SocketGetSockName(fd, local), 0);
    EXPECT_EQ(local.address, kOther);
    Udp a;
    ASSERT_EQ(SocketSendTo(a.fd, "x", 1, {kOther, local.port}), 1);
    ASSERT_EQ(SocketSendTo(a.fd, "y", 1, {kLoopback, local.port}), 1);  // another address: not ours
    ASSERT_GT(SocketWait(fd, true, false, 5000), 0);
    char buf[4];
    Ipv4Endpoint from;
    EXPECT_EQ(SocketRecvFrom(fd, buf, sizeof buf, from), 1);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(SocketWait(fd, true, false, 50), 0);
    SocketClose(fd);
}

TEST(SocketApi, WaitTimesOutOnAQuietSocket) {
    Udp a;
    EXPECT_EQ(SocketWait(a.fd, true, false, 0), 0);
    EXPECT_EQ(SocketWait(a.fd, true, false, 20), 0);
    // An idle UDP socket is writable at once, so a zero-timeout wait reports kSocketWritable.
    EXPECT_EQ(SocketWait(a.fd, false, true, 0), kSocketWritable);
}

}  // namespace
}  // namespace kestrel
