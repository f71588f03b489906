// CRendezvousService: the Shared Directory's UDP services on port 3435.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "net/crypto/AesContext.h"
#include "net/proto/Rendezvous.h"
#include "platform/SocketApi.h"

namespace kestrel {

struct RendezvousConfig {
    std::string Address = "0.0.0.0";  // dotted IPv4 address to listen on; 0.0.0.0: all
    int Port = kRendezvousPort;       // 0: a port the system chooses
    // The key: the key word followed by the version server's first address,
    // as the codecs make it.
    std::string ServerKeyWord = "Tern";
    std::string VersionServerHost = "localhost";
    // Users kept at most; a registration beyond it is not answered.
    size_t MaxUsers = 100000;
    // A user not heard from (registration or keep-alive) for this long is forgotten.
    uint32_t UserLifetimeMs = 180000;
};

// One UDP socket that answers the codecs:
// - a registration (256 bytes, naming a user) with the public port it came
//   from, and remembers the user there;
// - a keep-alive (32 bytes of 0x37) by keeping the user at that address;
// - the public-address greeting (512 bytes) with the sender's address;
// - a reachability test packet (256 bytes, naming no user) with a 256-byte
//   datagram to the port it names, or to its own port for 0xFFFF (from
//   another port of the server when the port named is not the sender's);
// Anything else, including datagrams too long for the buffer, is dropped.
// Each datagram costs a bounded amount of work and at most one answer; the
// user table is bounded and forgets users that fall silent.
//
// One thread drives an object (Poll, InvitePair and the rest); it never
// blocks except in Open, which resolves the version server's name.
class CRendezvousService {
public:
    explicit CRendezvousService(RendezvousConfig config);
    ~CRendezvousService();
    CRendezvousService(const CRendezvousService&) = delete;
    CRendezvousService& operator=(const CRendezvousService&) = delete;

    // Makes the key and binds the socket. False with a reason in error.
    bool Open(std::string& error);
    // The descriptor to wait on for datagrams; -1 before Open.
    int GetHandle() const { return socket_; }
    // Where the socket listens (after Open).
    Ipv4Endpoint GetLocalEndpoint() const { return local_; }

    // Handles the datagrams waiting, at most maxDatagrams of them, and
    // forgets users that fell silent. Returns how many were taken; never blocks.
    int Poll(int maxDatagrams = 64);
    // Handles one received datagram (enciphered, as it came; deciphered in
    // place) from a sender. What Poll does with each datagram it reads.
    void HandleDatagram(uint8_t* data, int size, Ipv4Endpoint from);

    // Records that a user can be reached at endpoint (the public address and
    // port its datagrams come from). False when the table is full.
    bool SetUserEndpoint(uint32_t globalId, Ipv4Endpoint endpoint);
    // The address a user has inside its own network, sent as "localip" in
    // invitations that name it. Ignored for an unknown user.
    void SetLocalAddress(uint32_t globalId, std::string_view address);
    // Where a user was last heard from; nothing when unknown or forgotten.
    std::optional<Ipv4Endpoint> FindUser(uint32_t globalId) const;
    size_t UserCount() const { return users_.size(); }

    // Sends each of two known users a hole-punch invitation naming the
    // other, so that each opens its gateway towards the other. False (nothing
    // sent) when either user is unknown or they are the same.
    bool InvitePair(uint32_t first, uint32_t second);
    // One of a pair to invite. A user that has not registered (a codec that
    // listens on a port of its own sends keep-alives, which name nobody) is
    // reached at Entry, where its directory entry says it is; the local
    // address, when given, is the one its invitations name.
    struct InviteParty {
        uint32_t GlobalId = 0;
        std::string LocalAddress;
        Ipv4Endpoint Entry;  // address 0: none
    };
    bool InvitePair(const InviteParty& first, const InviteParty& second);

    struct Counters {
        uint64_t Registrations = 0;
        uint64_t KeepAlives = 0;
        uint64_t Greetings = 0;
        uint64_t Tests = 0;
        uint64_t Invitations = 0;
        uint64_t Dropped = 0;  // not for this service, too long, or refused
    };
    const Counters& GetCounters() const { return counters_; }

private:
    struct User {
        Ipv4Endpoint endpoint;
        uint32_t lastHeard = 0;
        std::string localAddress;
    };

    void HandleRequest(uint8_t* data, Ipv4Endpoint from);
    void HandleKeepAlive(const uint8_t* data, Ipv4Endpoint from);
    void HandleGreeting(uint8_t* data, Ipv4Endpoint from);
    bool SendInvitation(const User& to, uint32_t aboutId, const User& about);
    // Enciphers and sends from the service's socket, or from the one given.
    void Send(uint8_t* plain, size_t size, Ipv4Endpoint to, int fromSocket = -1);
    void ForgetSilentUsers(uint32_t now);
    static uint64_t EndpointKey(Ipv4Endpoint endpoint) {
        return static_cast<uint64_t>(endpoint.address) << 16 | endpoint.port;
    }

    RendezvousConfig config_;
    int socket_ = -1;
    int testSocket_ = -1;  // answers tests of a port from elsewhere
    Ipv4Endpoint local_;
    AesContext encrypt_;
    AesContext decrypt_;
    std::unordered_map<uint32_t, User> users_;
    std::unordered_map<uint64_t, uint32_t> userAt_;  // endpoint to user
    uint32_t lastSweep_ = 0;
    Counters counters_;
};

}  // namespace kestrel
