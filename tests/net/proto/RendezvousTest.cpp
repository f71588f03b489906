/*
 * Checks the rendezvous wire formats: the registration and keep-alive packets, datagrams told
 * apart by their length alone, the registration answer that carries a public port, the
 * newline-separated key=value hole-punch invitation, the choice of where to punch, and the
 * public-address greeting and answer. Builders are tested against the matching parsers, so what
 * one side writes must be exactly what the other accepts. Table-driven tests copy or rebuild their
 * input for each case, so a change made in one case does not carry into the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/proto/Rendezvous.h"

namespace kestrel {
namespace {

TEST(Rendezvous, RegistrationAndKeepAliveBytes) {
    uint8_t reg[kRegistrationBytes];
    // The 0xEE prefill makes any byte the builder skips fail the zero check from byte 20 on.
    std::memset(reg, 0xEE, sizeof reg);
    BuildRegistration(0x01020304u, reg);
    const std::vector<uint8_t> head(reg, reg + 20);
    // The packet holds a NUL-terminated ten-byte tag, four zero bytes, FF FF, then the user id
    // most significant byte first: 0x01020304 appears as 01 02 03 04.
    EXPECT_EQ(head, (std::vector<uint8_t>{'N', 'o', 'r', 'v', ' ',  'K',  'S',  'T',  'F',  0,
                                          0,   0,   0,   0,   0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04}));
    for (size_t i = 20; i < kRegistrationBytes; ++i) EXPECT_EQ(reg[i], 0) << i;

    uint8_t ka[kKeepAliveBytes] = {};
    BuildKeepAlive(ka);
    for (uint8_t b : ka) EXPECT_EQ(b, 0x37);
}

TEST(Rendezvous, DatagramsAreToldApartBySize) {
    // Only the exact sizes 55, 128 and 256 mean anything; the loop below tries the sizes one byte
    // either side of each, as well as others.
    EXPECT_EQ(ClassifyRendezvousDatagram(55), RendezvousDatagram::kIgnored);
    EXPECT_EQ(ClassifyRendezvousDatagram(128), RendezvousDatagram::kInvitation);
    EXPECT_EQ(ClassifyRendezvousDatagram(256), RendezvousDatagram::kRegistrationAnswer);
    for (size_t other : {0u, 32u, 54u, 56u, 127u, 255u, 257u, 512u}) {
        EXPECT_EQ(ClassifyRendezvousDatagram(other), RendezvousDatagram::kNone) << other;
    }
}

TEST(Rendezvous, RegistrationAnswerNamesThePublicPortOfTheRightUser) {
    uint8_t answer[kRegistrationBytes];
    BuildRegistration(777777u, answer);  // the service echoes the registration
    answer[14] = 0x39;                   // port 12345, little-endian
    answer[15] = 0x30;
    uint16_t port = 0;
    // The port is read from bytes 14 and 15 least significant first, 0x39 + 0x30 * 256 = 12345,
    // even though the id in the same packet is stored most significant first.
    ASSERT_TRUE(ParseRegistrationAnswer(answer, 777777u, port));
    EXPECT_EQ(port, 12345);

    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
    };
    // Each case breaks one checked part: the tag's first byte, its terminating NUL at offset 9,
    // the id's last byte (777777 is 0x000BDE31, so 0x32 at byte 19 names user 777778), and byte
    // 16, the id's high byte, which is zero for this user.
    const Case bad[] = {
        {"tag changed", 0, 'n'},
        {"tag not terminated", 9, 'X'},
        {"other user", 19, 0x32},
        {"id byte order", 16, 0xFF},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        uint8_t copy[32];
        std::memcpy(copy, answer, sizeof copy);
        copy[c.offset] = c.value;
        // The port is set to 1 first, so the check below shows that a refused answer leaves it as
        // it was.
        port = 1;
        EXPECT_FALSE(ParseRegistrationAnswer(copy, 777777u, port));
        EXPECT_EQ(port, 1);
    }
}

// The text is zero-padded or cut to the invitation size; std::string's size counts embedded NULs,
// so text after a NUL is still copied in.
std::vector<uint8_t> Plain(const std::string& text) {
    std::vector<uint8_t> out(kInvitationBytes, 0);
    std::memcpy(out.data(), text.data(), std::min(text.size(), out.size()));
    return out;
}

TEST(Rendezvous, InvitationsNeedTheirFields) {
    const std::string full =
        "response=pinholeinvite\nipaddress=203.0.113.7\nportnumber=5004\nglobalid=4242\nlocalip=192.168.1."
        "20\n\n";
    HolePunchInvitation inv;
    auto p = Plain(full);
    ASSERT_TRUE(ParseHolePunchInvitation(p.data(), p.size(), inv));
    EXPECT_EQ(inv.IpAddress, "203.0.113.7");
    EXPECT_EQ(inv.PortNumber, 5004);
    EXPECT_EQ(inv.GlobalId, 4242u);
    EXPECT_EQ(inv.LocalIp, "192.168.1.20");

    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // The rules pinned down: response must be exactly pinholeinvite; only the first line of each
    // name counts, so a later bad portnumber is ignored and an empty first response fails;
    // ipaddress, portnumber and globalid are required while localip is optional; the port must be
    // plain digits from 1 to 65535; globalid must fit 32 bits, so 4294967295 passes and 4294967296
    // fails; a last line without its newline is not read; a NUL ends the text; lines without '='
    // are skipped.
    const Case cases[] = {
        {"no local address", "response=pinholeinvite\nipaddress=1.2.3.4\nportnumber=1\nglobalid=0\n", true},
        {"first of a name counts",
         "response=pinholeinvite\nportnumber=9\nipaddress=1.2.3.4\nportnumber=x\nglobalid=4294967295\n",
         true},
        {"other response", "response=pinholeinvitation\nipaddress=1.2.3.4\nportnumber=9\nglobalid=1\n",
         false},
        {"first response counts",
         "response=\nresponse=pinholeinvite\nipaddress=1.2.3.4\nportnumber=9\nglobalid=1\n", false},
        {"no address", "response=pinholeinvite\nportnumber=9\nglobalid=1\n", false},
        {"no port", "response=pinholeinvite\nipaddress=1.2.3.4\nglobalid=1\n", false},
        {"no id", "response=pinholeinvite\nipaddress=1.2.3.4\nportnumber=9\n", false},
        {"port 0", "response=pinholeinvite\nipaddress=1.2.3.4\nportnumber=0\nglobalid=1\n", false},
        {"port too big", "response=pinholeinvite\nipaddress=1.2.3.4\nportnumber=65536\nglobalid=1\n", false},
        {"port not a number", "response=pinholeinvite\nipaddress=1.2.3.4\nportnumber=-5\nglobalid=1\n",
         false},
        {"id too big", "response=pinholeinvite\nipaddress=1.2.3.4\nportnumber=9\nglobalid=4294967296\n",
         false},
        {"last line cut off", "response=pinholeinvite\nipaddress=1.2.3.4\nglobalid=1\nportnumber=50", false},
        {"text ends at the NUL",
         std::string("response=pinholeinvite\nipaddress=1.2.3.4\n") + '\0' + "portnumber=9\nglobalid=1\n",
         false},
        {"lines without equals are skipped",
         "garbage\nresponse=pinholeinvite\nipaddress=1.2.3.4\nportnumber=9\nglobalid=1\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HolePunchInvitation i;
        auto bytes = Plain(c.text);
        EXPECT_EQ(ParseHolePunchInvitation(bytes.data(), bytes.size(), i), c.ok);
    }
    // A text filling all 128 bytes without a NUL is read to the end only.
    std::string filler = "x=" + std::string(125, 'y') + "\n";
    // The name, 125 value bytes and a newline make 128 bytes, the whole invitation with no NUL
    // left, and its single line names none of the required fields, so parsing must fail.
    auto bytes = Plain(filler);
    EXPECT_FALSE(ParseHolePunchInvitation(bytes.data(), bytes.size(), inv));
}

TEST(Rendezvous, PunchGoesToThePublicOrTheLocalAddress) {
    HolePunchInvitation inv;
    inv.IpAddress = "203.0.113.7";
    inv.PortNumber = 5004;
    inv.GlobalId = 4242;
    inv.LocalIp = "192.168.1.20";
    struct Case {
        const char* name;
        std::string ownPublic;
        uint32_t ownId;
        std::string localIp;
        bool punch;
        const char* host;
    };
    // The punch goes to their public address unless it equals our own, and an unknown (empty) own
    // address counts as different. When it does equal ours, their local address is used, and
    // without one there is no punch. An invitation carrying our own id is refused.
    const Case cases[] = {
        {"elsewhere", "198.51.100.1", 1, "192.168.1.20", true, "203.0.113.7"},
        {"public address unknown", "", 1, "192.168.1.20", true, "203.0.113.7"},
        {"same gateway", "203.0.113.7", 1, "192.168.1.20", true, "192.168.1.20"},
        {"same gateway, no local address", "203.0.113.7", 1, "", false, ""},
        {"ourselves", "198.51.100.1", 4242, "192.168.1.20", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inv.LocalIp = c.localIp;
        // The sentinel value shows that a refusal leaves host as it was.
        std::string host = "unchanged";
        int port = -1;
        EXPECT_EQ(ChoosePunchTarget(inv, c.ownPublic, c.ownId, host, port), c.punch);
        if (c.punch) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, 5004);
        } else {
            EXPECT_EQ(host, "unchanged");
        }
    }
}

TEST(Rendezvous, RequestsAndTheirAnswersRoundTrip) {
    struct Case {
        const char* name;
        bool registration;
        uint16_t port;
        uint32_t id;
    };
    // A registration reports kAnswerToSourcePort as its port, and a reachability test may name
    // either that or a real port; tests always carry id 0.
    const Case cases[] = {
        {"registration", true, kAnswerToSourcePort, 0xDEADBEEFu},
        {"test, named port", false, 5007, 0},
        {"test, source port", false, kAnswerToSourcePort, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t packet[kRegistrationBytes];
        if (c.registration) {
            BuildRegistration(c.id, packet);
        } else {
            BuildReachabilityTest(c.port, packet);
            // A reachability test fills only its first 16 bytes; everything after them must be
            // zero.
            for (size_t i = 16; i < kRegistrationBytes; ++i) ASSERT_EQ(packet[i], 0) << i;
        }
        RendezvousRequest request;
        ASSERT_TRUE(ParseRendezvousRequest(packet, request));
        EXPECT_EQ(request.Port, c.port);
        EXPECT_EQ(request.GlobalId, c.id);
    }
    // This differs from the registration tag only in the ninth byte, and that alone must cause a
    // refusal.
    uint8_t garbage[32] = {'N', 'o', 'r', 'v', ' ', 'K', 'S', 'T', 'X'};
    RendezvousRequest request;
    EXPECT_FALSE(ParseRendezvousRequest(garbage, request));

    // The answer is what the link's parser accepts for that user only.
    uint8_t answer[kRegistrationBytes];
    // The parser takes the port from bytes 14 and 15, so this passes only if the builder writes
    // 40123 there along with the id in its usual place.
    BuildRegistrationAnswer(40123, 99u, answer);
    uint16_t port = 0;
    ASSERT_TRUE(ParseRegistrationAnswer(answer, 99u, port));
    EXPECT_EQ(port, 40123);
    EXPECT_FALSE(ParseRegistrationAnswer(answer, 98u, port));
}

TEST(Rendezvous, BuiltInvitationsParseBack) {
    HolePunchInvitation out;
    // These are the largest values of each field: 15-character dotted addresses, the top port and
    // the top 32-bit id.
    out.IpAddress = "255.255.255.255";
    out.PortNumber = 65535;
    out.GlobalId = 4294967295u;
    out.LocalIp = "255.255.255.254";
    uint8_t text[kInvitationBytes];
    ASSERT_TRUE(BuildHolePunchInvitation(out, text));  // the longest usual values fit
    HolePunchInvitation in;
    ASSERT_TRUE(ParseHolePunchInvitation(text, sizeof text, in));
    EXPECT_EQ(in.IpAddress, out.IpAddress);
    EXPECT_EQ(in.PortNumber, out.PortNumber);
    EXPECT_EQ(in.GlobalId, out.GlobalId);
    EXPECT_EQ(in.LocalIp, out.LocalIp);

    out.LocalIp.clear();
    ASSERT_TRUE(BuildHolePunchInvitation(out, text));
    // Reading the buffer as a C string relies on the builder ending the text with a NUL inside it;
    // an empty LocalIp must leave out the localip line altogether.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)).find("localip"), std::string::npos);

    struct Bad {
        const char* name;
        std::string ip;
    };
    // A newline or '=' in a value would add or break a key=value line, and 100 characters cannot
    // fit in 128 bytes beside the other fields, so the builder must refuse each one.
    const Bad bad[] = {
        {"line feed", "1.2.3.4\nglobalid=1"},
        {"equals sign", "a=b"},
        {"too long", std::string(100, 'h')},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        out.IpAddress = b.ip;
        EXPECT_FALSE(BuildHolePunchInvitation(out, text));
    }
}

TEST(Rendezvous, PublicAddressGreetingAndAnswer) {
    uint8_t greeting[kPublicAddressBytes];
    BuildPublicAddressGreeting(greeting);
    // The greeting is the registration tag followed only by zeros; changing its fourth byte is
    // enough for it to be refused.
    EXPECT_TRUE(IsPublicAddressGreeting(greeting));
    for (size_t i = sizeof kRegistrationTag; i < kPublicAddressBytes; ++i) ASSERT_EQ(greeting[i], 0) << i;
    greeting[3] = 'w';
    EXPECT_FALSE(IsPublicAddressGreeting(greeting));

    uint8_t answer[kPublicAddressBytes];
    BuildPublicAddressAnswer("203.0.113.77", answer);
    EXPECT_EQ(ParsePublicAddressAnswer(answer), "203.0.113.77");
    // An 80-character text is cut to 63, which leaves room for a terminating NUL in the 64-byte
    // text field.
    BuildPublicAddressAnswer(std::string(80, '9'), answer);
    EXPECT_EQ(ParsePublicAddressAnswer(answer), std::string(63, '9'));
    std::memset(answer, 'a', kPublicAddressTextBytes);  // no NUL: all 64 bytes
    EXPECT_EQ(ParsePublicAddressAnswer(answer).size(), kPublicAddressTextBytes);
}

}  // namespace
}  // namespace kestrel
