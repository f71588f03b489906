// Keys of the Shared Directory's services: a key word followed by the version server's address.
#include "net/ServiceKey.h"

#include "net/Socket.h"
#include "net/crypto/KeyDerivation.h"
#include "platform/SocketApi.h"

namespace kestrel {

uint32_t ResolveServiceHost(std::string_view host) {
    const std::string clean = CleanHostName(host);
    if (clean.empty()) return 0;
    uint32_t address = ParseDottedQuad(clean.c_str());
    // A parser result of 0 or 0xFFFFFFFF is taken as not being a dotted address, and the text goes
    // to the resolver instead.
    if (address != 0 && address != 0xFFFFFFFFu) return address;
    address = 0;
    if (ResolveHostIpv4(clean.c_str(), address) < 0) return 0;
    return address;
}

std::string ServiceKeyText(std::string_view keyWord, std::string_view host) {
    std::string text(keyWord);
    if (uint32_t address = ResolveServiceHost(host); address != 0) text += FormatIpv4(address);
    return text;
}

bool DeriveServiceKey(std::string_view keyWord, std::string_view host, AesContext& enc, AesContext& dec) {
    return DeriveKey(ServiceKeyText(keyWord, host).c_str(), enc, dec);
}

}  // namespace kestrel
