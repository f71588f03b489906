// CDirectoryMessage: one directory conversation's messages over a TCP socket, enciphered.
#pragma once

#include <string_view>

#include "net/Socket.h"
#include "net/crypto/AesContext.h"
#include "net/proto/DirectoryEntry.h"
#include "net/proto/DirectoryReceiver.h"
#include "net/proto/DirectoryText.h"

namespace kestrel {

// Sends a request and reads the answers of one connection. Each message is
// enciphered in independent 16-byte blocks with the directory key (the
// contexts belong to the caller and must outlive the object). The waits are
// bounded: a send retries a partial write up to 40 more times 50 ms apart,
// and a read waits for a complete message up to 40 more times 50 ms apart
// (about 2 s), both only while the socket is connected.
//
// One thread uses an object.
class CDirectoryMessage {
public:
    static constexpr int kRetries = 40;
    static constexpr int kRetryMs = 50;

    CDirectoryMessage(const AesContext& encrypt, const AesContext& decrypt);

    // Frames, enciphers and sends the message. False when it could not all
    // be sent.
    bool Send(CSocket& socket, const CDirectoryText& text);

    // True when a complete message is (or becomes) ready within the wait;
    // false when none arrives, the connection ends first, or the text
    // overflows or cannot be deciphered.
    bool Receive(CSocket& socket);
    // The ready message's lines; empty when none.
    DirectoryEntry Fields() const { return ParseDirectoryText(receiver_.Message()); }
    std::string_view Text() const { return receiver_.Message(); }
    // Removes the ready message; the next one, if complete, becomes ready
    // without reading.
    void Pop() { receiver_.PopMessage(); }

private:
    const AesContext& encrypt_;
    CDirectoryReceiver receiver_;
};

}  // namespace kestrel
