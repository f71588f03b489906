// CDirectoryMessage: one directory conversation's messages over a TCP socket, enciphered.
#include "net/DirectoryMessage.h"

#include <vector>

namespace kestrel {

// The receiver deciphers each block it is handed through this callback, using the caller's decrypt
// context.
CDirectoryMessage::CDirectoryMessage(const AesContext& encrypt, const AesContext& decrypt)
    : encrypt_(encrypt), receiver_([&decrypt](uint8_t* blocks, size_t size) {
          return AesDecryptBlocks(blocks, size, decrypt);
      }) {}

// The whole framed message is enciphered before the first write. Partial writes resume at the sent
// offset, and a write of 0 or less still uses one of the 41 attempts and waits up to 50 ms.
bool CDirectoryMessage::Send(CSocket& socket, const CDirectoryText& text) {
    std::vector<uint8_t> bytes = text.Frame();
    if (!AesEncryptBlocks(bytes.data(), bytes.size(), encrypt_)) return false;
    size_t sent = 0;
    for (int attempt = 0; attempt <= kRetries; ++attempt) {
        if (socket.GetState() != SocketState::kConnected) return false;
        const int n = socket.Send(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (n > 0) sent += static_cast<size_t>(n);
        if (sent == bytes.size()) return true;
        socket.WaitWritable(kRetryMs);
    }
    return false;
}

// A message already buffered by an earlier read is returned without touching the socket. A
// successful read loops without waiting but still uses an attempt, and with no free room the loop
// only waits. A negative read ends it at once.
bool CDirectoryMessage::Receive(CSocket& socket) {
    uint8_t buffer[CDirectoryReceiver::kBufferBytes];
    for (int attempt = 0; attempt <= kRetries; ++attempt) {
        if (receiver_.HasMessage()) return true;
        if (receiver_.Stuck() || socket.GetState() != SocketState::kConnected) return false;
        const size_t room = receiver_.FreeSpace();
        const int n = room == 0 ? 0 : socket.Receive(buffer, static_cast<int>(room));
        if (n > 0) {
            receiver_.Feed(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0) return false;
        socket.WaitReadable(kRetryMs);
    }
    return receiver_.HasMessage();
}

}  // namespace kestrel
