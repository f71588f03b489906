// CRelay: a UDP relay between clients and one target that impairs the traffic.
#include "netsim/Relay.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <queue>
#include <vector>

#include "platform/Clock.h"

namespace kestrel {
namespace {

// Any UDP payload fits in a buffer of this size, so recvfrom never truncates a datagram.
constexpr size_t kMaxDatagram = 65536;
// Enough room in the system for bursts while the relay sleeps.
constexpr int kSocketBufferBytes = 4 << 20;
// Datagrams taken from one socket per wake-up, so that neither direction
// nor the release of held datagrams waits long behind the other.
constexpr int kBurst = 64;

// Also indexes impairers and highestSent, and selects stats.up or stats.down in Of.
enum Direction { kUp = 0, kDown = 1 };

// One queued copy of a datagram. number is the impairer's per-direction sequence number, compared
// at send time to count reordering.
struct Held {
    uint64_t releaseUs;
    uint64_t order;  // keeps copies with the same release time in arrival order
    Direction direction;
    uint64_t number;
    std::vector<uint8_t> data;
};

// std::priority_queue keeps its greatest element on top, and here "greater" means a later release,
// so top() is the earliest release. Among equal releases the lower order wins: releases 5 and 5
// with orders 3 and 7 leave order 3 first.
struct LaterFirst {
    bool operator()(const Held& a, const Held& b) const {
        return a.releaseUs != b.releaseUs ? a.releaseUs > b.releaseUs : a.order > b.order;
    }
};

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Returns a nonblocking UDP socket bound to local, or -1 with the reason in error and the socket
// closed. The buffer size options are best effort, and their results are ignored.
int OpenUdp(const sockaddr_in& local, std::string& error) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = Errno("socket");
        return -1;
    }
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        error = Errno("bind");
        close(fd);
        return -1;
    }
    return fd;
}

// Returns 0 when getsockname fails, for example on a descriptor of -1 before Open.
uint16_t LocalPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

// Takes only the first IPv4 address getaddrinfo returns and puts the given port on it. The port is
// never looked up as a service.
bool Resolve(const std::string& host, uint16_t port, sockaddr_in& out, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0 || list == nullptr) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return false;
    }
    out = *reinterpret_cast<const sockaddr_in*>(list->ai_addr);
    out.sin_port = htons(port);
    freeaddrinfo(list);
    return true;
}

// Only address and port are compared; these are the fields a datagram from the target must match.
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

struct CRelay::Impl {
    // The two directions are seeded with seed and its bitwise complement. Each draws its own
    // stream, yet both stay reproducible from one seed.
    explicit Impl(RelayConfig c)
        : config(std::move(c)),
          impairers{CImpairer(config.up, config.seed), CImpairer(config.down, ~config.seed)} {}

    void Receive(int fd, Direction direction);
    void ReleaseDue(uint64_t nowUs);

    RelayConfig config;
    CImpairer impairers[2];
    int listen_fd = -1;
    int upstreamFd = -1;
    int wakeFd = -1;
    sockaddr_in target{};
    // The sender of the latest datagram on the listening socket, where replies from the target go.
    // haveClient stays false until the first one arrives.
    sockaddr_in client{};
    bool haveClient = false;
    std::priority_queue<Held, std::vector<Held>, LaterFirst> held;
    // A counter stamped on each queued copy as the tie-break for equal release times.
    uint64_t order = 0;
    // The highest datagram number sent per direction. A copy with a lower number sent later counts
    // as reordered.
    uint64_t highestSent[2] = {0, 0};
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kMaxDatagram);

    // Lets Stats() copy the counters from another thread while Run updates them. Receive and
    // ReleaseDue hold it around their whole per-datagram step.
    mutable std::mutex statsMutex;
    RelayStats stats;
    DirectionStats& Of(Direction d) { return d == kUp ? stats.up : stats.down; }
};

