// CPublicAddressChannel: learns this codec's public address from the directory server.
#include "net/PublicAddressChannel.h"

#include "net/ServiceKey.h"
#include "net/proto/Rendezvous.h"

namespace kestrel {

bool CPublicAddressChannel::Start(const std::string& server, int port, const std::string& serverKeyWord,
                                  const std::string& versionServer) {
    // Closing first lets Start be called again; the old socket is gone before the key and the new
    // socket are made.
    socket_.Close();
    if (!DeriveServiceKey(serverKeyWord, versionServer, encrypt_, decrypt_)) return false;
    // A UDP connect only resolves and sets the target. IsConnected then applies the TTL of 64 and
    // makes the socket Connected, which Send requires.
    if (!socket_.Create(false) || !socket_.Connect(server, port, 64) || !socket_.IsConnected()) return false;
    return Greet();
}

bool CPublicAddressChannel::Greet() {
    uint8_t greeting[kPublicAddressBytes];
    BuildPublicAddressGreeting(greeting);
    if (!AesEncryptBlocks(greeting, sizeof greeting, encrypt_)) return false;
    // Each greeting restarts the timer, so Poll greets again kGreetingEveryMs after the last
    // greeting.
    timer_.Start(kGreetingEveryMs);
    return socket_.Send(greeting, sizeof greeting) == static_cast<int>(sizeof greeting);
}

int CPublicAddressChannel::Poll() {
    if (socket_.GetState() == SocketState::kClosed) return 0;
    if (timer_.Expired()) Greet();
    uint8_t datagram[1024];
    const int size = socket_.Receive(datagram, sizeof datagram);
    // Only a datagram of exactly the greeting size counts; nothing received, an error, or any
    // other size gives 0.
    if (size != static_cast<int>(kPublicAddressBytes)) return 0;
    // Only the leading text part of the datagram is decrypted, in place.
    if (!AesDecryptBlocks(datagram, kPublicAddressTextBytes, decrypt_)) return 0;
    const std::string text = ParsePublicAddressAnswer(datagram);
    if (text.size() < 7 || text.size() > 50 || text == last_) return 0;
    last_ = text;
    // last_ keeps the full text for the duplicate check, while the public copy is cut to 49
    // characters.
    publicAddress_ = text.substr(0, 49);
    return 1;
}

}  // namespace kestrel
