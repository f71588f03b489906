// The datagrams exchanged with the rendezvous service, in clear text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

inline constexpr int kRendezvousPort = 3435;
inline constexpr size_t kRegistrationBytes = 256;  // enciphered whole
inline constexpr size_t kInvitationBytes = 128;    // enciphered whole
inline constexpr size_t kKeepAliveBytes = 32;      // clear; the punch is the same
inline constexpr size_t kIgnoredRendezvousBytes = 55;
inline constexpr uint8_t kKeepAliveFill = 0x37;
// The tag a registration and its answer start with (with its NUL).
inline constexpr char kRegistrationTag[] = "Norv KSTF";

// What a datagram from the rendezvous service is, told by its size alone.
enum class RendezvousDatagram {
    kNone,                // no rendezvous datagram
    kIgnored,             // 55 bytes
    kInvitation,          // 128 bytes
    kRegistrationAnswer,  // 256 bytes
};
RendezvousDatagram ClassifyRendezvousDatagram(size_t size);

// The 256-byte registration before encipherment: the tag with its NUL,
// bytes 14-15 0xFF, bytes 16-19 the user's global id big-endian, zeros
// elsewhere. Any thread.
void BuildRegistration(uint32_t globalId, uint8_t out[kRegistrationBytes]);

// The 32-byte keep-alive, also sent as the punch to an invited peer.
void BuildKeepAlive(uint8_t out[kKeepAliveBytes]);

// Checks the first two deciphered blocks of a registration answer: the tag
// at the start, and bytes 16-19 (big-endian) equal to ownGlobalId. Then
// publicPort is the port the service saw, from bytes 14-15 (little-endian).
// False for anything else. Any thread.
bool ParseRegistrationAnswer(const uint8_t plain[32], uint32_t ownGlobalId, uint16_t& publicPort);

// The fields of a deciphered hole-punch invitation.
struct HolePunchInvitation {
    std::string IpAddress;  // the peer's public address
    int PortNumber = 0;
    uint32_t GlobalId = 0;  // the peer's user number
    std::string LocalIp;    // the peer's address inside its own network; may be empty
};

// Parses the deciphered text (lines "name=value" each ending in a line
// feed, up to the first NUL; the first line with a name counts; a last line
// without its line feed is incomplete and left out). True only when
// "response" is "pinholeinvite" and "ipaddress", "portnumber" (1 to 65535)
// and "globalid" (an unsigned 32-bit number) are there. Any thread.
bool ParseHolePunchInvitation(const uint8_t* plain, size_t size, HolePunchInvitation& invitation);

// Where the punch for an invitation goes: the peer's public address, or its
// local one when the peer is behind the same public address as this
// computer. False when the invitation names this user itself or the chosen
// address is empty. Any thread.
bool ChoosePunchTarget(const HolePunchInvitation& invitation, std::string_view ownPublicAddress,
                       uint32_t ownGlobalId, std::string& host, int& port);

// --- the service's side, and the other datagrams on its port ---

// The port value of a request that asks for the answer on its own source port.
inline constexpr uint16_t kAnswerToSourcePort = 0xFFFF;

// The 256-byte registration answer before encipherment: the tag with its
// NUL, bytes 14-15 the public port seen (little-endian), bytes 16-19 the
// global id answered (big-endian), zeros elsewhere. Any thread.
void BuildRegistrationAnswer(uint16_t publicPort, uint32_t globalId, uint8_t out[kRegistrationBytes]);

// The 256-byte reachability test packet before encipherment: the tag with
// its NUL, bytes 14-15 the port to answer (little-endian;
// kAnswerToSourcePort: the sending port), zeros elsewhere. Any thread.
void BuildReachabilityTest(uint16_t port, uint8_t out[kRegistrationBytes]);

// What a deciphered 256-byte datagram sent to the service asks for: a
// registration names a user (GlobalId not 0) and always the source port; a
// reachability test names no user and the port to answer.
struct RendezvousRequest {
    uint16_t Port = 0;
    uint32_t GlobalId = 0;
};
// Reads the first two deciphered blocks. False unless the tag is there.
// Any thread.
bool ParseRendezvousRequest(const uint8_t plain[32], RendezvousRequest& request);

// Writes the invitation text (the lines "response=pinholeinvite",
// "ipaddress", "portnumber", "globalid" and "localip" when known, then an
// empty line) into out, zero-padded to 128 bytes. False when the text would
// not leave room for its NUL or a value holds a line feed, '=' or NUL. Any thread.
bool BuildHolePunchInvitation(const HolePunchInvitation& invitation, uint8_t out[kInvitationBytes]);

// The public-address channel: 512-byte datagrams both ways, enciphered whole.
inline constexpr size_t kPublicAddressBytes = 512;
// The answer's text lies in its first four blocks.
inline constexpr size_t kPublicAddressTextBytes = 64;

// The greeting: the tag with its NUL, then zeros. Any thread.
void BuildPublicAddressGreeting(uint8_t out[kPublicAddressBytes]);
// True when the first deciphered block starts with the tag. Any thread.
bool IsPublicAddressGreeting(const uint8_t plain[16]);
// The answer: the address text, NUL-terminated and cut to 63 characters,
// then zeros. Any thread.
void BuildPublicAddressAnswer(std::string_view address, uint8_t out[kPublicAddressBytes]);
// The text of a deciphered answer's first 64 bytes, up to its NUL (all 64
// when there is none). Any thread.
std::string ParsePublicAddressAnswer(const uint8_t plain[kPublicAddressTextBytes]);

}  // namespace kestrel
