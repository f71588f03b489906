// The datagrams exchanged with the rendezvous service, in clear text form.
#include "net/proto/Rendezvous.h"

#include <algorithm>
#include <cstring>

#include "net/proto/WireBytes.h"

namespace kestrel {
namespace {

// The tag is compared and copied together with its NUL, so a longer text that merely begins with
// the tag does not match.
constexpr size_t kTagBytes = sizeof kRegistrationTag;  // with its NUL

// Only plain digits are accepted, with no sign or blanks. At most 10 digits keep v below 10^10, so
// it cannot overflow before the max check: "65536" with max 65535 fails.
bool ParseDecimal(std::string_view text, uint64_t max, uint64_t& out) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > max) return false;
    out = v;
    return true;
}

}  // namespace

// The kind is decided by size alone; the contents are not looked at here.
RendezvousDatagram ClassifyRendezvousDatagram(size_t size) {
    switch (size) {
        case kIgnoredRendezvousBytes:
            return RendezvousDatagram::kIgnored;
        case kInvitationBytes:
            return RendezvousDatagram::kInvitation;
        case kRegistrationBytes:
            return RendezvousDatagram::kRegistrationAnswer;
        default:
            return RendezvousDatagram::kNone;
    }
}

// The layout is the tag at the front, 0xFF in bytes 14 and 15, the global id big-endian at 16, and
// zeros elsewhere.
void BuildRegistration(uint32_t globalId, uint8_t out[kRegistrationBytes]) {
    std::memset(out, 0, kRegistrationBytes);
    std::memcpy(out, kRegistrationTag, kTagBytes);
    out[14] = 0xFF;
    out[15] = 0xFF;
    wire::PutBe32(out + 16, globalId);
}

void BuildKeepAlive(uint8_t out[kKeepAliveBytes]) {
    std::memset(out, kKeepAliveFill, kKeepAliveBytes);
}

bool ParseRegistrationAnswer(const uint8_t plain[32], uint32_t ownGlobalId, uint16_t& publicPort) {
    if (std::memcmp(plain, kRegistrationTag, kTagBytes) != 0) return false;
    if (wire::GetBe32(plain + 16) != ownGlobalId) return false;
    // The port is read little-endian, unlike the big-endian id.
    publicPort = wire::GetLe16(plain + 14);
    return true;
}

bool ParseHolePunchInvitation(const uint8_t* plain, size_t size, HolePunchInvitation& invitation) {
    if (plain == nullptr) return false;
    const char* text = reinterpret_cast<const char*>(plain);
    // Scanning stops at the first NUL or after size bytes, whichever comes first.
    std::string_view rest(text, strnlen(text, size));
    struct Field {
        std::string_view name;
        std::string_view value;
        bool seen = false;
    };
    Field fields[] = {{"response", {}, false},
                      {"ipaddress", {}, false},
                      {"portnumber", {}, false},
                      {"globalid", {}, false},
                      {"localip", {}, false}};
    // These bindings name the elements of fields, so the loop below fills them in.
    auto& [response, ip, port, globalId, localIp] = fields;
    for (;;) {
        const size_t lf = rest.find('\n');
        if (lf == std::string_view::npos) break;  // no line, or an incomplete last one
        const std::string_view line = rest.substr(0, lf);
        rest.remove_prefix(lf + 1);
        const size_t eq = line.find('=');
        // Lines without "=" are skipped; a value keeps any further "=" in it.
        if (eq == std::string_view::npos) continue;
        for (Field& f : fields) {
            // Only the first occurrence of a name counts; later duplicates are ignored.
            if (!f.seen && line.substr(0, eq) == f.name) {
                f.value = line.substr(eq + 1);
                f.seen = true;
            }
        }
    }
    uint64_t portNumber = 0, id = 0;
    // localip is optional and stays empty when it is absent.
    if (response.value != "pinholeinvite" || !ip.seen || !port.seen || !globalId.seen) return false;
    // Port 0 is refused, as are values above 65535.
    if (!ParseDecimal(port.value, 65535, portNumber) || portNumber == 0) return false;
    if (!ParseDecimal(globalId.value, UINT32_MAX, id)) return false;
    invitation.IpAddress = std::string(ip.value);
    invitation.PortNumber = static_cast<int>(portNumber);
    invitation.GlobalId = static_cast<uint32_t>(id);
    invitation.LocalIp = std::string(localIp.value);
    return true;
}

