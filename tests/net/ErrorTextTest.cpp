/*
 * Checks that ComposeErrorText turns an error kind and a code into the text shown to a user, and
 * that FormatRate writes a rate with its unit. The tables of cases go through ExpectTexts, which
 * compares the exact text left for each row. Socket kinds give a zero-padded five-digit number and
 * its text, and codes with the high bit set give firewall text with no number. The ISDN kind gives
 * four lowercase hex digits, and one refusal code gives a fixed message whatever the kind.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/ErrorText.h"

namespace kestrel {
namespace {

// One expected translation: the kind and code handed to ComposeErrorText, and the exact text it
// must leave.
struct TextCase {
    int kind;
    int code;
    const char* text;
};

void ExpectTexts(const TextCase* begin, const TextCase* end) {
    for (const TextCase* c = begin; c != end; ++c) {
        // The rows have no names, so each failure is tagged with its kind and code.
        SCOPED_TRACE(testing::Message() << "kind " << c->kind << " code " << c->code);
        // The output is prefilled, so a row that expects empty text also shows the output is
        // replaced rather than appended to.
        std::string text = "left over";
        ComposeErrorText(c->kind, c->code, text);
        EXPECT_EQ(text, c->text);
    }
}

// Only the high bit is set. The cast keeps that bit pattern in an int, so ORing a reason into it
// gives a negative code.
constexpr int kFirewall = static_cast<int>(0x80000000u);

// Kinds 256, 16 and 128 map socket codes the same way. The number is zero-padded to five digits,
// so 8 gives "00008", and an unknown code keeps only the number and a trailing space.
TEST(ComposeErrorText, SocketErrorsGiveTheNumberAndTheirText) {
    const TextCase cases[] = {
        {256, 10060, "10060 No response"},
        {256, 10054, "10054 Connection closed by remote"},
        {256, 10053, "10053 Connection closed due to local timeout"},
        {256, 10061, "10061 Connection refused"},
        {256, 10048, "10048 The IP or Port number is already in use"},
        {256, 10049, "10049 The IP or Port number is not available"},
        {256, 10050, "10050 The network is down"},
        {256, 10051, "10051 Unable to reach the network to the remote system"},
        {256, 10065, "10065 Unable to reach the network to the remote system"},
        {256, 10091, "10091 The network is unavailable."},
        {256, 11001, "11001 The network is unavailable."},
        {256, 11004, "11004 The network is unavailable."},
        {256, 8, "00008 Not enough memory"},
        {256, 12345, "12345 "},  // unknown: the number alone
        {256, 11002, "11002 "},
        {256, 0, "00000 "},
        {16, 10061, "10061 Connection refused"},  // network and multicast kinds alike
        {128, 10054, "10054 Connection closed by remote"},
    };
    ExpectTexts(std::begin(cases), std::end(cases));
}

// With the high bit set, the low bits pick the firewall reason and no number is printed. Low bits
// with no firewall reason give empty text, as do the bit alone and -1.
TEST(ComposeErrorText, FirewallReasonsGiveTheirTextAlone) {
    const TextCase cases[] = {
        {16, kFirewall | 0x50005, "The firewall could not connect to remote"},
        {256, kFirewall | 0x40001, "The firewall rejected the connection"},
        {256, kFirewall | 0x50006, "The firewall rejected the connection"},
        {256, kFirewall | 0x40002, "The firewall could not find the remote"},
        {256, kFirewall | 0x40003, "The firewall rejected the computername"},
        {256, kFirewall | 0x50001, "The firewall reported a general failure"},
        {256, kFirewall | 0x50002, "The firewall disallowed the connection"},
        {256, kFirewall | 0x50003, "The firewall could not find a network"},
        {256, kFirewall | 0x50004, "The firewall could not find the remote"},
        {256, kFirewall | 0x50007, "The firewall does not support the command"},
        {256, kFirewall | 0x50008, "The firewall does not support the addresstype"},
        {256, kFirewall | 0x50009, "The firewall returned an unknown error"},
        {256, kFirewall | 0x51001, "The firewall rejected the login details"},
        {256, kFirewall | 0x51002, "Firewall authorisation is incompatible"},
        {256, kFirewall | 8, "Not enough memory"},
        {256, kFirewall | 10050, "No firewall - The network is down"},
        {256, kFirewall | 10051, "Unable to reach the network to the firewall"},
        {256, kFirewall | 10065, "Unable to reach the network to the firewall"},
        {256, kFirewall | 10053, "Firewall connection closed due to protocol error or timeout"},
        {256, kFirewall | 10060, "Connection to firewall timed out"},
        {256, kFirewall | 10061, "Connection to firewall refused"},
        {128, kFirewall | 10091, "The network to the firewall is unavailable."},
        {256, kFirewall | 10054, ""},  // not a firewall reason
        {256, kFirewall, ""},
        {256, -1, ""},
    };
    ExpectTexts(std::begin(cases), std::end(cases));
}

// Kind 32 prints the code as four lowercase hex digits, so 10054 shows as "2746". Codes outside
// the listed ranges keep only that prefix and a space.
TEST(ComposeErrorText, IsdnReasonsGiveFourHexDigitsAndTheirText) {
    const TextCase cases[] = {
        {32, 0x3491, "3491 User busy"},
        {32, 0x3301, "3301 Cable not connected?"},
        {32, 0x3304, "3304 Another application got that call"},
        {32, 0x3490, "3490 Unexpected disconnect. Remote troubles?"},
        {32, 0x3492, "3492 No user responding"},
        {32, 0x3493, "3493 No user responding"},
        {32, 0x349F, "349f Remote party disconnected"},
        {32, 0x34C6, "34c6 Only restricted digital information bearer capability is available"},
        {32, 0x34DF, "34df Invalid message, unspecified"},
        {32, 0x3487, "3487 Unknown network error"},
        {32, 0x349E, "349e Unknown network error"},
        {32, 0x34D3, "34d3 Unknown network error"},
        {32, 0x34D6, "34d6 Unknown network error"},
        {32, 0x34E0, "34e0 Unknown network error"},
        {32, 0x34E6, "34e6 Unknown network error"},
        {32, 0x34EF, "34ef Unknown network error"},
        {32, 0x34FF, "34ff Unknown network error"},
        {32, 0x34D7, "34d7 "},  // between the ranges: prefix only
        {32, 0x34E7, "34e7 "},
        {32, 0x3480, "3480 "},
        {32, 0x0001, "0001 "},
        {32, 10054, "2746 "},  // a socket number means nothing here
    };
    ExpectTexts(std::begin(cases), std::end(cases));
}

// kFixedDelayRefused gives the same message for kinds 256, 32 and 64. Kinds 64, 0 and 512 give
// empty text for other codes.
TEST(ComposeErrorText, FixedDelayRefusalAndUnknownKinds) {
    const char* fixedDelay =
        "The remote version of Kestrel does not support the fixed delay mode.\n\n"
        "- Please upgrade the remote Kestrel or,\n"
        "- Select a different network type in the phonebook.";
    const TextCase cases[] = {
        {256, kFixedDelayRefused, fixedDelay},
        {32, kFixedDelayRefused, fixedDelay},
        {64, kFixedDelayRefused, fixedDelay},  // any kind
        {64, 10060, ""},
        {0, 10060, ""},
        {512, 0x3491, ""},
    };
    ExpectTexts(std::begin(cases), std::end(cases));
}

// Up to 10000 the rate stays in bps, up to 4000000 it is in kbps, and above that in Mbps. The
// figure is cut rather than rounded, so 10999 is "10kbps" and 4999999 is "4Mbps", while -5 stays
// "-5bps".
TEST(FormatRate, PicksTheUnitAtItsEdges) {
    struct Case {
        int bps;
        const char* text;
    };
    const Case cases[] = {
        {0, "0bps"},        {64, "64bps"},        {10000, "10000bps"},      {10001, "10kbps"},
        {10999, "10kbps"},  {256000, "256kbps"},  {4000000, "4000kbps"},    {4000001, "4Mbps"},
        {4999999, "4Mbps"}, {12345678, "12Mbps"}, {2147483647, "2147Mbps"}, {-5, "-5bps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bps);
        std::string text;
        FormatRate(c.bps, text);
        EXPECT_EQ(text, c.text);
    }
}

}  // namespace
}  // namespace kestrel
