// CDirectoryReceiver: reassembles enciphered directory messages from a byte stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrel {

// Deciphers whole 16-byte blocks in place; false when it cannot.
using DirectoryBlockDecipher = std::function<bool(uint8_t* blocks, size_t size)>;

// The receiving half of a directory connection. Enciphered bytes go into a
// 4096-byte receive buffer; whole blocks are deciphered and appended to the
// text as long as the text stays within 4096 bytes (a 4095-byte message and
// its pad). A message is complete when the text holds two line feeds in a
// row. Zero bytes in front of a message (the pad of the one before it) are
// skipped. Bytes past a full text wait in the receive buffer until the
// messages in front have been taken. One thread at a time.
class CDirectoryReceiver {
public:
    static constexpr size_t kBufferBytes = 4096;

    explicit CDirectoryReceiver(DirectoryBlockDecipher decipher);

    // Room for enciphered bytes.
    size_t FreeSpace() const { return kBufferBytes - pendingSize_; }
    // Takes up to FreeSpace() bytes of data and deciphers what it can.
    // Returns the bytes taken.
    size_t Feed(const uint8_t* data, size_t size);

    // A complete message is at the front of the text.
    bool HasMessage() const { return messageSize_ != 0; }
    // The front message including its two line feeds; empty when none.
    std::string_view Message() const { return std::string_view(text_).substr(0, messageSize_); }
    // Removes the front message and makes the next one ready, when complete.
    void PopMessage();

    // No complete message, and none can complete: the text is full, or the
    // decipher failed. The connection's answer is unusable.
    bool Stuck() const;
    bool Failed() const { return failed_; }
    // Bytes of text held (for tests and diagnostics).
    size_t TextSize() const { return text_.size(); }

private:
    void Decipher();

    DirectoryBlockDecipher decipher_;
    uint8_t pending_[kBufferBytes];
    size_t pendingSize_ = 0;
    std::string text_;
    size_t messageSize_ = 0;
    bool failed_ = false;
};

}  // namespace kestrel
