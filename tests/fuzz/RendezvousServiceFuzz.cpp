// Fuzz target: the rendezvous service's datagram handling. The input is a
// series of datagrams (two length bytes, a sender byte, then the clear
// text), enciphered here with the service's key so that the fuzzer reaches
// past the cipher. Answers go to loopback ports nobody reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "RendezvousService.h"
#include "net/ServiceKey.h"
#include "net/crypto/AesContext.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static AesContext encrypt, decrypt;
    static CRendezvousService* service = [] {
        RendezvousConfig config;
        config.Address = "127.0.0.1";
        config.Port = 0;
        config.VersionServerHost = "127.0.0.1";
        config.MaxUsers = 64;
        auto* s = new CRendezvousService(config);
        std::string error;
        if (!s->Open(error) || !DeriveServiceKey(config.ServerKeyWord, "127.0.0.1", encrypt, decrypt))
            std::abort();
        return s;
    }();
    size_t at = 0;
    while (at + 3 <= size) {
        const size_t length = std::min<size_t>((data[at] | data[at + 1] << 8) % 1100, size - at - 3);
        // Senders on the discard port of a few loopback addresses.
        const Ipv4Endpoint from{0x7F000001u + data[at + 2] % 4, static_cast<uint16_t>(9 + data[at + 2] / 64)};
        at += 3;
        std::vector<uint8_t> datagram(data + at, data + at + length);
        at += length;
        AesEncryptBlocks(datagram.data(), datagram.size() / 16 * 16, encrypt);
        service->HandleDatagram(datagram.data(), static_cast<int>(datagram.size()), from);
        if (service->UserCount() > 64) std::abort();
    }
    return 0;
}
