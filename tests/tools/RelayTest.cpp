/*
 * Drives CRelay in the test process over loopback UDP. Endpoint sockets play the client and the
 * target, and RunningRelay opens the relay and runs it on a thread until Stop. Tests poll the
 * relay's Stats while draining the receiving endpoint, using Pending to tell when every received
 * copy has been released. Each datagram carries a 4-byte number, so tests can check which ones
 * arrive, in what order and how often. The cases cover scripted drops, foreign senders, seeded
 * loss and duplication, delay, jitter with and without reordering, stopping with datagrams held,
 * and Open failures.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "netsim/Relay.h"
#include "platform/Clock.h"

namespace kestrel {
namespace {

// A UDP socket on 127.0.0.1 standing for a client or the target.
class Endpoint {
public:
    Endpoint() {
        // Non-blocking, so Drain can read until recvfrom fails rather than block on an empty
        // socket.
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        // Port 0 lets the kernel choose; getsockname then reads back the chosen port.
        sockaddr_in sa = Addr(0);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        socklen_t len = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~Endpoint() { close(fd_); }
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    uint16_t port() const { return port_; }
    void Send(uint32_t number, uint16_t port) const {
        sockaddr_in sa = Addr(port);
        // The number goes out in host byte order; only this process reads it back, so no
        // conversion is needed.
        ASSERT_EQ(sendto(fd_, &number, sizeof number, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
                  static_cast<ssize_t>(sizeof number));
    }
    // Appends every datagram waiting now; remembers the last sender's port.
    void Drain(std::vector<uint32_t>& out) {
        for (;;) {
            uint32_t number = 0;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, &number, sizeof number, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // A negative result means no datagram is waiting (or an error), which ends the drain.
            if (n < 0) return;
            // A datagram of another size is not recorded but still updates lastFrom_.
            if (n == sizeof number) out.push_back(number);
            lastFrom_ = ntohs(from.sin_port);
        }
    }
    bool Readable(int timeoutMs) const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, timeoutMs) == 1;
    }
    uint16_t lastFrom() const { return lastFrom_; }

private:
    static sockaddr_in Addr(uint16_t port) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sa;
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    uint16_t lastFrom_ = 0;
};

// Copies the relay has still to release in one direction.
uint64_t Pending(const DirectionStats& d) {
    // Each received datagram is dropped, lost or queued, and duplication adds a copy; each queued
    // copy ends as sent, an error or an overflow. For example, 8 received, 3 dropped and 5 sent
    // leaves 0.
    return d.received - d.dropped - d.lost + d.duplicated - d.sent - d.errors - d.overflow;
}

// A relay running on its own thread for the life of the object.
class RunningRelay {
public:
    // Open binds the sockets before the thread starts, so port() and UpstreamPort() are valid at
    // once; Run starts only when Open succeeded.
    explicit RunningRelay(RelayConfig config) : relay_(std::move(config)) {
        std::string error;
        ok_ = relay_.Open(error);
        EXPECT_TRUE(ok_) << error;
        if (ok_) thread_ = std::thread([this] { relay_.Run(); });
    }
    ~RunningRelay() { Stop(); }
    // relay_.Stop must come before join so that Run returns. After one Stop the thread is no
    // longer joinable, so the destructor's call does nothing.
    void Stop() {
        if (thread_.joinable()) {
            relay_.Stop();
            thread_.join();
        }
    }
    CRelay& relay() { return relay_; }
    uint16_t port() const { return relay_.ListenPort(); }

    // Waits (up to 20 s) until condition holds, draining sink meanwhile.
    bool WaitFor(const std::function<bool(const RelayStats&)>& condition, Endpoint* sink = nullptr,
                 std::vector<uint32_t>* got = nullptr) {
        // 2000 rounds of about 10 ms each give the 20 s limit.
        for (int i = 0; i < 2000; ++i) {
            if (sink) sink->Drain(*got);
            if (condition(relay_.Stats())) {
                // The relay's counters can change just before the datagram lands, so one more
                // drain collects copies that arrived meanwhile.
                if (sink) sink->Drain(*got);
                return true;
            }
            if (sink) {
                // Waits up to 10 ms but wakes as soon as a datagram arrives.
                sink->Readable(10);
            } else {
                SleepMs(10);
            }
        }
        return false;
    }

    // Sends numbers first..last from the client in small bursts, each burst
    // once the relay has taken the one before, so no buffer overflows.
    void SendUp(Endpoint& client, uint32_t first, uint32_t last, Endpoint* sink = nullptr,
                std::vector<uint32_t>* got = nullptr) {
        for (uint32_t n = first; n <= last; ++n) {
            client.Send(n, port());
            // Waits after every 16th number and after the last. For 1..40 it waits after 16, 32
            // and 40, until up.received reaches receivedUp_ plus 16, 32 and 40.
            if ((n - first) % 16 == 15 || n == last) {
                const uint64_t expected = receivedUp_ + (n - first) + 1;
                ASSERT_TRUE(
                    WaitFor([&](const RelayStats& s) { return s.up.received >= expected; }, sink, got));
            }
        }
        // Keeps the running total, so a later SendUp waits for the right count.
        receivedUp_ += last - first + 1;
    }

private:
    CRelay relay_;
    std::thread thread_;
    bool ok_ = false;
    uint64_t receivedUp_ = 0;
};

RelayConfig ConfigFor(const Endpoint& target) {
    RelayConfig c;
    c.targetPort = target.port();
    return c;
}

TEST(CRelay, ScriptedDropsRemoveExactlyThoseDatagramsInEachDirection) {
    Endpoint client, target;
    RelayConfig config = ConfigFor(target);
    // Drops are inclusive first-last ranges of 1-based datagram numbers, counted per direction: 2
    // and 5-6 remove the 2nd, 5th and 6th of 1..8.
    config.up.drops = {{2, 2}, {5, 6}};
    config.down.drops = {{1, 1}, {4, 4}};
    RunningRelay r(config);

    std::vector<uint32_t> atTarget;
    r.SendUp(client, 1, 8, &target, &atTarget);
    ASSERT_TRUE(r.WaitFor([](const RelayStats& s) { return Pending(s.up) == 0; }, &target, &atTarget));
    EXPECT_EQ(atTarget, (std::vector<uint32_t>{1, 3, 4, 7, 8}));
    EXPECT_NE(target.lastFrom(), r.port());  // the target sees the relay's other socket
    EXPECT_EQ(target.lastFrom(), r.relay().UpstreamPort());

    // Replies go to the last client the relay heard.
    std::vector<uint32_t> atClient;
    // The replies go to the relay's target-side socket; the down drops 1 and 4 remove the 1st and
    // 4th replies, 101 and 104.
    for (uint32_t n = 101; n <= 105; ++n) target.Send(n, r.relay().UpstreamPort());
    // Pending alone is 0 before any reply is received, so the received count of 5 is required too.
    ASSERT_TRUE(r.WaitFor([](const RelayStats& s) { return s.down.received == 5 && Pending(s.down) == 0; },
                          &client, &atClient));
    EXPECT_EQ(atClient, (std::vector<uint32_t>{102, 103, 105}));
    EXPECT_EQ(client.lastFrom(), r.port());

    const RelayStats s = r.relay().Stats();
    EXPECT_EQ(s.up.received, 8u);
    EXPECT_EQ(s.up.dropped, 3u);
    EXPECT_EQ(s.up.sent, 5u);
    EXPECT_EQ(s.down.dropped, 2u);
    EXPECT_EQ(s.down.sent, 3u);
    EXPECT_EQ(s.up.lost + s.up.duplicated + s.up.errors + s.up.reordered, 0u);
}

TEST(CRelay, DatagramsFromStrangersOnTheTargetSideAreNotRelayed) {
    Endpoint client, target, stranger;
    RunningRelay r(ConfigFor(target));
    std::vector<uint32_t> atTarget;
    // The client sends first so the relay knows whom to send replies to.
    r.SendUp(client, 1, 1, &target, &atTarget);
    // A sender other than the target is counted as foreign and not relayed, so only 7 reaches the
    // client.
    stranger.Send(666, r.relay().UpstreamPort());
    target.Send(7, r.relay().UpstreamPort());
    std::vector<uint32_t> atClient;
    ASSERT_TRUE(r.WaitFor([](const RelayStats& s) { return s.foreign == 1 && s.down.sent == 1; }, &client,
                          &atClient));
    EXPECT_EQ(atClient, (std::vector<uint32_t>{7}));
}

// What one run of 300 datagrams through a lossy, duplicating relay delivers.
std::map<uint32_t, int> LossyRun(uint64_t seed, RelayStats& stats) {
    Endpoint client, target;
    RelayConfig config = ConfigFor(target);
    config.seed = seed;
    // 20 percent loss and 15 percent duplication on the up direction only.
    config.up.lossPercent = 20;
    config.up.duplicate_percent = 15;
    RunningRelay r(config);
    std::vector<uint32_t> got;
    r.SendUp(client, 1, 300, &target, &got);
    EXPECT_TRUE(r.WaitFor([](const RelayStats& s) { return Pending(s.up) == 0; }, &target, &got));
    stats = r.relay().Stats();
    std::map<uint32_t, int> copies;
    // Maps each number to how many copies of it arrived.
    for (uint32_t n : got) ++copies[n];
    return copies;
}

TEST(CRelay, LossAndDuplicationAreReproducibleFromTheSeed) {
    RelayStats first, second, other;
    const auto a = LossyRun(11, first);
    const auto b = LossyRun(11, second);
    const auto c = LossyRun(12, other);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(first.up.lost, second.up.lost);
    EXPECT_EQ(first.up.duplicated, second.up.duplicated);
    EXPECT_EQ(first.up.received, 300u);
    // What arrived matches the counters.
    uint64_t copies = 0, twice = 0;
    for (const auto& [n, k] : a) {
        copies += static_cast<uint64_t>(k);
        twice += k == 2;
    }
    // A lost number never appears, a duplicated one appears twice, and the copies add up to sent;
    // the lower bounds lie well below the 60 that 20 percent of 300 gives.
    EXPECT_EQ(a.size(), 300u - first.up.lost);
    EXPECT_EQ(twice, first.up.duplicated);
    EXPECT_EQ(copies, first.up.sent);
    EXPECT_GT(first.up.lost, 30u);
    EXPECT_GT(first.up.duplicated, 15u);
}

TEST(CRelay, DelayHoldsEachDatagram) {
    Endpoint client, target;
    RelayConfig config = ConfigFor(target);
    config.up.delayMs = 40;
    RunningRelay r(config);
    const uint64_t start = MonotonicMicros();
    client.Send(1, r.port());
    ASSERT_TRUE(target.Readable(10000));
    // 40 ms is 40000 microseconds, measured from just before the send.
    EXPECT_GE(MonotonicMicros() - start, 40000u);
}

TEST(CRelay, JitterReordersOnlyWhenAllowed) {
    for (bool reorder : {false, true}) {
        SCOPED_TRACE(reorder);
        Endpoint client, target;
        RelayConfig config = ConfigFor(target);
        // 30 of jitter over 120 datagrams; without reordering the arrival order must still be
        // ascending.
        config.up.jitterMs = 30;
        config.up.reorder = reorder;
        RunningRelay r(config);
        std::vector<uint32_t> got;
        r.SendUp(client, 1, 120, &target, &got);
        ASSERT_TRUE(r.WaitFor([](const RelayStats& s) { return Pending(s.up) == 0; }, &target, &got));
        ASSERT_EQ(got.size(), 120u);
        const bool in_order = std::is_sorted(got.begin(), got.end());
        const RelayStats s = r.relay().Stats();
        if (reorder) {
            EXPECT_FALSE(in_order);
            EXPECT_GT(s.up.reordered, 0u);
        } else {
            EXPECT_TRUE(in_order);
            EXPECT_EQ(s.up.reordered, 0u);
        }
    }
}

TEST(CRelay, StopEndsTheRunAndCountsWhatWasHeld) {
    Endpoint client, target;
    RelayConfig config = ConfigFor(target);
    // 600000 ms is ten minutes, so nothing is released before Stop.
    config.up.delayMs = 600000;
    RunningRelay r(config);
    // Without a sink, SendUp only waits until the relay has received all three.
    r.SendUp(client, 1, 3);
    r.Stop();
    const RelayStats s = r.relay().Stats();
    // Copies still held at Stop are counted as unsent and never sent.
    EXPECT_EQ(s.up.unsent, 3u);
    EXPECT_EQ(s.up.sent, 0u);
    EXPECT_FALSE(target.Readable(0));
    const std::string text = FormatRelayStats(s);
    EXPECT_NE(text.find("up: received=3 sent=0"), std::string::npos) << text;
    EXPECT_NE(text.find("unsent=3"), std::string::npos) << text;
}

TEST(CRelay, OpenReportsBadAddresses) {
    struct Case {
        const char* listen;
        const char* target;
        uint16_t targetPort;
    };
    const Case cases[] = {
        {"not-an-address", "127.0.0.1", 5004},
        {"127.0.0.1", "no..such..host", 5004},
        {"127.0.0.1", "127.0.0.1", 0},
    };
    // A bad listen address, a host that cannot be resolved and target port 0 must each make Open
    // fail with a message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listen + std::string(" ") + c.target);
        RelayConfig config;
        config.listen_address = c.listen;
        config.targetHost = c.target;
        config.targetPort = c.targetPort;
        CRelay relay(config);
        std::string error;
        EXPECT_FALSE(relay.Open(error));
        EXPECT_FALSE(error.empty());
    }
    // A port in use.
    Endpoint taken;
    RelayConfig config;
    // taken already holds this port, so the relay's bind fails and the message says so.
    config.listen_port = taken.port();
    config.targetPort = 5004;
    CRelay relay(config);
    std::string error;
    EXPECT_FALSE(relay.Open(error));
    EXPECT_NE(error.find("bind"), std::string::npos) << error;
}

}  // namespace
}  // namespace kestrel
