// User texts for why a connection ended, and the short rate text.
#include "net/ErrorText.h"

#include <cstdio>

#include "store/DestinationKind.h"
#include "store/LanguageTable.h"

namespace kestrel {
namespace {

// Section of the language table that holds every reason text in this file; each row's entry is an
// index within it.
constexpr int kErrorSection = 17;

// One row of a reason table: codes first..last share the language entry.
struct ReasonText {
    // The first and last codes are both inclusive, so a row with first equal to last covers one
    // code and {0x34D3, 0x34D6} covers four.
    int first;
    int last;
    // Index of the text in the language section. Several rows may share one entry, as 0x3487 and
    // 0x349E both do with 58.
    int entry;
    // English default, used when the language table has no text for the entry.
    const char* text;
};

// Reasons from a firewall (SOCKS proxy): the code without its top bit.
// 0x4xxxx carries a SOCKS 4 reply, 0x5xxxx a SOCKS 5 reply code in the low
// byte, 0x510xx a SOCKS 5 log-in failure; the rest are Winsock numbers met on
// the way to the firewall.
constexpr ReasonText kFirewallReasons[] = {
    {8, 8, 78, "Not enough memory"},
    {10050, 10050, 72, "No firewall - The network is down"},
    {10051, 10051, 73, "Unable to reach the network to the firewall"},
    {10065, 10065, 73, "Unable to reach the network to the firewall"},
    {10053, 10053, 74, "Firewall connection closed due to protocol error or timeout"},
    {10060, 10060, 75, "Connection to firewall timed out"},
    {10061, 10061, 76, "Connection to firewall refused"},
    {10091, 10091, 77, "The network to the firewall is unavailable."},
    {0x40001, 0x40001, 59, "The firewall rejected the connection"},
    {0x50006, 0x50006, 59, "The firewall rejected the connection"},
    {0x40002, 0x40002, 60, "The firewall could not find the remote"},
    {0x40003, 0x40003, 61, "The firewall rejected the computername"},
    {0x50001, 0x50001, 62, "The firewall reported a general failure"},
    {0x50002, 0x50002, 63, "The firewall disallowed the connection"},
    {0x50003, 0x50003, 64, "The firewall could not find a network"},
    {0x50004, 0x50004, 65, "The firewall could not find the remote"},
    {0x50005, 0x50005, 66, "The firewall could not connect to remote"},
    {0x50007, 0x50007, 67, "The firewall does not support the command"},
    {0x50008, 0x50008, 68, "The firewall does not support the addresstype"},
    {0x50009, 0x50009, 69, "The firewall returned an unknown error"},
    {0x51001, 0x51001, 70, "The firewall rejected the login details"},
    {0x51002, 0x51002, 71, "Firewall authorisation is incompatible"},
};

// Reasons for non-negative network codes, which are Winsock numbers. 10051 and 10065 share entry
// 82, and 10091, 11001 and 11004 share entry 87.
constexpr ReasonText kSocketReasons[] = {
    {8, 8, 78, "Not enough memory"},
    {10048, 10048, 79, "The IP or Port number is already in use"},
    {10049, 10049, 80, "The IP or Port number is not available"},
    {10050, 10050, 81, "The network is down"},
    {10051, 10051, 82, "Unable to reach the network to the remote system"},
    {10065, 10065, 82, "Unable to reach the network to the remote system"},
    {10053, 10053, 83, "Connection closed due to local timeout"},
    {10054, 10054, 84, "Connection closed by remote"},
    {10060, 10060, 85, "No response"},
    {10061, 10061, 86, "Connection refused"},
    {10091, 10091, 87, "The network is unavailable."},
    {11001, 11001, 87, "The network is unavailable."},
    {11004, 11004, 87, "The network is unavailable."},
};

// ISDN reasons: CAPI 2.0 information values. 0x3301-0x3304 are local layer
// errors; 0x3480 + n carries the network's clearing cause n.
constexpr ReasonText kIsdnReasons[] = {
    {0x3301, 0x3301, 20, "Cable not connected?"},
    {0x3302, 0x3302, 21, "Protocol error layer 2"},
    {0x3303, 0x3303, 22, "Protocol error layer 3"},
    {0x3304, 0x3304, 23, "Another application got that call"},
    {0x3481, 0x3481, 24, "Unallocated (unassigned) number"},
    {0x3482, 0x3482, 25, "No route to specified transit network"},
    {0x3483, 0x3483, 26, "No route to destination"},
    {0x3486, 0x3486, 27, "Channel unacceptable"},
    {0x3490, 0x3490, 119, "Unexpected disconnect. Remote troubles?"},
    {0x3491, 0x3491, 28, "User busy"},
    {0x3492, 0x3492, 29, "No user responding"},
    {0x3493, 0x3493, 29, "No user responding"},
    {0x3495, 0x3495, 30, "Call rejected"},
    {0x3496, 0x3496, 31, "Number changed"},
    {0x349A, 0x349A, 32, "Non-selected user clearing"},
    {0x349B, 0x349B, 33, "Destination out of order"},
    {0x349C, 0x349C, 34, "Invalid number format"},
    {0x349D, 0x349D, 35, "Facility rejected"},
    {0x349F, 0x349F, 118, "Remote party disconnected"},
    {0x34A2, 0x34A2, 36, "No circuit / channel available"},
    {0x34A6, 0x34A6, 37, "Network out of order"},
    {0x34A9, 0x34A9, 38, "Temporary failure"},
    {0x34AA, 0x34AA, 39, "Switching equipment congestion"},
    {0x34AB, 0x34AB, 40, "Access information discarded"},
    {0x34AC, 0x34AC, 41, "Requested circuit / channel not available"},
    {0x34AF, 0x34AF, 42, "Resources unavailable, unspecified"},
    {0x34B1, 0x34B1, 43, "Quality of service unavailable"},
    {0x34B2, 0x34B2, 44, "Requested facility not subscribed"},
    {0x34B9, 0x34B9, 45, "Bearer capability not authorized"},
    {0x34BA, 0x34BA, 46, "Bearer capability not presently available"},
    {0x34BF, 0x34BF, 47, "Service or option not available, unspecified"},
    {0x34C1, 0x34C1, 48, "Bearer capability not implemented"},
    {0x34C2, 0x34C2, 49, "Channel type not implemented"},
    {0x34C5, 0x34C5, 50, "Requested facility not implemented"},
    {0x34C6, 0x34C6, 51, "Only restricted digital information bearer capability is available"},
    {0x34CF, 0x34CF, 52, "Service or option not implemented, unspecified"},
    {0x34D1, 0x34D1, 53, "Invalid call reference value"},
    {0x34D2, 0x34D2, 54, "Identified channel does not exist"},
    {0x34D8, 0x34D8, 55, "Incompatible destination"},
    {0x34DB, 0x34DB, 56, "Invalid transit network selection"},
    {0x34DF, 0x34DF, 57, "Invalid message, unspecified"},
    {0x3487, 0x3487, 58, "Unknown network error"},
    {0x349E, 0x349E, 58, "Unknown network error"},
    {0x34D3, 0x34D6, 58, "Unknown network error"},
    {0x34E0, 0x34E6, 58, "Unknown network error"},
    {0x34EF, 0x34EF, 58, "Unknown network error"},
    {0x34FF, 0x34FF, 58, "Unknown network error"},
};

// Scans the rows in table order and returns the first row whose range holds the code, or null if
// none does. For example, code 0x34D4 falls in {0x34D3, 0x34D6} and yields entry 58.
template <size_t N>
const ReasonText* FindReason(const ReasonText (&table)[N], int code) {
    for (const ReasonText& row : table) {
        if (code >= row.first && code <= row.last) return &row;
    }
    return nullptr;
}

// With no matching row the text is left as it is, so a network or ISDN code still shows its number
// prefix.
void AppendEntry(const ReasonText* row, std::string& text) {
    if (row == nullptr) return;
    // Lookup returns the language text for the entry, or falls back to the row's English default.
    const char* entry = Lookup(kErrorSection, row->entry, row->text);
    if (entry != nullptr) text += entry;
}

// A negative code is a firewall reason whose top bit is set. Masking that bit gives the table key:
// 0x80050003 becomes 0x50003, "could not find a network". Firewall texts get no number prefix, so
// an unknown firewall code leaves the text empty.
void NetworkText(int code, std::string& text) {
    if (code < 0) {
        AppendEntry(FindReason(kFirewallReasons, code & 0x7FFFFFFF), text);
        return;
    }
    char number[16];
    // The number is zero-padded to five digits and followed by a space: 8 gives "00008 " and 10054
    // gives "10054 Connection closed by remote".
    std::snprintf(number, sizeof number, "%05d ", code);
    text = number;
    AppendEntry(FindReason(kSocketReasons, code), text);
}

void IsdnText(int code, std::string& text) {
    char number[16];
    // The code is cast to unsigned to match %x. The value is padded to at least four lowercase hex
    // digits, so 0x3491 gives "3491 User busy".
    std::snprintf(number, sizeof number, "%04x ", static_cast<unsigned>(code));
    text = number;
    AppendEntry(FindReason(kIsdnReasons, code), text);
}

}  // namespace

// Clears the text first, so every path starts from empty and an unhandled kind returns an empty
// string.
void ComposeErrorText(int kind, int code, std::string& text) {
    text.clear();
    // This check comes before the kind switch and gives the same three-line text for every kind.
    // Without it the code, which is negative, would reach the firewall table as 0xF000F010 &
    // 0x7FFFFFFF = 0x7000F010, which matches no row, and the text would come out empty.
    if (code == kFixedDelayRefused) {
        // Each part is looked up separately in section 17 (entries 99, 100 and 101), and the parts
        // are joined with a blank line and then a single line break.
        text =
            Lookup(kErrorSection, 99, "The remote version of Kestrel does not support the fixed delay mode.");
        text += "\n\n";
        text += Lookup(kErrorSection, 100, "- Please upgrade the remote Kestrel or,");
        text += "\n";
        text += Lookup(kErrorSection, 101, "- Select a different network type in the phonebook.");
        return;
    }
    // Network, multicast and Internet destinations share the Winsock/firewall decoding; ISDN uses
    // its own hex table.
    switch (kind) {
        case DK_NETWORK:
        case DK_MULTICAST:
        case DK_INTERNET:
            NetworkText(code, text);
            break;
        case DK_ISDN:
            IsdnText(code, text);
            break;
        default:
            break;
    }
}

// The bounds are inclusive toward the middle, and each division truncates. For example, 4000001
// gives "4Mbps", 4000000 gives "4000kbps", 10000 gives "10000bps", 10001 gives "10kbps" and
// 1999999 gives "1999kbps".
void FormatRate(int bitsPerSecond, std::string& text) {
    char buf[32];
    // Whole megabits are truncated, so 4999999 bit/s reads "4Mbps".
    if (bitsPerSecond >= 4000001) {
        std::snprintf(buf, sizeof buf, "%dMbps", bitsPerSecond / 1000000);
    } else if (bitsPerSecond < 10001) {
        // Every value below 10001 lands here, zero and negatives included: 0 gives "0bps".
        std::snprintf(buf, sizeof buf, "%dbps", bitsPerSecond);
    } else {
        std::snprintf(buf, sizeof buf, "%dkbps", bitsPerSecond / 1000);
    }
    // The text is replaced, not appended to, unlike the error texts, which are built up in several
    // steps.
    text = buf;
}

}  // namespace kestrel
