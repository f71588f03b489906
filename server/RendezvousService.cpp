// CRendezvousService: the Shared Directory's UDP services on port 3435.
#include "RendezvousService.h"

#include <algorithm>
#include <cstring>

#include "net/ErrorText.h"
#include "net/ServiceKey.h"
#include "platform/Clock.h"
#include "store/DestinationKind.h"

namespace kestrel {
namespace {

// Larger than any datagram of the service, so that a longer one is noticed
// (and dropped) rather than read in part.
constexpr size_t kReceiveBytes = 2048;
constexpr uint32_t kSweepEveryMs = 10000;

}  // namespace

CRendezvousService::CRendezvousService(RendezvousConfig config) : config_(std::move(config)) {}

CRendezvousService::~CRendezvousService() {
    if (socket_ >= 0) SocketClose(socket_);
    if (testSocket_ >= 0) SocketClose(testSocket_);
}

bool CRendezvousService::Open(std::string& error) {
    if (socket_ >= 0) {
        error = "already open";
        return false;
    }
    const uint32_t address = ParseDottedQuad(config_.Address.c_str());
    if (address == 0xFFFFFFFFu) {
        error = "not an IPv4 address: " + config_.Address;
        return false;
    }
    if (config_.Port < 0 || config_.Port > 65535) {
        error = "not a port number: " + std::to_string(config_.Port);
        return false;
    }
    if (!DeriveServiceKey(config_.ServerKeyWord, config_.VersionServerHost, encrypt_, decrypt_)) {
        error = "the key cannot be made";
        return false;
    }
    const int fd = SocketCreate(false);
    if (fd < 0) {
        ComposeErrorText(DK_INTERNET, -fd, error);
        return false;
    }
    int rc = SocketSetNonBlocking(fd);
    if (rc == 0) rc = SocketBindAddress(fd, {address, static_cast<uint16_t>(config_.Port)});
    if (rc == 0) rc = SocketGetSockName(fd, local_);
    if (rc < 0) {
        std::string reason;
        ComposeErrorText(DK_INTERNET, -rc, reason);
        error = "cannot listen on " + config_.Address + ":" + std::to_string(config_.Port) + ": " + reason;
        SocketClose(fd);
        return false;
    }
    socket_ = fd;
    // Answers to tests of a port from elsewhere leave from another port
    // (below); without it they leave from this one.
    const int testFd = SocketCreate(false);
    if (testFd >= 0 && (SocketSetNonBlocking(testFd) != 0 || SocketBindAddress(testFd, {address, 0}) != 0)) {
        SocketClose(testFd);
    } else {
        testSocket_ = testFd;
    }
    lastSweep_ = TimeGetTime();
    return true;
}

int CRendezvousService::Poll(int maxDatagrams) {
    if (socket_ < 0) return 0;
    uint8_t buffer[kReceiveBytes];
    int taken = 0;
    while (taken < maxDatagrams) {
        Ipv4Endpoint from;
        const int size = SocketRecvFrom(socket_, buffer, sizeof buffer, from);
        if (size == -WSAEWOULDBLOCK) break;
        ++taken;
        if (size < 0) {
            // Too long for the buffer (consumed), or an error report about an
            // earlier answer: nothing to do with it.
            ++counters_.Dropped;
            continue;
        }
        HandleDatagram(buffer, size, from);
    }
    const uint32_t now = TimeGetTime();
    if (now - lastSweep_ >= kSweepEveryMs) {
        ForgetSilentUsers(now);
        lastSweep_ = now;
    }
    return taken;
}

void CRendezvousService::HandleDatagram(uint8_t* data, int size, Ipv4Endpoint from) {
    if (from.address == 0 || from.port == 0) {
        ++counters_.Dropped;
        return;
    }
    switch (static_cast<size_t>(size)) {
        case kRegistrationBytes:
            HandleRequest(data, from);
            return;
        case kKeepAliveBytes:
            HandleKeepAlive(data, from);
            return;
        case kPublicAddressBytes:
            HandleGreeting(data, from);
            return;
        default:
            ++counters_.Dropped;
            return;
    }
}

void CRendezvousService::HandleRequest(uint8_t* data, Ipv4Endpoint from) {
    RendezvousRequest request;
    if (!AesDecryptBlocks(data, 2 * kAesBlockBytes, decrypt_) || !ParseRendezvousRequest(data, request)) {
        ++counters_.Dropped;
        return;
    }
    uint8_t answer[kRegistrationBytes];
    if (request.GlobalId != 0) {
        if (!SetUserEndpoint(request.GlobalId, from)) {
            ++counters_.Dropped;
            return;
        }
        ++counters_.Registrations;
        BuildRegistrationAnswer(from.port, request.GlobalId, answer);
        Send(answer, sizeof answer, from);
        return;
    }
    // A reachability test goes back to the sender's address, at the port it
    // names; the content does not matter to the tester.
    Ipv4Endpoint to = from;
    if (request.Port != kAnswerToSourcePort) to.port = request.Port;
    if (to.port == 0) {
        ++counters_.Dropped;
        return;
    }
    ++counters_.Tests;
    BuildRegistrationAnswer(from.port, 0, answer);
    // A test of another port than the one it came from asks whether a
    // datagram from anywhere gets in (a mapped port), so the answer leaves
    // from another port. Sent from this one, a router that tracks
    // connections would take it for the start of a flow back to this
    // service, and a later datagram from that port to us (a pinhole) would
    // then have to leave from another public port.
    Send(answer, sizeof answer, to, to.port != from.port && testSocket_ >= 0 ? testSocket_ : socket_);
}

void CRendezvousService::HandleKeepAlive(const uint8_t* data, Ipv4Endpoint from) {
    if (std::any_of(data, data + kKeepAliveBytes, [](uint8_t b) { return b != kKeepAliveFill; })) {
        ++counters_.Dropped;
        return;
    }
    ++counters_.KeepAlives;
    const auto at = userAt_.find(EndpointKey(from));
    if (at == userAt_.end()) return;
    const auto user = users_.find(at->second);
    if (user != users_.end()) user->second.lastHeard = TimeGetTime();
}

void CRendezvousService::HandleGreeting(uint8_t* data, Ipv4Endpoint from) {
    if (!AesDecryptBlocks(data, kAesBlockBytes, decrypt_) || !IsPublicAddressGreeting(data)) {
        ++counters_.Dropped;
        return;
    }
    ++counters_.Greetings;
    uint8_t answer[kPublicAddressBytes];
    BuildPublicAddressAnswer(FormatIpv4(from.address), answer);
    Send(answer, sizeof answer, from);
}

void CRendezvousService::Send(uint8_t* plain, size_t size, Ipv4Endpoint to, int fromSocket) {
    if (!AesEncryptBlocks(plain, size, encrypt_)) return;
    // A full socket buffer drops the answer, as the network may; the client asks again.
    SocketSendTo(fromSocket >= 0 ? fromSocket : socket_, plain, size, to);
}

bool CRendezvousService::SetUserEndpoint(uint32_t globalId, Ipv4Endpoint endpoint) {
    if (globalId == 0) return false;
    const uint32_t now = TimeGetTime();
    auto user = users_.find(globalId);
    if (user == users_.end()) {
        if (users_.size() >= config_.MaxUsers) ForgetSilentUsers(now);
        if (users_.size() >= config_.MaxUsers) return false;
        user = users_.emplace(globalId, User{}).first;
    } else if (user->second.endpoint != endpoint) {
        const auto old = userAt_.find(EndpointKey(user->second.endpoint));
        if (old != userAt_.end() && old->second == globalId) userAt_.erase(old);
    }
    user->second.endpoint = endpoint;
    user->second.lastHeard = now;
    userAt_[EndpointKey(endpoint)] = globalId;
    return true;
}

void CRendezvousService::SetLocalAddress(uint32_t globalId, std::string_view address) {
    const auto user = users_.find(globalId);
    if (user != users_.end()) user->second.localAddress.assign(address);
}

std::optional<Ipv4Endpoint> CRendezvousService::FindUser(uint32_t globalId) const {
    const auto user = users_.find(globalId);
    if (user == users_.end() || TimeGetTime() - user->second.lastHeard >= config_.UserLifetimeMs) {
        return std::nullopt;
    }
    return user->second.endpoint;
}

void CRendezvousService::ForgetSilentUsers(uint32_t now) {
    for (auto user = users_.begin(); user != users_.end();) {
        if (now - user->second.lastHeard < config_.UserLifetimeMs) {
            ++user;
            continue;
        }
        const auto at = userAt_.find(EndpointKey(user->second.endpoint));
        if (at != userAt_.end() && at->second == user->first) userAt_.erase(at);
        user = users_.erase(user);
    }
}

bool CRendezvousService::InvitePair(uint32_t first, uint32_t second) {
    return InvitePair(InviteParty{first, {}, {}}, InviteParty{second, {}, {}});
}

bool CRendezvousService::InvitePair(const InviteParty& first, const InviteParty& second) {
    if (first.GlobalId == 0 || first.GlobalId == second.GlobalId) return false;
    // A registered user is where its datagrams come from; anyone else where
    // its entry says.
    const auto where = [this](const InviteParty& party, User& user) {
        const auto known = FindUser(party.GlobalId);
        if (known) {
            user = users_.at(party.GlobalId);
        } else if (party.Entry.address != 0 && party.Entry.port != 0) {
            user.endpoint = party.Entry;
        } else {
            return false;
        }
        if (!party.LocalAddress.empty()) user.localAddress = party.LocalAddress;
        return true;
    };
    User a, b;
    if (!where(first, a) || !where(second, b)) return false;
    const bool sentA = SendInvitation(a, second.GlobalId, b);
    const bool sentB = SendInvitation(b, first.GlobalId, a);
    return sentA && sentB;
}

bool CRendezvousService::SendInvitation(const User& to, uint32_t aboutId, const User& about) {
    HolePunchInvitation invitation;
    invitation.IpAddress = FormatIpv4(about.endpoint.address);
    invitation.PortNumber = about.endpoint.port;
    invitation.GlobalId = aboutId;
    invitation.LocalIp = about.localAddress;
    uint8_t text[kInvitationBytes];
    if (!BuildHolePunchInvitation(invitation, text)) return false;
    ++counters_.Invitations;
    Send(text, sizeof text, to.endpoint);
    return true;
}

}  // namespace kestrel
