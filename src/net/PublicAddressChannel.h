// CPublicAddressChannel: learns this codec's public address from the directory server.
#pragma once

#include <string>

#include "net/Socket.h"
#include "net/crypto/AesContext.h"
#include "platform/Timeout.h"

namespace kestrel {

// A UDP socket towards the directory server's port 3435: it sends the
// 512-byte greeting (again every 10 minutes, which also keeps the gateway's
// mapping open) and reads the 512-byte answers, whose text is the public
// IPv4 address the server saw. One thread uses an object; nothing blocks
// except the name look-ups in Start.
class CPublicAddressChannel {
public:
    static constexpr uint32_t kGreetingEveryMs = 600000;

    // Opens the socket to server:port, makes the key from the server key
    // word and the version server, and sends the greeting. False when the
    // socket or the key cannot be made or the greeting does not go out whole.
    bool Start(const std::string& server, int port, const std::string& serverKeyWord,
               const std::string& versionServer);
    // Greets again when due, then reads one datagram: 1 when it held a new
    // address (7 to 50 characters, different from the last one), else 0.
    int Poll();
    // The last address received, cut to 49 characters; empty before the first.
    const std::string& PublicAddress() const { return publicAddress_; }
    SocketHandle GetHandle() const { return socket_.GetHandle(); }

private:
    bool Greet();

    CSocket socket_;
    AesContext encrypt_, decrypt_;
    CTimeout timer_;
    std::string last_;
    std::string publicAddress_;
};

}  // namespace kestrel