bool ChoosePunchTarget(const HolePunchInvitation& invitation, std::string_view ownPublicAddress,
                       uint32_t ownGlobalId, std::string& host, int& port) {
    // An invitation carrying our own global id is refused.
    if (invitation.GlobalId == ownGlobalId) return false;
    // An empty own public address never counts as the same gateway.
    const bool sameGateway = !ownPublicAddress.empty() && invitation.IpAddress == ownPublicAddress;
    const std::string& chosen = sameGateway ? invitation.LocalIp : invitation.IpAddress;
    // When on the same gateway with no local address given, there is no target.
    if (chosen.empty()) return false;
    host = chosen;
    port = invitation.PortNumber;
    return true;
}

void BuildRegistrationAnswer(uint16_t publicPort, uint32_t globalId, uint8_t out[kRegistrationBytes]) {
    BuildRegistration(globalId, out);
    // The port overwrites the 0xFF bytes of the registration.
    wire::PutLe16(out + 14, publicPort);
}

void BuildReachabilityTest(uint16_t port, uint8_t out[kRegistrationBytes]) {
    BuildRegistration(0, out);
    wire::PutLe16(out + 14, port);
}

bool ParseRendezvousRequest(const uint8_t plain[32], RendezvousRequest& request) {
    // Only the tag is checked; the port and id are taken as they come.
    if (std::memcmp(plain, kRegistrationTag, kTagBytes) != 0) return false;
    request.Port = wire::GetLe16(plain + 14);
    request.GlobalId = wire::GetBe32(plain + 16);
    return true;
}

bool BuildHolePunchInvitation(const HolePunchInvitation& invitation, uint8_t out[kInvitationBytes]) {
    auto clean = [](std::string_view v) {
        // The length 3 is given explicitly so that the NUL is part of the set.
        return v.find_first_of(std::string_view("\n=\0", 3)) == std::string_view::npos;
    };
    if (!clean(invitation.IpAddress) || !clean(invitation.LocalIp)) return false;
    std::string text = "response=pinholeinvite\nipaddress=" + invitation.IpAddress +
                       "\nportnumber=" + std::to_string(invitation.PortNumber) +
                       "\nglobalid=" + std::to_string(invitation.GlobalId) + "\n";
    if (!invitation.LocalIp.empty()) text += "localip=" + invitation.LocalIp + "\n";
    text += "\n";
    // The >= keeps at least one zero byte after the text, which the parser's strnlen relies on.
    if (text.size() >= kInvitationBytes) return false;
    std::memset(out, 0, kInvitationBytes);
    std::memcpy(out, text.data(), text.size());
    return true;
}

void BuildPublicAddressGreeting(uint8_t out[kPublicAddressBytes]) {
    std::memset(out, 0, kPublicAddressBytes);
    std::memcpy(out, kRegistrationTag, kTagBytes);
}

bool IsPublicAddressGreeting(const uint8_t plain[16]) {
    return std::memcmp(plain, kRegistrationTag, kTagBytes) == 0;
}

void BuildPublicAddressAnswer(std::string_view address, uint8_t out[kPublicAddressBytes]) {
    std::memset(out, 0, kPublicAddressBytes);
    // At most kPublicAddressTextBytes - 1 bytes are copied, so a zero byte always ends the text.
    const size_t n = std::min(address.size(), kPublicAddressTextBytes - 1);
    std::memcpy(out, address.data(), n);
}

std::string ParsePublicAddressAnswer(const uint8_t plain[kPublicAddressTextBytes]) {
    const char* text = reinterpret_cast<const char*>(plain);
    // strnlen keeps the read within kPublicAddressTextBytes even when no zero byte is present.
    return std::string(text, strnlen(text, kPublicAddressTextBytes));
}

}  // namespace kestrel
