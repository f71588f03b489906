/*
 * Drives a rendezvous service from the test thread over loopback. Raw UDP sockets send datagrams
 * enciphered with a key derived from the same key word and host the service is configured with.
 * AnswerAt and PumpService alternate Poll with a short wait on the service socket until a reply
 * arrives, enough datagrams are taken, or a deadline passes; replies are deciphered before
 * parsing. User lifetimes are exercised by advancing clock_, and results are read back through
 * FindUser, UserCount and the service's counters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "RendezvousService.h"
#include "net/LinkTestSupport.h"
#include "net/ServiceKey.h"
#include "net/proto/Rendezvous.h"
#include "platform/Clock.h"

namespace kestrel {
namespace {

using namespace test;

// A service on a free loopback port, and the codecs' key.
class RendezvousServiceTest : public ::testing::Test {
protected:
    // Each test starts from a default configuration; tests that need other limits call Start
    // again, which replaces service_.
    void SetUp() override { Start(RendezvousConfig{}); }

    // The address, port, key word and version host are always overwritten, so a caller's config
    // can vary only the other fields, such as MaxUsers.
    void Start(RendezvousConfig config) {
        config.Address = "127.0.0.1";
        config.Port = 0;
        config.ServerKeyWord = "Tern";
        config.VersionServerHost = "127.0.0.1";
        service_ = std::make_unique<CRendezvousService>(config);
        std::string error;
        ASSERT_TRUE(service_->Open(error)) << error;
        ASSERT_TRUE(DeriveServiceKey("Tern", "127.0.0.1", encrypt_, decrypt_));
    }

    Ipv4Endpoint Service() const { return service_->GetLocalEndpoint(); }

    // The parameter is a copy, so the caller's plain bytes are left as they were.
    Bytes Enciphered(Bytes plain) const {
        AesEncryptBlocks(plain.data(), plain.size(), encrypt_);
        return plain;
    }
    Bytes Registration(uint32_t id) const {
        Bytes plain(kRegistrationBytes);
        BuildRegistration(id, plain.data());
        return Enciphered(plain);
    }
    // A reachability test is built in a buffer of registration size.
    Bytes Test(uint16_t port) const {
        Bytes plain(kRegistrationBytes);
        BuildReachabilityTest(port, plain.data());
        return Enciphered(plain);
    }
    Bytes Greeting() const {
        Bytes plain(kPublicAddressBytes);
        BuildPublicAddressGreeting(plain.data());
        return Enciphered(plain);
    }

    // Polls the service until the client has a datagram, or limitMs passes.
    std::optional<Bytes> AnswerAt(const RawUdp& client, int limitMs = 5000, Ipv4Endpoint* from = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            service_->Poll();
            if (auto got = client.Receive(1, from)) {
                // Only whole 16-byte blocks are deciphered. For example, 40 bytes gives 32
                // deciphered bytes, and the last 8 stay as received.
                AesDecryptBlocks(got->data(), got->size() / 16 * 16, decrypt_);
                return got;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            // Waiting for the service socket to become readable, up to 2, keeps the loop from
            // spinning between polls.
            SocketWait(service_->GetHandle(), true, false, 2);
        }
    }

    // Polls until the service has taken this many datagrams more.
    bool PumpService(int datagrams) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (datagrams > 0) {
            datagrams -= service_->Poll();
            if (std::chrono::steady_clock::now() >= deadline) return false;
            SocketWait(service_->GetHandle(), true, false, 2);
        }
        return true;
    }

    // Registers a client as a user and returns the public port it was told.
    uint16_t Register(const RawUdp& client, uint32_t id) {
        client.SendTo(Registration(id), Service());
        auto answer = AnswerAt(client);
        EXPECT_TRUE(answer.has_value());
        uint16_t port = 0;
        if (answer) {
            EXPECT_TRUE(ParseRegistrationAnswer(answer->data(), id, port));
        }
        return port;
    }

    // The clock starts at 50000, and tests move it forward to age users.
    ManualClock clock_{50000};
    std::unique_ptr<CRendezvousService> service_;
    AesContext encrypt_, decrypt_;
};

TEST_F(RendezvousServiceTest, ARegistrationIsAnsweredWithThePortItCameFrom) {
    RawUdp client;
    EXPECT_EQ(Register(client, 1001), client.Port());
    EXPECT_EQ(service_->FindUser(1001), client.Local());
    EXPECT_EQ(service_->GetCounters().Registrations, 1u);

    // Registering again from elsewhere moves the user.
    RawUdp moved;
    // The same id from another socket replaces the entry rather than adding one.
    EXPECT_EQ(Register(moved, 1001), moved.Port());
    EXPECT_EQ(service_->FindUser(1001), moved.Local());
    EXPECT_EQ(service_->UserCount(), 1u);
}

TEST_F(RendezvousServiceTest, TestPacketsAreAnsweredAtTheNamedPortOrTheSendingOne) {
    RawUdp sender;
    RawUdp listener;  // the port named in the packet
    // A port tested from elsewhere (a mapping) is answered from another
    // port of the service, so that the answer never looks like the return
    // of a flow from that port to the service; the sender's own port (a
    // pinhole) is answered from the service's port, where its datagram went.
    struct Case {
        const char* name;
        uint16_t port;
        const RawUdp* answered;
        bool fromServicePort;
    };
    const Case cases[] = {
        {"named port", listener.Port(), &listener, false},
        {"the sending port named", sender.Port(), &sender, true},
        {"0xFFFF: the sending port", kAnswerToSourcePort, &sender, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sender always sends, and which socket receives depends on the port named in the
        // packet.
        sender.SendTo(Test(c.port), Service());
        Ipv4Endpoint from;
        auto answer = AnswerAt(*c.answered, 5000, &from);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->size(), kRegistrationBytes);
        EXPECT_EQ(from.address, Service().address);
        // Only the cases that answer the sender's own port come back from the service's port.
        EXPECT_EQ(from.port == Service().port, c.fromServicePort) << from.port;
    }
    sender.SendTo(Test(0), Service());  // port 0 cannot be answered
    EXPECT_FALSE(AnswerAt(sender, 100).has_value());
    // The port-0 test is not counted: three tests, from the three cases.
    EXPECT_EQ(service_->GetCounters().Tests, 3u);
    EXPECT_EQ(service_->UserCount(), 0u);  // a test names no user
}

TEST_F(RendezvousServiceTest, TheGreetingIsAnsweredWithTheSendersAddress) {
    RawUdp client({0x7F000005, 0});  // 127.0.0.5
    ASSERT_TRUE(client.ok());
    client.SendTo(Greeting(), Service());
    auto answer = AnswerAt(client);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->size(), kPublicAddressBytes);
    EXPECT_EQ(ParsePublicAddressAnswer(answer->data()), "127.0.0.5");
}

// With lifetime L, registration happens at T and the keep-alive at T+L-1000. The user is still
// found at T+2L-1001 and gone one tick later, so the keep-alive restarted the full lifetime.
TEST_F(RendezvousServiceTest, KeepAlivesKeepAUserAndSilenceForgetsIt) {
    const uint32_t lifetime = RendezvousConfig{}.UserLifetimeMs;
    RawUdp client;
    Register(client, 7);
    clock_.Advance(lifetime - 1000);
    // Keep-alives are sent as plain fill bytes, not enciphered.
    client.SendTo(Bytes(kKeepAliveBytes, kKeepAliveFill), Service());
    RawUdp stranger;
    stranger.SendTo(Bytes(kKeepAliveBytes, kKeepAliveFill), Service());  // nobody registered there
    // Both keep-alives must be taken before the clock moves on, or the renewal could be missed.
    ASSERT_TRUE(PumpService(2));
    clock_.Advance(lifetime - 1);
    EXPECT_EQ(service_->FindUser(7), client.Local());
    clock_.Advance(1);
    // FindUser already reports expiry, but UserCount drops only after the next Poll.
    EXPECT_FALSE(service_->FindUser(7).has_value());
    service_->Poll();
    EXPECT_EQ(service_->UserCount(), 0u);
    // The stranger's keep-alive is counted too, even though it renews nobody.
    EXPECT_EQ(service_->GetCounters().KeepAlives, 2u);
}

TEST_F(RendezvousServiceTest, TheUserTableIsBounded) {
    RendezvousConfig config;
    config.MaxUsers = 3;
    Start(config);
    RawUdp clients[4];
    for (uint32_t id = 1; id <= 3; ++id) Register(clients[id - 1], id);
    // A fourth id gets no answer while the table holds MaxUsers entries.
    clients[3].SendTo(Registration(4), Service());
    EXPECT_FALSE(AnswerAt(clients[3], 100).has_value());
    EXPECT_EQ(service_->UserCount(), 3u);
    EXPECT_EQ(Register(clients[0], 1), clients[0].Port());  // a known user renews
    // Advancing a full lifetime expires all three, including user 1, which renewed before the
    // advance, so only user 4 remains.
    clock_.Advance(config.UserLifetimeMs);
    EXPECT_EQ(Register(clients[3], 4), clients[3].Port());  // room again once the others fell silent
    EXPECT_EQ(service_->UserCount(), 1u);
}

// Each bad datagram must raise Dropped by exactly one, get no answer within 50 ms, and leave the
// greeting still answered.
TEST_F(RendezvousServiceTest, GarbageAndFloodsAreDroppedAndServiceGoesOn) {
    RawUdp client;
    auto stillAnswers = [&] {
        client.SendTo(Greeting(), Service());
        auto answer = AnswerAt(client);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(ParsePublicAddressAnswer(answer->data()), "127.0.0.1");
    };
    Bytes wrongFill(kKeepAliveBytes, kKeepAliveFill);
    // One byte differs from the fill, so the length matches but the content does not.
    wrongFill[31] = 0;
    AesContext otherEncrypt, otherDecrypt;
    DeriveServiceKey("Wren", "127.0.0.1", otherEncrypt, otherDecrypt);
    Bytes otherKey(kRegistrationBytes);
    BuildRegistration(5, otherKey.data());
    AesEncryptBlocks(otherKey.data(), otherKey.size(), otherEncrypt);
    struct Case {
        const char* name;
        Bytes datagram;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {1}},
        {"255 bytes", Bytes(255, 1)},
        {"257 bytes", Bytes(257, 1)},
        {"513 bytes", Bytes(513, 1)},
        {"longer than the buffer", Bytes(3000, 1)},
        {"the largest datagram", Bytes(65507, 1)},
        {"keep-alive of other bytes", wrongFill},
        {"registration in another key", otherKey},
        {"greeting in clear",
         [] {
             Bytes plain(kPublicAddressBytes);
             BuildPublicAddressGreeting(plain.data());
             return plain;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t dropped = service_->GetCounters().Dropped;
        client.SendTo(c.datagram, Service());
        EXPECT_FALSE(AnswerAt(client, 50).has_value());
        EXPECT_EQ(service_->GetCounters().Dropped, dropped + 1);
        stillAnswers();
    }
    EXPECT_EQ(service_->UserCount(), 0u);

    // A flood of random datagrams: each poll takes a bounded number.
    std::mt19937 random(99);
    // Datagrams of 0 to 699 random bytes come from a fixed seed, so the flood is the same on every
    // run.
    for (int i = 0; i < 3000; ++i) {
        Bytes junk(random() % 700);
        for (uint8_t& b : junk) b = static_cast<uint8_t>(random());
        client.SendTo(junk, Service());
    }
    int polls = 0;
    // The loop ends when a poll takes nothing; the 1000 limit fails the test if the service never
    // drains.
    while (service_->Poll(64) > 0) {
        ++polls;
        ASSERT_LT(polls, 1000);
    }
    EXPECT_GE(polls, 1);
    stillAnswers();
}

TEST_F(RendezvousServiceTest, AnInvitationGoesToEachOfThePair) {
    RawUdp first, second;
    Register(first, 11);
    Register(second, 22);
    service_->SetLocalAddress(22, "10.0.0.22");
    // Inviting a user to itself is refused, as is inviting an id that is not registered.
    EXPECT_FALSE(service_->InvitePair(11, 11));
    EXPECT_FALSE(service_->InvitePair(11, 99));
    ASSERT_TRUE(service_->InvitePair(11, 22));
    struct Case {
        const RawUdp* to;
        const RawUdp* about;
        uint32_t aboutId;
        const char* localIp;
    };
    // Only user 22 was given a local address, so the invitation to first carries it and the one to
    // second carries an empty string.
    const Case cases[] = {{&first, &second, 22, "10.0.0.22"}, {&second, &first, 11, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aboutId);
        auto text = AnswerAt(*c.to);
        ASSERT_TRUE(text.has_value());
        ASSERT_EQ(text->size(), kInvitationBytes);
        HolePunchInvitation invitation;
        ASSERT_TRUE(ParseHolePunchInvitation(text->data(), text->size(), invitation));
        EXPECT_EQ(invitation.IpAddress, "127.0.0.1");
        EXPECT_EQ(invitation.PortNumber, c.about->Port());
        EXPECT_EQ(invitation.GlobalId, c.aboutId);
        EXPECT_EQ(invitation.LocalIp, c.localIp);
    }
    // One pair produces two invitations, one to each side.
    EXPECT_EQ(service_->GetCounters().Invitations, 2u);
}

// A codec on a port of its own sends keep-alives, never a registration: it
// is invited where its directory entry says it is reached.
TEST_F(RendezvousServiceTest, AnUnregisteredUserIsInvitedWhereItsEntrySays) {
    RawUdp registered, listening;
    Register(registered, 11);
    using Party = CRendezvousService::InviteParty;
    // User 33 is neither registered nor given an endpoint, so there is nowhere to send its
    // invitation.
    EXPECT_FALSE(service_->InvitePair(Party{11, "", {}}, Party{33, "", {}}));  // nowhere to send
    // The endpoint supplied for 33 is used in place of a table entry, both as the destination and
    // as the port reported to 11.
    ASSERT_TRUE(service_->InvitePair(Party{11, "", {}}, Party{33, "10.0.0.33", listening.Local()}));
    auto toListening = AnswerAt(listening);
    ASSERT_TRUE(toListening.has_value());
    HolePunchInvitation invitation;
    ASSERT_TRUE(ParseHolePunchInvitation(toListening->data(), toListening->size(), invitation));
    EXPECT_EQ(invitation.GlobalId, 11u);
    EXPECT_EQ(invitation.PortNumber, registered.Port());
    auto toRegistered = AnswerAt(registered);
    ASSERT_TRUE(toRegistered.has_value());
    ASSERT_TRUE(ParseHolePunchInvitation(toRegistered->data(), toRegistered->size(), invitation));
    EXPECT_EQ(invitation.GlobalId, 33u);
    EXPECT_EQ(invitation.PortNumber, listening.Port());
    EXPECT_EQ(invitation.LocalIp, "10.0.0.33");
    EXPECT_EQ(service_->UserCount(), 1u);  // an invitation registers nobody
}

TEST(RendezvousServiceOpen, RefusesBadAddressesAndTakenPorts) {
    std::string error;
    RendezvousConfig bad;
    // A host name is refused; only a dotted IPv4 address is accepted.
    bad.Address = "localhost";
    EXPECT_FALSE(CRendezvousService(bad).Open(error));
    EXPECT_NE(error.find("not an IPv4 address"), std::string::npos);

    RawUdp taken;
    RendezvousConfig config;
    config.Address = "127.0.0.1";
    config.Port = taken.Port();
    CRendezvousService service(config);
    EXPECT_FALSE(service.Open(error));
    EXPECT_NE(error.find("already in use"), std::string::npos) << error;
    // After a failed Open the handle stays -1.
    EXPECT_EQ(service.GetHandle(), -1);
}

}  // namespace
}  // namespace kestrel
