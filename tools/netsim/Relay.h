// CRelay: a UDP relay between clients and one target that impairs the traffic.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "netsim/Impairer.h"

namespace kestrel {

struct RelayConfig {
    std::string listen_address = "127.0.0.1";
    uint16_t listen_port = 0;  // 0: the system picks one
    std::string targetHost = "127.0.0.1";
    uint16_t targetPort = 0;
    uint64_t seed = 1;
    ImpairmentConfig up;    // client to target
    ImpairmentConfig down;  // target to client
};

// Counters of one direction.
struct DirectionStats {
    uint64_t received = 0;    // datagrams that arrived at the relay
    uint64_t dropped = 0;     // dropped by the drop script
    uint64_t lost = 0;        // dropped at random
    uint64_t duplicated = 0;  // datagrams sent twice
    uint64_t sent = 0;        // copies handed to the system (duplicates included)
    uint64_t reordered = 0;   // copies sent after a datagram that arrived later
    uint64_t errors = 0;      // copies the system refused, or with nobody to go to
    uint64_t overflow = 0;    // dropped because too many datagrams were held
    uint64_t unsent = 0;      // still held when the relay stopped
};

struct RelayStats {
    DirectionStats up;
    DirectionStats down;
    uint64_t foreign = 0;  // datagrams on the target side from anyone but the target
};

// Listens on listen_address:listen_port; every datagram from a client goes,
// impaired, to the target from a second socket, and every datagram the target
// sends to that socket goes, impaired, to the client heard from last (a
// middlebox without address translation tables). Datagrams are held in a
// priority queue ordered by release time and the loop sleeps in the poll
// until the next release or arrival, so it never spins.
class CRelay {
public:
    explicit CRelay(RelayConfig config);
    ~CRelay();
    CRelay(const CRelay&) = delete;
    CRelay& operator=(const CRelay&) = delete;

    // Binds both sockets. False with a reason in error. Before Run().
    bool Open(std::string& error);
    // The port clients send to, and the port the target sees datagrams from.
    uint16_t ListenPort() const;
    uint16_t UpstreamPort() const;

    // Relays until Stop(); held datagrams are then discarded. One thread.
    void Run();
    // Makes Run() return soon (also when called before it). Any thread after
    // Open(); safe in a signal handler.
    void Stop();

    // A copy of the counters. Any thread.
    RelayStats Stats() const;

    // At most this many datagrams are held at once; more are dropped.
    static constexpr size_t kMaxHeld = 65536;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The counters as text, one line per direction.
std::string FormatRelayStats(const RelayStats& stats);

}  // namespace kestrel
