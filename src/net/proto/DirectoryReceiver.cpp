// CDirectoryReceiver: reassembles enciphered directory messages from a byte stream.
#include "net/proto/DirectoryReceiver.h"

#include <algorithm>
#include <cstring>

namespace kestrel {
namespace {

constexpr size_t kBlock = 16;

}  // namespace

CDirectoryReceiver::CDirectoryReceiver(DirectoryBlockDecipher decipher) : decipher_(std::move(decipher)) {
    text_.reserve(kBufferBytes);
}

size_t CDirectoryReceiver::Feed(const uint8_t* data, size_t size) {
    // Only as many bytes as the receive buffer has room for are copied; the caller must offer the
    // rest again once FreeSpace() grows, since Feed keeps nothing beyond what it returns.
    const size_t taken = std::min(size, FreeSpace());
    if (taken == 0) return 0;
    std::memcpy(pending_ + pendingSize_, data, taken);
    pendingSize_ += taken;
    Decipher();
    return taken;
}

void CDirectoryReceiver::PopMessage() {
    // Only the front message's bytes are erased. Decipher then strips its zero pad, lets pending
    // blocks in now that there is room, and looks for the next message's end.
    text_.erase(0, messageSize_);
    messageSize_ = 0;
    Decipher();
}

bool CDirectoryReceiver::Stuck() const {
    // One more block no longer fits: with 4081 bytes of text, 4081 + 16 = 4097 > 4096.
    return !HasMessage() && (failed_ || text_.size() + kBlock > kBufferBytes);
}

void CDirectoryReceiver::Decipher() {
    for (;;) {
        // Zero bytes at the front are the pad of the message before.
        text_.erase(0, std::min(text_.find_first_not_of('\0'), text_.size()));
        // Free text space rounded down to whole blocks: 96 free bytes give 96, 6 give 0.
        const size_t room = (kBufferBytes - text_.size()) / kBlock * kBlock;
        // Only whole blocks are deciphered: 50 pending bytes give 48, and the other 2 wait for the
        // rest of their block.
        const size_t blocks = std::min(pendingSize_ / kBlock * kBlock, room);
        // After a failed decipher nothing more is deciphered; the pending bytes stay where they
        // are.
        if (blocks == 0 || failed_) break;
        if (!decipher_(pending_, blocks)) {
            failed_ = true;
            break;
        }
        text_.append(reinterpret_cast<const char*>(pending_), blocks);
        std::memmove(pending_, pending_ + blocks, pendingSize_ - blocks);
        pendingSize_ -= blocks;
    }
    // Recomputed on every call, so messageSize_ always matches the current front of the text and
    // counts both line feeds.
    const size_t end = text_.find("\n\n");
    messageSize_ = end == std::string::npos ? 0 : end + 2;
}

}  // namespace kestrel
