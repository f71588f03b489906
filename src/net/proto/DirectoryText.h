// CDirectoryText: builds one directory message and frames it for the cipher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/proto/DirectoryEntry.h"

namespace kestrel {

// A message, with its final empty line, never exceeds this many bytes.
inline constexpr size_t kDirectoryTextMax = 4095;
inline constexpr size_t kDirectoryBlockBytes = 16;

// The text of one message: lines "key=value\n". Every "=" inside a key or a
// value becomes "-"; a line feed, carriage return or NUL becomes a blank, so
// that a value can never add a line of its own. A line is added only when
// the message with it (and its final line feed) stays within
// kDirectoryTextMax; a line that does not fit is left out. Any thread.
class CDirectoryText {
public:
    // False (nothing added) when the line does not fit.
    bool AddLine(std::string_view key, std::string_view value);
    bool AddNumber(std::string_view key, int64_t value);
    // Every field of an entry, in key order; false when any was left out.
    bool AddEntry(const DirectoryEntry& entry);

    // The lines so far, without the final line feed.
    const std::string& Lines() const { return text_; }
    void Clear() { text_.clear(); }

    // The bytes to encipher: the lines, the final line feed, and zero bytes
    // up to a multiple of kDirectoryBlockBytes.
    std::vector<uint8_t> Frame() const;
    // As Frame, but a filler line (key kDirectoryFillerKey) before the final
    // line feed makes the message end exactly on a block boundary, so that
    // a reader that takes the next message right after this one's last byte
    // finds no pad bytes. When the filler does not fit, the message is
    // padded with zero bytes as by Frame.
    std::vector<uint8_t> FrameFilled() const;

private:
    std::string text_;
};

}  // namespace kestrel