// Reads up to kBurst datagrams without blocking. For each one the impairer picks a copy count and
// a release time per copy, and each copy is queued. Up arrivals make their sender the client. Down
// arrivals from anyone but the target are counted as foreign and never reach the impairer.
void CRelay::Impl::Receive(int fd, Direction direction) {
    for (int i = 0; i < kBurst; ++i) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n =
            recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // On this nonblocking socket a negative result ends the burst early, as when nothing is
        // left to read.
        if (n < 0) return;  // drained (or an error report about an earlier send)
        const uint64_t nowUs = MonotonicMicros();
        std::lock_guard<std::mutex> lock(statsMutex);
        if (direction == kUp) {
            // Every client datagram moves the reply address, so with several clients the replies
            // follow whoever sent last.
            client = from;
            haveClient = true;
        } else if (!SameEndpoint(from, target)) {
            ++stats.foreign;
            continue;
        }
        DirectionStats& s = Of(direction);
        ++s.received;
        // Next runs once per accepted datagram, so numbering and the random stream advance in
        // arrival order; a foreign datagram takes no number.
        DatagramFate fate = impairers[direction].Next(nowUs);
        if (fate.scriptedDrop) ++s.dropped;
        if (fate.lost) ++s.lost;
        if (fate.copies == 2) ++s.duplicated;
        for (int c = 0; c < fate.copies; ++c) {
            // Once kMaxHeld copies are waiting, further copies are counted as overflow and not
            // queued. The datagram was still counted as received.
            if (held.size() >= kMaxHeld) {
                ++s.overflow;
                continue;
            }
            held.push(Held{fate.releaseUs[c], order++, direction, fate.number,
                           std::vector<uint8_t>(buffer.begin(), buffer.begin() + n)});
        }
    }
}

// Sends each held copy whose release time has come, earliest first. Up copies leave the upstream
// socket for the target; down copies leave the listening socket for the current client. A down
// copy while no client is known, or a failed sendto, counts as an error, and the copy is discarded
// without a retry.
void CRelay::Impl::ReleaseDue(uint64_t nowUs) {
    while (!held.empty() && held.top().releaseUs <= nowUs) {
        const Held& h = held.top();
        std::lock_guard<std::mutex> lock(statsMutex);
        DirectionStats& s = Of(h.direction);
        const int fd = h.direction == kUp ? upstreamFd : listen_fd;
        const sockaddr_in* to = h.direction == kUp ? &target : (haveClient ? &client : nullptr);
        if (to == nullptr || sendto(fd, h.data.data(), h.data.size(), 0,
                                    reinterpret_cast<const sockaddr*>(to), sizeof *to) < 0) {
            ++s.errors;
        } else {
            ++s.sent;
            // Example: numbers 1 and 3 sent, then 2. Since 2 < 3, one reordered is counted and
            // highestSent stays 3. A duplicate carrying the current highest number counts as
            // neither.
            if (h.number < highestSent[h.direction]) ++s.reordered;
            if (h.number > highestSent[h.direction]) highestSent[h.direction] = h.number;
        }
        // h refers to the top element, so the pop must come after its last use.
        held.pop();
    }
}

