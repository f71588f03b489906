/*
 * Tests how a listening CINetLink that requires a pinhole works with the rendezvous service. The
 * fixture binds a raw UDP socket on the rendezvous port of a loopback address of its own to play
 * the service. It derives the service key, and it waits on traffic through helpers that pump the
 * link until a datagram arrives or is taken. A ManualClock drives the re-registration timer. The
 * cases check what the link sends at Listen and every period, which answers set its public port,
 * and how it follows a server whose name moves. They also check punching toward an invited peer,
 * and that service datagrams never become a call.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LinkTestSupport.h"
#include "net/InetLink.h"
#include "net/ServiceKey.h"
#include "net/proto/Rendezvous.h"
#include "platform/Clock.h"
#include "store/AppState.h"

namespace kestrel {
namespace {

using namespace test;

// The GlobalID put in the config: registrations must carry it, and answers for another id are
// refused.
constexpr uint32_t kOwnId = 4242;

// A listening link that needs the rendezvous service, and a raw socket on
// port 3435 of a loopback address of its own that plays the service.
class ListeningLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Run before and after each test, because the link's public port and address live in app
        // state that the tests read.
        ResetAppState();
        directory_ = BindFreshLoopbackAddress(kRendezvousPort);
        // Stops the test when no fresh loopback address could be bound on the rendezvous port.
        ASSERT_TRUE(directory_);
        config_ = PlainConfig();
        config_.RequiresPinhole = true;
        // The service is named by the numeric address of the bound socket, so no name lookup is
        // involved.
        config_.DirectoryServerHost = FormatIpv4(directory_->Local().address);
        config_.VersionServerHost = "127.0.0.1";
        config_.ServerKeyWord = "Tern";
        config_.GlobalID = kOwnId;
        // The same keyword and version host as the config, giving the keys the test uses to
        // decipher registrations and to encipher answers as the service would.
        ASSERT_TRUE(DeriveServiceKey("Tern", "127.0.0.1", encrypt_, decrypt_));
    }
    void TearDown() override { ResetAppState(); }

    // Init, Open and Listen must succeed in that order. Port 0 asks for a system-chosen port,
    // which the cases treat as needing registration.
    std::unique_ptr<CINetLink> StartLink(int port, const LinkConfig& config) {
        auto link = std::make_unique<CINetLink>(config);
        EXPECT_TRUE(link->Init() && link->Open() && link->Listen(port));
        return link;
    }

    // What the service receives next (pumping the link meanwhile).
    std::optional<Bytes> AtDirectory(CINetLink& link, int limitMs, Ipv4Endpoint* from = nullptr) {
        std::optional<Bytes> got;
        // Receive(0, from) polls without waiting, and PumpUntil keeps the link running between
        // polls. got stays empty if limitMs passes with nothing received.
        PumpUntil(
            {&link},
            [&] {
                got = directory_->Receive(0, from);
                return got.has_value();
            },
            limitMs);
        return got;
    }

    // Sends a datagram from raw to the link and pumps until the link took it.
    void Deliver(CINetLink& link, const RawUdp& from, const Bytes& datagram, Ipv4Endpoint to) {
        // The counter is read before sending, so the wait ends on this datagram rather than on an
        // earlier one.
        const uint64_t before = link.GetCounters().DatagramsReceived;
        from.SendTo(datagram, to);
        ASSERT_TRUE(PumpUntil({&link}, [&] { return link.GetCounters().DatagramsReceived > before; }));
    }

    // plain is taken by value and enciphered in place, so the caller's bytes stay as they were.
    Bytes Enciphered(Bytes plain, const AesContext& key) const {
        AesEncryptBlocks(plain.data(), plain.size(), key);
        return plain;
    }

    // Starts at 100000 ms and moves only when a test calls Advance, so timers fire exactly at the
    // times the tests set.
    ManualClock clock_{100000};
    std::unique_ptr<RawUdp> directory_;
    LinkConfig config_;
    AesContext encrypt_, decrypt_;
};

// A system port gets an enciphered registration at Listen and again every kReregisterMs. A fixed
// port gets only keep-alives, sent from that port, and with no pinhole needed nothing is sent.
TEST_F(ListeningLinkTest, RegistersASystemPortAndKeepsAFixedOneOpen) {
    struct Case {
        const char* name;
        bool pinhole;
        bool systemPort;
        size_t atOnce;      // bytes sent at Listen (0: nothing)
        size_t every_30_s;  // bytes sent whenever 30 s have passed
    };
    const Case cases[] = {
        {"system port: registration", true, true, kRegistrationBytes, kRegistrationBytes},
        {"fixed port: keep-alive", true, false, 0, kKeepAliveBytes},
        {"no pinhole needed: nothing", false, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkConfig config = config_;
        config.RequiresPinhole = c.pinhole;
        const uint16_t fixed = FreeUdpPort();
        auto link = StartLink(c.systemPort ? 0 : fixed, config);
        Ipv4Endpoint from;
        // An expected datagram is awaited up to 5 s; one that must not come is watched for only
        // 100 ms.
        auto first = AtDirectory(*link, c.atOnce ? 5000 : 100, &from);
        ASSERT_EQ(first.has_value(), c.atOnce != 0);
        if (first) {
            ASSERT_EQ(first->size(), kRegistrationBytes);
            AesDecryptBlocks(first->data(), first->size(), decrypt_);
            RendezvousRequest request;
            ASSERT_TRUE(ParseRendezvousRequest(first->data(), request));
            EXPECT_EQ(request.GlobalId, kOwnId);
            EXPECT_EQ(request.Port, kAnswerToSourcePort);
        }
        // One millisecond short of the period must stay silent, and the last millisecond triggers
        // the send, so the timer fires at exactly kReregisterMs.
        clock_.Advance(CINetLink::kReregisterMs - 1);
        EXPECT_FALSE(AtDirectory(*link, 50).has_value());
        clock_.Advance(1);
        auto again = AtDirectory(*link, c.every_30_s ? 5000 : 100, &from);
        ASSERT_EQ(again.has_value(), c.every_30_s != 0);
        if (again) {
            EXPECT_EQ(again->size(), c.every_30_s);
            if (c.every_30_s == kKeepAliveBytes) {
                EXPECT_EQ(*again, Bytes(kKeepAliveBytes, kKeepAliveFill));
                // The keep-alive must leave from the fixed listening port itself.
                EXPECT_EQ(from.port, fixed);
            }
        }
        EXPECT_EQ(link->GetStatus(), TS_LISTENING);
    }
}

// Only an answer that meets all of these sets the port: built for kOwnId, with the right text,
// enciphered with the "Tern" key and sent from the service's address. Every other case leaves both
// the link's local port and pinholePort at 0.
TEST_F(ListeningLinkTest, OnlyTheServicesAnswerForThisUserSetsThePublicPort) {
    RawUdp stranger;
    AesContext otherEncrypt, otherDecrypt;
    ASSERT_TRUE(DeriveServiceKey("Gull", "127.0.0.1", otherEncrypt, otherDecrypt));
    auto answer = [&](uint16_t port, uint32_t id) {
        Bytes plain(kRegistrationBytes);
        BuildRegistrationAnswer(port, id, plain.data());
        return plain;
    };
    struct Case {
        const char* name;
        Bytes plain;
        bool otherKey;
        bool fromStranger;
        bool taken;
    };
    Bytes wrongTag = answer(54321, kOwnId);
    // Changing one byte of the answer's text spoils it while keeping its size.
    wrongTag[5] = 'k';
    const Case cases[] = {
        {"the answer", answer(54321, kOwnId), false, false, true},
        {"wrong text", wrongTag, false, false, false},
        {"another user", answer(54321, kOwnId + 1), false, false, false},
        {"another key", answer(54321, kOwnId), true, false, false},
        {"not from the service", answer(54321, kOwnId), false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed for each case, so an answer taken in an earlier case cannot pass for this one.
        GetAppState().pinholePort.store(0);
        auto link = StartLink(0, config_);
        Ipv4Endpoint linkAddress;
        // The link listens on a system port, so the source of its registration is where the test
        // reaches it.
        ASSERT_TRUE(AtDirectory(*link, 5000, &linkAddress).has_value());
        const Bytes datagram = Enciphered(c.plain, c.otherKey ? otherEncrypt : encrypt_);
        Deliver(*link, c.fromStranger ? stranger : *directory_, datagram, linkAddress);
        EXPECT_EQ(link->GetLocalPort(), c.taken ? 54321 : 0);
        EXPECT_EQ(GetAppState().pinholePort.load(), c.taken ? 54321 : 0);
        EXPECT_EQ(link->GetStatus(), TS_LISTENING);  // never taken for a caller
    }
}

// The service's datagrams are taken from the address the server's name has
// now: asked again at each registration step, so that a server that moves
// is followed and its old address is no longer heard.
TEST_F(ListeningLinkTest, TheServerIsFollowedWhenItsNameMovesAndOnlyItsNewAddressIsHeard) {
    // A second loopback socket on the same port, playing the server once its name points there.
    auto moved = BindFreshLoopbackAddress(kRendezvousPort);
    ASSERT_TRUE(moved);
    // The lambda holds a copy of this shared pointer, so writing through resolved changes what
    // later lookups return.
    auto resolved = std::make_shared<uint32_t>(directory_->Local().address);
    LinkConfig config = config_;
    config.DirectoryServerHost = "directory.example";
    config.ResolveHost = [resolved](std::string_view host) {
        // Any other name resolves to 0, which stands for a name that does not resolve.
        return host == "directory.example" ? *resolved : 0;
    };
    auto link = StartLink(0, config);
    Ipv4Endpoint linkAddress;
    ASSERT_TRUE(AtDirectory(*link, 5000, &linkAddress).has_value());
    auto answer = [&](uint16_t port) {
        Bytes plain(kRegistrationBytes);
        BuildRegistrationAnswer(port, kOwnId, plain.data());
        return Enciphered(plain, encrypt_);
    };

    // Moved, but not asked again yet: the new address is not the server.
    *resolved = moved->Local().address;
    // Until the next registration step the link still hears only the old address, so an answer
    // from the new one leaves the port at 0.
    Deliver(*link, *moved, answer(40001), linkAddress);
    EXPECT_EQ(link->GetLocalPort(), 0);

    // At the next period the name is looked up again, and the registration goes to the moved
    // address.
    clock_.Advance(CINetLink::kReregisterMs);
    std::optional<Bytes> registration;
    ASSERT_TRUE(PumpUntil(
        {link.get()},
        [&] {
            registration = moved->Receive(0);
            return registration.has_value();
        },
        5000));
    EXPECT_EQ(registration->size(), kRegistrationBytes);
    Deliver(*link, *moved, answer(40002), linkAddress);
    EXPECT_EQ(link->GetLocalPort(), 40002);
    // The old address is no longer heard: its answer leaves the port at 40002.
    Deliver(*link, *directory_, answer(40003), linkAddress);
    EXPECT_EQ(link->GetLocalPort(), 40002);

    // A name that no longer resolves keeps the last address.
    *resolved = 0;
    // The lookup now gives 0, yet the registration still goes to the moved address.
    clock_.Advance(CINetLink::kReregisterMs);
    ASSERT_TRUE(PumpUntil(
        {link.get()}, [&] { return moved->Receive(0).has_value(); }, 5000));
    Deliver(*link, *moved, answer(40004), linkAddress);
    EXPECT_EQ(link->GetLocalPort(), 40004);
    EXPECT_EQ(link->GetStatus(), TS_LISTENING);
}

TEST_F(ListeningLinkTest, AnInvitationForAnotherUserMakesTheLinkPunch) {
    GetAppState().publicAddress.Set("198.51.100.7");
    RawUdp invited;  // the other user's codec
    RawUdp stranger;
    auto invitation = [&](const std::string& response, const std::string& ip, const std::string& local,
                          uint32_t id) {
        // Newline-separated key=value lines ending in a blank line, zero-padded to
        // kInvitationBytes before enciphering.
        const std::string text = "response=" + response + "\nipaddress=" + ip +
                                 "\nportnumber=" + std::to_string(invited.Port()) +
                                 "\nglobalid=" + std::to_string(id) + "\nlocalip=" + local + "\n\n";
        Bytes plain(kInvitationBytes, 0);
        std::copy(text.begin(), text.end(), plain.begin());
        return Enciphered(plain, encrypt_);
    };
    struct Case {
        const char* name;
        Bytes datagram;
        bool fromStranger;
        bool punch;
    };
    const Case cases[] = {
        {"peer elsewhere: its public address", invitation("pinholeinvite", "127.0.0.1", "192.0.2.9", 77),
         false, true},
        {"peer behind our gateway: its local address",
         invitation("pinholeinvite", "198.51.100.7", "127.0.0.1", 77), false, true},
        {"ourselves", invitation("pinholeinvite", "127.0.0.1", "127.0.0.1", kOwnId), false, false},
        {"not an invitation", invitation("pinhole", "127.0.0.1", "127.0.0.1", 77), false, false},
        {"not from the service", invitation("pinholeinvite", "127.0.0.1", "127.0.0.1", 77), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t port = FreeUdpPort();
        auto link = StartLink(port, config_);
        // Sent straight to the known listening port on loopback.
        Deliver(*link, c.fromStranger ? stranger : *directory_, c.datagram, {kLoopback, port});
        Ipv4Endpoint from;
        auto punch = invited.Receive(c.punch ? 5000 : 100, &from);
        ASSERT_EQ(punch.has_value(), c.punch);
        if (punch) {
            EXPECT_EQ(*punch, Bytes(kKeepAliveBytes, kKeepAliveFill));
            EXPECT_EQ(from.port, port);  // from the port the calls come to
        }
        EXPECT_EQ(link->GetStatus(), TS_LISTENING);
    }
}

// With a pinhole required, datagrams of the three rendezvous sizes from anyone, and datagrams of
// any size from the service, never connect even though they parse as audio. Only the stranger's
// 10-byte audio datagram makes a call, with the stranger as peer.
TEST_F(ListeningLinkTest, ServiceDatagramsAreNeverTakenForACaller) {
    RawUdp stranger;
    const uint16_t port = FreeUdpPort();
    auto link = StartLink(port, config_);
    const Ipv4Endpoint to{kLoopback, port};
    // A valid audio datagram of each rendezvous size, from anyone, and one
    // of any size from the service itself.
    Deliver(*link, stranger, AudioDatagram(0, Bytes(kRegistrationBytes - kStreamHeaderBytes, 1)), to);
    Deliver(*link, stranger, AudioDatagram(0, Bytes(kInvitationBytes - kStreamHeaderBytes, 1)), to);
    Deliver(*link, stranger, AudioDatagram(0, Bytes(kIgnoredRendezvousBytes - kStreamHeaderBytes, 1)), to);
    Deliver(*link, *directory_, AudioDatagram(0, Bytes(10, 1)), to);
    EXPECT_EQ(link->GetStatus(), TS_LISTENING);
    Deliver(*link, stranger, AudioDatagram(0, Bytes(10, 1)), to);
    EXPECT_EQ(link->GetStatus(), TS_CONNECTED);
    std::string address;
    int peerPort = 0;
    ASSERT_TRUE(link->GetPeerAddress(address, &peerPort));
    EXPECT_EQ(peerPort, stranger.Port());

    // Without the rendezvous service, a datagram of any size may be a caller.
    LinkConfig plain = config_;
    plain.RequiresPinhole = false;
    const uint16_t port2 = FreeUdpPort();
    // Same fixture keys and service, but RequiresPinhole false, so a registration-sized datagram
    // connects at once.
    auto openLink = StartLink(port2, plain);
    Deliver(*openLink, stranger, AudioDatagram(0, Bytes(kRegistrationBytes - kStreamHeaderBytes, 1)),
            {kLoopback, port2});
    EXPECT_EQ(openLink->GetStatus(), TS_CONNECTED);
}

}  // namespace
}  // namespace kestrel
