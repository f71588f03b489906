/*
 * Exercises CSocket against plain system sockets on the loopback interface, so each behaviour is
 * checked from an independent far end rather than against CSocket itself. RawSocket is that far
 * end: it binds, reports its real port, and waits with poll timeouts so a missing packet fails the
 * test instead of hanging it. ReceiveSoon and ConnectSoon wrap CSocket's non-blocking Receive and
 * IsConnected in bounded retry loops. The tests cover the state sequence (closed, created, bound,
 * connecting, connected), UDP peer learning and locking, splitting of large sends, the hook that
 * drops outgoing or injects incoming datagrams, the kept first error, and TCP connect outcomes.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include <string>
#include <vector>

#include "net/Socket.h"
#include "support/FreePort.h"
#include "support/TestSocketHook.h"

namespace kestrel {
namespace {

using test::FreeUdpPort;

// A plain blocking-with-timeout socket on a chosen loopback address, used as
// the far end so that the tests do not check CSocket against itself.
class RawSocket {
public:
    // Port 0 lets the system choose, so getsockname reads back the port actually bound and port()
    // reports it. Socket and bind failures are only EXPECTs, so construction goes on after them.
    RawSocket(int type, const char* address, uint16_t port = 0) {
        fd_ = socket(AF_INET, type, 0);
        EXPECT_GE(fd_, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa = Addr(address, port);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << address;
        socklen_t len = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    // Adopts an open descriptor such as the result of accept; port_ stays 0 and a negative fd is
    // kept but never closed.
    explicit RawSocket(int fd) : fd_(fd) {}
    ~RawSocket() {
        if (fd_ >= 0) close(fd_);
    }
    // Copying is deleted so one descriptor cannot be closed by two objects.
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    // Builds a zero-initialised IPv4 address, with the port converted to network byte order.
    static sockaddr_in Addr(const char* address, uint16_t port) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, address, &sa.sin_addr);
        return sa;
    }
    int fd() const { return fd_; }
    uint16_t port() const { return port_; }

    // True only when poll reports the descriptor ready within the timeout; a timeout of 0 checks
    // without waiting, which the tests use to prove that nothing extra arrived.
    bool Readable(int timeoutMs) const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, timeoutMs) == 1;
    }
    // Always sends to 127.0.0.1. The ASSERT inside this void helper ends only the helper, not the
    // calling test.
    void SendTo(const std::string& data, uint16_t port) const {
        sockaddr_in sa = Addr("127.0.0.1", port);
        ASSERT_EQ(sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
                  static_cast<ssize_t>(data.size()));
    }
    // The next datagram (waits up to 5 s), or "<none>".
    std::string ReceiveDatagram(uint16_t* fromPort = nullptr) const {
        if (!Readable(5000)) return "<none>";
        // The buffer is larger than any UDP payload, so recvfrom never truncates a datagram.
        char buf[70000];
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sa), &len);
        if (fromPort) *fromPort = ntohs(sa.sin_port);
        return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Polls Receive on s until it yields something other than "nothing yet" or
// five seconds pass.
int ReceiveSoon(CSocket& s, void* buf, int size) {
    // Up to 100 tries with 50 ms waits between them, about five seconds in all. Any non-zero
    // result, including -1, returns at once, so an error is not retried; 0 means nothing usable
    // arrived.
    for (int i = 0; i < 100; ++i) {
        int n = s.Receive(buf, size);
        if (n != 0) return n;
        if (!s.WaitReadable(50)) continue;
    }
    return 0;
}

// Polls IsConnected, waiting for the socket between polls, up to five seconds.
bool ConnectSoon(CSocket& s) {
    // The loop also stops once the state leaves kConnecting, for example when a failed connect
    // closes the socket, so a failure is reported without waiting out the full five seconds.
    for (int i = 0; i < 100 && s.GetState() == SocketState::kConnecting; ++i) {
        if (s.IsConnected()) return true;
        s.WaitWritable(50);
    }
    return s.IsConnected();
}

// Spaces, stars and underscores are removed anywhere in the name, and the result is capped at 255
// characters after removal: 100 spaces plus 300 'b' gives 255 'b'.
TEST(CleanHostName, DropsBlanksStarsAndUnderscores) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"  127.0.0.1  ", "127.0.0.1"},
        {"dir_server*.example .org", "dirserver.example.org"},
        {"", ""},
        {std::string(300, 'a'), std::string(255, 'a')},
        {std::string(100, ' ') + std::string(300, 'b'), std::string(255, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CleanHostName(c.in), c.out);
    }
}

TEST(CSocketLifecycle, CreateOnlyFromClosedAndCloseReturnsThere) {
    CSocket s;
    EXPECT_EQ(s.GetState(), SocketState::kClosed);
    EXPECT_EQ(s.GetHandle(), kInvalidSocket);
    EXPECT_EQ(s.GetLocalPort(), -1);
    char buf[8];
    // On a closed socket, Receive reports -1 while Send reports 0.
    EXPECT_EQ(s.Receive(buf, sizeof buf), -1);
    EXPECT_EQ(s.Send("x", 1), 0);

    // false selects UDP (IsTcp is false below) and 200 sets the maximum datagram size.
    ASSERT_TRUE(s.Create(false, 200));
    EXPECT_EQ(s.GetState(), SocketState::kCreated);
    EXPECT_EQ(s.GetMaxDatagram(), 200);
    ASSERT_TRUE(s.Listen(0));
    const SocketHandle open = s.GetHandle();
    EXPECT_FALSE(s.Create(true));  // refused; the open socket is untouched
    EXPECT_EQ(s.GetHandle(), open);
    EXPECT_EQ(s.GetState(), SocketState::kBound);
    EXPECT_FALSE(s.IsTcp());
    EXPECT_EQ(s.TakeLastError(), 0);

    // Locking before Close lets the test check that Close clears the lock.
    s.LockPeer();
    s.Close();
    EXPECT_EQ(s.GetState(), SocketState::kClosed);
    EXPECT_EQ(s.GetHandle(), kInvalidSocket);
    EXPECT_FALSE(s.IsPeerLocked());
    ASSERT_TRUE(s.Create(true));
    EXPECT_EQ(s.GetMaxDatagram(), 200);  // kept when not replaced
    EXPECT_TRUE(s.IsTcp());
}

TEST(CSocketUdp, ListenerAnswersWhoeverSpokeFirst) {
    CSocket s;
    ASSERT_TRUE(s.Create(false));
    const uint16_t port = FreeUdpPort();
    ASSERT_TRUE(s.Listen(port));
    EXPECT_EQ(s.GetState(), SocketState::kBound);
    EXPECT_EQ(s.GetLocalPort(), port);
    EXPECT_EQ(s.Send("early", 5), 0);  // nobody to send to yet
    std::string text;
    int peerPort = 0;
    EXPECT_FALSE(s.GetPeer(text, peerPort));

    RawSocket caller(SOCK_DGRAM, "127.0.0.1");
    RawSocket other(SOCK_DGRAM, "127.0.0.1");
    caller.SendTo("hello", port);
    char buf[64];
    // The first datagram moves a bound listener to kConnected and makes its sender the target.
    ASSERT_EQ(ReceiveSoon(s, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(s.GetState(), SocketState::kConnected);
    EXPECT_EQ(s.GetTarget(), (Ipv4Endpoint{0x7F000001, caller.port()}));
    ASSERT_TRUE(s.GetPeer(text, peerPort));
    EXPECT_EQ(text, "127.0.0.1");
    EXPECT_EQ(peerPort, caller.port());
    ASSERT_TRUE(s.GetLocalAddress(text));
    // A UDP Listen binds the wildcard address, unlike the TCP case below, which reports 127.0.0.1.
    EXPECT_EQ(text, "0.0.0.0");  // bound to any local address

    ASSERT_EQ(s.Send("reply", 5), 5);
    EXPECT_EQ(caller.ReceiveDatagram(), "reply");

    // A later sender becomes the last peer, but replies still go to the
    // target the first datagram set.
    other.SendTo("late", port);
    ASSERT_EQ(ReceiveSoon(s, buf, sizeof buf), 4);
    // GetLastPeer follows the latest sender, while GetTarget still names the first one.
    EXPECT_EQ(s.GetLastPeer().port, other.port());
    ASSERT_EQ(s.Send("again", 5), 5);
    EXPECT_EQ(caller.ReceiveDatagram(), "again");
    EXPECT_FALSE(other.Readable(0));
}

TEST(CSocketUdp, ConnectSendsToTheResolvedTargetAndAppliesTheTtl) {
    RawSocket far(SOCK_DGRAM, "127.0.0.1");
    CSocket s;
    ASSERT_TRUE(s.Create(false));
    ASSERT_TRUE(s.Listen(0));
    // Blanks, stars and underscores around a dotted address are dropped.
    ASSERT_TRUE(s.Connect(" 127.0.0.1 *_", far.port(), 7));
    EXPECT_EQ(s.GetState(), SocketState::kBound);  // only Created moves on
    EXPECT_EQ(s.GetTarget(), (Ipv4Endpoint{0x7F000001, far.port()}));
    // Connect sets the last peer as well as the target.
    EXPECT_EQ(s.GetLastPeer(), s.GetTarget());
    // Send refuses until IsConnected has moved the state to kConnected, which the next line does.
    EXPECT_EQ(s.Send("x", 1), 0);  // not connected yet
    ASSERT_TRUE(s.IsConnected());
    EXPECT_EQ(s.GetState(), SocketState::kConnected);
    int ttl = 0;
    socklen_t len = sizeof ttl;
    ASSERT_EQ(getsockopt(s.GetHandle(), IPPROTO_IP, IP_TTL, &ttl, &len), 0);
    EXPECT_EQ(ttl, 7);

    ASSERT_EQ(s.Send("ping", 4), 4);
    uint16_t from = 0;
    EXPECT_EQ(far.ReceiveDatagram(&from), "ping");
    EXPECT_EQ(from, s.GetLocalPort());  // the system picked the port at the first send

    CSocket created;
    ASSERT_TRUE(created.Create(false));
    // From kCreated, Connect moves to kConnecting. Only the top byte is checked, so any 127.x.x.x
    // answer from the resolver passes.
    ASSERT_TRUE(created.Connect("localhost", far.port(), 64));
    EXPECT_EQ(created.GetState(), SocketState::kConnecting);
    EXPECT_EQ(created.GetTarget().address >> 24, 127u);
    EXPECT_EQ(created.TakeLastError(), 0);
}

TEST(CSocketUdp, OversizedSendsAreSplitIntoEqualDatagrams) {
    struct Case {
        int maxDatagram;  // 0: the default of 1500
        int len;
        std::vector<size_t> datagrams;
    };
    // Each piece is the length divided by the piece count and rounded up, and the last piece takes
    // the remainder. For example, 250 bytes in 3 pieces gives 84, 84 and 82, and 1501 bytes in 2
    // pieces gives 751 and 750.
    const Case cases[] = {
        {0, 1, {1}},
        {0, 1500, {1500}},
        {0, 1501, {751, 750}},
        {0, 3000, {1000, 1000, 1000}},
        {0, 3200, {1067, 1067, 1066}},
        {100, 250, {84, 84, 82}},
        {100, 200, {67, 67, 66}},
    };
    // One far socket serves every case, so each case must drain it completely (checked by
    // Readable(0)); otherwise leftovers would be read by the next case.
    RawSocket far(SOCK_DGRAM, "127.0.0.1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        CSocket s;
        ASSERT_TRUE(s.Create(false, c.maxDatagram));
        ASSERT_TRUE(s.Connect("127.0.0.1", far.port(), 64));
        ASSERT_TRUE(s.IsConnected());
        std::string data(static_cast<size_t>(c.len), '\0');
        // The i*7 byte pattern makes reordered or duplicated pieces fail the joined comparison.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
        EXPECT_EQ(s.Send(data.data(), c.len), c.len);
        std::string joined;
        for (size_t expected : c.datagrams) {
            std::string got = far.ReceiveDatagram();
            EXPECT_EQ(got.size(), expected);
            joined += got;
        }
        EXPECT_EQ(joined, data);  // in order, nothing lost
        EXPECT_FALSE(far.Readable(0));
    }
}

TEST(CSocketUdp, LockedPeerKeepsItsAddressButMayChangePort) {
    CSocket s;
    ASSERT_TRUE(s.Create(false));
    const uint16_t port = FreeUdpPort();
    ASSERT_TRUE(s.Listen(port));
    RawSocket peer(SOCK_DGRAM, "127.0.0.1");
    RawSocket sameHost(SOCK_DGRAM, "127.0.0.1");
    RawSocket stranger(SOCK_DGRAM, "127.0.0.2");

    char buf[64];
    peer.SendTo("first", port);
    ASSERT_EQ(ReceiveSoon(s, buf, sizeof buf), 5);
    // Locks to the address of the first sender.
    s.LockPeer();

    stranger.SendTo("intruder", port);
    // Waiting for readability first means a 0 from Receive shows the datagram was dropped, not
    // that it had not yet arrived.
    ASSERT_TRUE(s.WaitReadable(5000));
    EXPECT_EQ(s.Receive(buf, sizeof buf), 0);  // dropped
    EXPECT_EQ(s.GetLastPeer().port, peer.port());

    sameHost.SendTo("moved", port);
    ASSERT_EQ(ReceiveSoon(s, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "moved");
    // The same address from a different port is accepted, and the last peer takes the new port.
    EXPECT_EQ(s.GetLastPeer(), (Ipv4Endpoint{0x7F000001, sameHost.port()}));

    // Unlocked (a fresh socket), the stranger is heard.
    s.Close();
    // Close clears the lock, so the same port reopened hears the stranger.
    ASSERT_TRUE(s.Create(false));
    ASSERT_TRUE(s.Listen(port));
    stranger.SendTo("hello", port);
    ASSERT_EQ(ReceiveSoon(s, buf, sizeof buf), 5);
    EXPECT_EQ(s.GetLastPeer().address, 0x7F000002u);
}

TEST(CSocketUdp, QuietOrRefusedPeersDoNotEndTheConversation) {
    CSocket s;
    ASSERT_TRUE(s.Create(false));
    // Sends to a loopback port nobody has bound. The system may report that port unreachable on a
    // later call, yet the socket must stay connected, and three rounds give any such report a
    // chance to show.
    ASSERT_TRUE(s.Connect("127.0.0.1", FreeUdpPort(), 64));  // nobody listens there
    ASSERT_TRUE(s.IsConnected());
    char buf[64];
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.Send("anyone?", 7), 7);
        s.WaitReadable(20);
        EXPECT_EQ(s.Receive(buf, sizeof buf), 0);
    }
    EXPECT_EQ(s.GetState(), SocketState::kConnected);
    EXPECT_EQ(s.TakeLastError(), 0);  // would-block is never recorded
    EXPECT_FALSE(s.WaitReadable(0));
}

TEST(CSocketUdp, ADatagramLargerThanTheBufferIsDroppedQuietly) {
    CSocket s;
    ASSERT_TRUE(s.Create(false));
    const uint16_t port = FreeUdpPort();
    ASSERT_TRUE(s.Listen(port));
    RawSocket peer(SOCK_DGRAM, "127.0.0.1");
    // 100 bytes cannot fit the 10-byte buffer below; both datagrams are queued before any read.
    peer.SendTo(std::string(100, 'a'), port);
    peer.SendTo("ok", port);
    char buf[10];
    ASSERT_TRUE(s.WaitReadable(5000));
    // The oversized datagram is consumed and reported as 0 with no error, and the next one is read
    // normally.
    EXPECT_EQ(s.Receive(buf, sizeof buf), 0);
    EXPECT_EQ(ReceiveSoon(s, buf, sizeof buf), 2);
    EXPECT_EQ(s.TakeLastError(), 0);
}

// The hook sees every UDP datagram on its way out, split ones one by one,
// and a lost one counts as sent without reaching the network.
TEST(CSocketHook, LostDatagramsCountAsSentButNeverArrive) {
    RawSocket far(SOCK_DGRAM, "127.0.0.1");
    test::TestSocketHook network;
    std::vector<std::string> seen;
    // A true return loses the datagram. Every datagram is recorded, and each must be addressed to
    // far.
    network.Lose([&](const uint8_t* data, int len, const Ipv4Endpoint& to) {
        EXPECT_EQ(to, (Ipv4Endpoint{0x7F000001, far.port()}));
        seen.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
        return seen.back().find("lose") != std::string::npos;
    });
    CSocket s;
    s.SetHook(&network);
    // A maximum of 4 splits "ab-lose" into "ab-l" and "ose"; neither piece contains "lose", so
    // both are kept although the whole message does.
    ASSERT_TRUE(s.Create(false, 4));
    ASSERT_TRUE(s.Connect("127.0.0.1", far.port(), 64) && s.IsConnected());

    EXPECT_EQ(s.Send("lose", 4), 4);
    EXPECT_EQ(s.Send("keep", 4), 4);
    EXPECT_EQ(s.Send("ab-lose", 7), 7);  // two datagrams: "ab-l" and "ose"
    // SendTo also passes through the hook.
    s.SendTo("lose", 4, "127.0.0.1", far.port());
    s.SendTo("kept", 4, "127.0.0.1", far.port());
    EXPECT_EQ(seen, (std::vector<std::string>{"lose", "keep", "ab-l", "ose", "lose", "kept"}));
    // Lost counts the two "lose" datagrams and Sent counts only the four kept ones, though Send
    // still returned the full length for lost data.
    EXPECT_EQ(network.Lost(), 2);
    EXPECT_EQ(network.Sent(), 4);
    EXPECT_EQ(far.ReceiveDatagram(), "keep");
    EXPECT_EQ(far.ReceiveDatagram(), "ab-l");
    EXPECT_EQ(far.ReceiveDatagram(), "ose");
    EXPECT_EQ(far.ReceiveDatagram(), "kept");
    // A short wait, so a lost datagram that was sent anyway would show up.
    EXPECT_FALSE(far.Readable(50));
    EXPECT_EQ(s.TakeLastError(), 0);
}

// A datagram the hook hands over is received as one from the network: it
// comes before the system's, its sender becomes the peer, a locked peer
// keeps other addresses out, and an oversized one is dropped.
TEST(CSocketHook, HandedDatagramsAreReceivedAsFromTheNetwork) {
    RawSocket far(SOCK_DGRAM, "127.0.0.1");
    const Ipv4Endpoint simulated{0x7F000002, 4000};
    const Ipv4Endpoint elsewhere{0x7F000003, 4000};
    test::TestSocketHook network;
    CSocket s;
    s.SetHook(&network);
    ASSERT_TRUE(s.Create(false));
    ASSERT_TRUE(s.Listen(FreeUdpPort()));
    char buf[16];

    // Both sit ready; the hook's comes first and makes the socket answer it.
    far.SendTo("system", static_cast<uint16_t>(s.GetLocalPort()));
    ASSERT_TRUE(s.WaitReadable(5000));
    network.Queue("hooked", 6, simulated);
    ASSERT_EQ(s.Receive(buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "hooked");
    // A hooked datagram moves a bound listener to kConnected and sets the target, just as a
    // network one does.
    EXPECT_EQ(s.GetState(), SocketState::kConnected);
    EXPECT_EQ(s.GetTarget(), simulated);
    // Nothing queued: the system's datagram.
    ASSERT_EQ(s.Receive(buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "system");
    EXPECT_EQ(s.GetLastPeer(), (Ipv4Endpoint{0x7F000001, far.port()}));

    struct Case {
        const char* name;
        std::string bytes;
        Ipv4Endpoint from;
        int received;
    };
    s.LockPeer();
    const Case cases[] = {
        {"from the locked peer's address", "same", {0x7F000001, 999}, 4},
        {"from another address", "other", elsewhere, 0},
        {"longer than the buffer", std::string(sizeof buf + 1, 'x'), {0x7F000001, 999}, 0},
        {"exactly the buffer", std::string(sizeof buf, 'y'), {0x7F000001, 999}, static_cast<int>(sizeof buf)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        network.Queue(c.bytes.data(), c.bytes.size(), c.from);
        EXPECT_EQ(s.Receive(buf, sizeof buf), c.received);
        if (c.received > 0) {
            EXPECT_EQ(std::string(buf, static_cast<size_t>(c.received)), c.bytes);
        }
    }
    // Dropped datagrams leave the last peer unchanged.
    EXPECT_EQ(s.GetLastPeer(), (Ipv4Endpoint{0x7F000001, 999}));
    // Every queued datagram was consumed, including the dropped ones.
    EXPECT_EQ(s.Receive(buf, sizeof buf), 0);
    EXPECT_EQ(s.TakeLastError(), 0);
}

TEST(CSocketErrors, FirstErrorIsKeptUntilTaken) {
    // An unknown host records the resolver's failure; the send to address 0
    // that follows fails too but does not replace it.
    CSocket s;
    ASSERT_TRUE(s.Create(false));
    // An unresolvable host still lets Connect succeed, with target address 0; the failure appears
    // only through the recorded error.
    ASSERT_TRUE(s.Connect("no..such..host", 5004, 64));
    EXPECT_EQ(s.GetTarget().address, 0u);
    ASSERT_TRUE(s.IsConnected());
    EXPECT_EQ(s.Send("x", 1), 0);
    EXPECT_EQ(s.GetState(), SocketState::kClosed);  // a hard send failure closes
    const int first = s.TakeLastError();
    // The resolver's error survives the later send failure, and taking it clears it.
    EXPECT_EQ(first, WSAHOST_NOT_FOUND);
    EXPECT_EQ(s.TakeLastError(), 0);

    // A port already in use.
    CSocket a, b;
    ASSERT_TRUE(a.Create(true));
    ASSERT_TRUE(a.Listen(0));
    const int port = a.GetLocalPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(b.Create(true));
    // A failed Listen leaves the socket in kCreated and records the address-in-use error.
    EXPECT_FALSE(b.Listen(port));
    EXPECT_EQ(b.GetState(), SocketState::kCreated);
    EXPECT_EQ(b.TakeLastError(), WSAEADDRINUSE);
}

TEST(CSocketErrors, SendToNeverRecords) {
    CSocket s;
    ASSERT_TRUE(s.Create(false));
    RawSocket far(SOCK_DGRAM, "127.0.0.1");
    // The leading blank is trimmed. Neither this nor the unresolvable call below changes state or
    // records an error.
    s.SendTo("punch", 5, " 127.0.0.1", far.port());
    EXPECT_EQ(far.ReceiveDatagram(), "punch");
    s.SendTo("lost", 4, "no..such..host", far.port());
    EXPECT_EQ(s.TakeLastError(), 0);
    EXPECT_EQ(s.GetState(), SocketState::kCreated);
    EXPECT_FALSE(far.Readable(0));
}

TEST(CSocketTcp, ConnectsWithoutBlockingAndCarriesBytesBothWays) {
    RawSocket server(SOCK_STREAM, "127.0.0.1");
    ASSERT_EQ(listen(server.fd(), 4), 0);
    CSocket s;
    ASSERT_TRUE(s.Create(true));
    // Send refuses before any connect.
    EXPECT_EQ(s.Send("x", 1), 0);
    ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 64));
    EXPECT_EQ(s.GetState(), SocketState::kConnecting);
    EXPECT_FALSE(s.Connect("127.0.0.1", server.port(), 64));  // only once, from Created
    ASSERT_TRUE(ConnectSoon(s));
    EXPECT_EQ(s.GetState(), SocketState::kConnected);
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    // A TCP connect turns on TCP_NODELAY.
    ASSERT_EQ(getsockopt(s.GetHandle(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0);

    RawSocket conn(accept(server.fd(), nullptr, nullptr));
    ASSERT_GE(conn.fd(), 0);
    std::string text;
    int port = 0;
    ASSERT_TRUE(s.GetPeer(text, port));
    EXPECT_EQ(text, "127.0.0.1");
    EXPECT_EQ(port, server.port());
    ASSERT_TRUE(s.GetLocalAddress(text));
    EXPECT_EQ(text, "127.0.0.1");

    ASSERT_EQ(s.Send("request", 7), 7);
    char buf[64];
    ASSERT_TRUE(conn.Readable(5000));
    ASSERT_EQ(recv(conn.fd(), buf, sizeof buf, 0), 7);
    ASSERT_EQ(send(conn.fd(), "answer", 6, 0), 6);
    ASSERT_EQ(ReceiveSoon(s, buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "answer");
    EXPECT_EQ(s.Receive(buf, sizeof buf), 0);  // nothing more yet

    // An orderly close reads like no data; the socket stays open.
    shutdown(conn.fd(), SHUT_WR);
    ASSERT_TRUE(s.WaitReadable(5000));
    // End of stream reads as 0, the same as no data.
    EXPECT_EQ(s.Receive(buf, sizeof buf), 0);
    EXPECT_EQ(s.GetState(), SocketState::kConnected);
    EXPECT_EQ(s.TakeLastError(), 0);
}

TEST(CSocketTcp, AResetClosesTheSocketAndIsRecorded) {
    RawSocket server(SOCK_STREAM, "127.0.0.1");
    ASSERT_EQ(listen(server.fd(), 4), 0);
    CSocket s;
    ASSERT_TRUE(s.Create(true));
    ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 64));
    ASSERT_TRUE(ConnectSoon(s));
    {
        RawSocket conn(accept(server.fd(), nullptr, nullptr));
        // SO_LINGER with a zero timeout makes close send a reset; the closing brace below closes
        // the accepted socket.
        linger hard{1, 0};  // close with a reset
        setsockopt(conn.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    char buf[16];
    // ReceiveSoon returns -1 at once because the error is non-zero.
    EXPECT_EQ(ReceiveSoon(s, buf, sizeof buf), -1);
    EXPECT_EQ(s.GetState(), SocketState::kClosed);
    EXPECT_EQ(s.TakeLastError(), WSAECONNRESET);
    // Once closed, Receive keeps reporting -1.
    EXPECT_EQ(s.Receive(buf, sizeof buf), -1);
}

TEST(CSocketTcp, ConnectToAClosedPortIsRefused) {
    uint16_t port;
    {
        // Binding and then closing yields a port with no listener, so the connect is refused.
        RawSocket tmp(SOCK_STREAM, "127.0.0.1");
        port = tmp.port();
    }
    CSocket s;
    ASSERT_TRUE(s.Create(true));
    ASSERT_TRUE(s.Connect("127.0.0.1", port, 64));
    EXPECT_FALSE(ConnectSoon(s));
    EXPECT_EQ(s.GetState(), SocketState::kClosed);
    EXPECT_EQ(s.TakeLastError(), WSAECONNREFUSED);
}

TEST(CSocketTcp, ConnectToAnUnknownHostFailsWithTheResolverError) {
    CSocket s;
    ASSERT_TRUE(s.Create(true));
    // For TCP the resolver failure surfaces through IsConnected, which closes the socket.
    ASSERT_TRUE(s.Connect("no..such..host", 3435, 64));
    EXPECT_FALSE(ConnectSoon(s));
    EXPECT_EQ(s.GetState(), SocketState::kClosed);
    const int e = s.TakeLastError();
    EXPECT_EQ(e, WSAHOST_NOT_FOUND);
}

// A listener whose accept queue is full drops further connection requests
// without an answer, as an unreachable host would.
TEST(CSocketTcp, ConnectToABlackholeStaysPendingWithinABoundedWait) {
    RawSocket server(SOCK_STREAM, "127.0.0.1");
    // A backlog of 0, filled by the filler connection, leaves later connection requests
    // unanswered.
    ASSERT_EQ(listen(server.fd(), 0), 0);
    CSocket filler;
    ASSERT_TRUE(filler.Create(true));
    ASSERT_TRUE(filler.Connect("127.0.0.1", server.port(), 64));
    ASSERT_TRUE(ConnectSoon(filler));

    auto s = std::make_unique<CSocket>();
    ASSERT_TRUE(s->Create(true));
    ASSERT_TRUE(s->Connect("127.0.0.1", server.port(), 64));
    // The owner's bounded wait: it ends without an answer and without error.
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(s->WaitWritable(50));
        EXPECT_FALSE(s->IsConnected());
    }
    EXPECT_EQ(s->GetState(), SocketState::kConnecting);
    EXPECT_EQ(s->TakeLastError(), 0);
    // Giving up is just destroying it: nothing outlives the object.
    const SocketHandle fd = s->GetHandle();
    s.reset();
    // The handle is read before destruction; fcntl failing afterwards shows the destructor closed
    // it.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(CSocketTcp, ListenBindsAndGivesItsPort) {
    CSocket s;
    ASSERT_TRUE(s.Create(true));
    ASSERT_TRUE(s.Listen(0));
    EXPECT_EQ(s.GetState(), SocketState::kBound);
    const int port = s.GetLocalPort();
    ASSERT_GT(port, 0);
    EXPECT_FALSE(s.IsConnected());  // a listener never completes a connect
    EXPECT_EQ(s.GetState(), SocketState::kBound);
    RawSocket client(SOCK_STREAM, "127.0.0.1");
    sockaddr_in sa = RawSocket::Addr("127.0.0.1", static_cast<uint16_t>(port));
    // The client's connect succeeds, showing that Listen also left the TCP socket accepting
    // connections.
    EXPECT_EQ(connect(client.fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
}

TEST(CSocketMulticast, RejectsAGroupThatIsNoAddress) {
    CSocket s;
    ASSERT_TRUE(s.Create(false));
    // A group name that is not a dotted address fails without binding, and TCP sockets refuse
    // ListenMC.
    EXPECT_FALSE(s.ListenMC("not.a.group", FreeUdpPort()));
    EXPECT_NE(s.GetState(), SocketState::kBound);
    CSocket tcp;
    ASSERT_TRUE(tcp.Create(true));
    EXPECT_FALSE(tcp.ListenMC("239.1.2.3", 0));
}

}  // namespace
}  // namespace kestrel