CRelay::CRelay(RelayConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

// Closes only the descriptors that Open managed to create; -1 marks the others.
CRelay::~CRelay() {
    for (int fd : {impl_->listen_fd, impl_->upstreamFd, impl_->wakeFd}) {
        if (fd >= 0) close(fd);
    }
}

uint16_t CRelay::ListenPort() const {
    return LocalPort(impl_->listen_fd);
}
uint16_t CRelay::UpstreamPort() const {
    return LocalPort(impl_->upstreamFd);
}

// The listen address and the target are checked before any socket opens, so a bad argument leaves
// nothing open. After a later failure, descriptors already opened stay in Impl for the destructor.
// A listen_fd of 0 or more makes further Open calls report "already open".
bool CRelay::Open(std::string& error) {
    Impl& m = *impl_;
    if (m.listen_fd >= 0) {
        error = "already open";
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(m.config.listen_port);
    if (inet_pton(AF_INET, m.config.listen_address.c_str(), &local.sin_addr) != 1) {
        error = "not an IPv4 address: " + m.config.listen_address;
        return false;
    }
    if (!Resolve(m.config.targetHost, m.config.targetPort, m.target, error)) return false;
    // This check comes after Resolve, so an unresolvable host is reported first.
    if (m.config.targetPort == 0) {
        error = "the target needs a port";
        return false;
    }
    m.listen_fd = OpenUdp(local, error);
    if (m.listen_fd < 0) return false;
    // The target side takes any address and a port of its own, so the target
    // may lie on another interface than the clients.
    sockaddr_in upstream{};
    upstream.sin_family = AF_INET;
    // The port stays 0, so the system picks the upstream port; UpstreamPort reads it back.
    upstream.sin_addr.s_addr = htonl(INADDR_ANY);
    m.upstreamFd = OpenUdp(upstream, error);
    if (m.upstreamFd < 0) return false;
    m.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m.wakeFd < 0) {
        error = Errno("eventfd");
        return false;
    }
    return true;
}

// Only writes the eventfd counter, which may be done from a signal handler. Before Open, wakeFd is
// -1 and nothing happens. A write made before Run stays in the counter, so Run's first ppoll sees
// it and returns.
void CRelay::Stop() {
    const uint64_t one = 1;
    if (impl_->wakeFd >= 0) {
        ssize_t rc = write(impl_->wakeFd, &one, sizeof one);
        (void)rc;
    }
}

// Each pass sends what is due, then sleeps in ppoll until the earliest release time or until a
// socket or the eventfd is readable. With nothing held it waits without a time-out. Returns at
// once if Open never opened the listening socket.
void CRelay::Run() {
    Impl& m = *impl_;
    if (m.listen_fd < 0) return;
    // The kernel may otherwise let a poll time-out run 50 us late to batch
    // wake-ups; releases should be on time.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    pollfd fds[3] = {{m.listen_fd, POLLIN, 0}, {m.upstreamFd, POLLIN, 0}, {m.wakeFd, POLLIN, 0}};
    for (;;) {
        m.ReleaseDue(MonotonicMicros());
        timespec wait{};
        timespec* timeout = nullptr;
        if (!m.held.empty()) {
            const uint64_t nowUs = MonotonicMicros();
            const uint64_t next = m.held.top().releaseUs;
            // A release time already past gives a zero time-out, so ppoll only checks readiness.
            const uint64_t deltaUs = next > nowUs ? next - nowUs : 0;
            // Example: deltaUs 1500250 gives 1 s and 500250000 ns.
            wait.tv_sec = static_cast<time_t>(deltaUs / 1000000u);
            wait.tv_nsec = static_cast<long>(deltaUs % 1000000u) * 1000L;
            timeout = &wait;
        }
        int rc = ppoll(fds, 3, timeout, nullptr);
        // EINTR, an interrupting signal, just loops again; any other ppoll error ends the relay.
        if (rc < 0 && errno != EINTR) break;
        // After a time-out or an interruption, the loop returns to send the copies that are now
        // due.
        if (rc <= 0) continue;
        // A stop request is checked before the sockets, so datagrams waiting to be read are left
        // unread.
        if (fds[2].revents & POLLIN) break;
        if (fds[0].revents & POLLIN) m.Receive(m.listen_fd, kUp);
        if (fds[1].revents & POLLIN) m.Receive(m.upstreamFd, kDown);
    }
    // Every copy still queued counts as unsent and is discarded.
    std::lock_guard<std::mutex> lock(m.statsMutex);
    while (!m.held.empty()) {
        ++m.Of(m.held.top().direction).unsent;
        m.held.pop();
    }
    uint64_t drained = 0;
    // Reading resets the eventfd counter, so a later Run does not stop at once.
    ssize_t n = read(m.wakeFd, &drained, sizeof drained);
    (void)n;
}

RelayStats CRelay::Stats() const {
    std::lock_guard<std::mutex> lock(impl_->statsMutex);
    return impl_->stats;
}

// Builds one line for up, one for down, then the foreign count. Nine 64-bit counters of at most 20
// digits each fit in the 512-byte line.
std::string FormatRelayStats(const RelayStats& stats) {
    std::string text;
    char line[512];
    for (const auto& [name, d] : {std::pair<const char*, const DirectionStats&>{"up", stats.up},
                                  std::pair<const char*, const DirectionStats&>{"down", stats.down}}) {
        std::snprintf(line, sizeof line,
                      "%s: received=%llu sent=%llu dropped=%llu lost=%llu duplicated=%llu reordered=%llu "
                      "errors=%llu overflow=%llu unsent=%llu\n",
                      name, static_cast<unsigned long long>(d.received),
                      static_cast<unsigned long long>(d.sent), static_cast<unsigned long long>(d.dropped),
                      static_cast<unsigned long long>(d.lost), static_cast<unsigned long long>(d.duplicated),
                      static_cast<unsigned long long>(d.reordered), static_cast<unsigned long long>(d.errors),
                      static_cast<unsigned long long>(d.overflow), static_cast<unsigned long long>(d.unsent));
        text += line;
    }
    std::snprintf(line, sizeof line, "foreign: %llu\n", static_cast<unsigned long long>(stats.foreign));
    text += line;
    return text;
}

}  // namespace kestrel
