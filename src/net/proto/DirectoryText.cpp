// CDirectoryText: builds one directory message and frames it for the cipher.
#include "net/proto/DirectoryText.h"

namespace kestrel {
namespace {

// Each character is copied or replaced one for one, so the output grows by exactly text.size();
// AddLine's length check depends on this.
void AppendClean(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (c == '=') {
            out += '-';
        } else if (c == '\n' || c == '\r' || c == '\0') {
            out += ' ';
        } else {
            out += c;
        }
    }
}

}  // namespace

bool CDirectoryText::AddLine(std::string_view key, std::string_view value) {
    // key, "=", value, its line feed, and the message's final line feed.
    if (text_.size() + key.size() + value.size() + 3 > kDirectoryTextMax) return false;
    AppendClean(text_, key);
    text_ += '=';
    AppendClean(text_, value);
    text_ += '\n';
    return true;
}

bool CDirectoryText::AddNumber(std::string_view key, int64_t value) {
    return AddLine(key, std::to_string(value));
}

bool CDirectoryText::AddEntry(const DirectoryEntry& entry) {
    bool all = true;
    // AddLine comes before && so that every field is tried even after one has been left out.
    for (const auto& [key, value] : entry) all = AddLine(key, value) && all;
    return all;
}

std::vector<uint8_t> CDirectoryText::Frame() const {
    std::vector<uint8_t> bytes(text_.begin(), text_.end());
    bytes.push_back('\n');
    // Rounded up to a whole block: 20 bytes of lines plus the final line feed make 21, padded to
    // 32.
    bytes.resize((bytes.size() + kDirectoryBlockBytes - 1) / kDirectoryBlockBytes * kDirectoryBlockBytes, 0);
    return bytes;
}

std::vector<uint8_t> CDirectoryText::FrameFilled() const {
    const size_t length = text_.size() + 1;
    // Bytes needed to reach the next block boundary: a length of 21 gives 21 % 16 = 5, so fill is
    // 11.
    size_t fill = (kDirectoryBlockBytes - length % kDirectoryBlockBytes) % kDirectoryBlockBytes;
    // The shortest filler line is the key, "=" and a line feed.
    const size_t shortest = kDirectoryFillerKey.size() + 2;
    // A filler line shorter than its key, "=" and line feed is impossible, so one more block is
    // added: a fill of 5 with a shortest line of 6 becomes 21.
    if (fill != 0 && fill < shortest) fill += kDirectoryBlockBytes;
    if (fill == 0 || length + fill > kDirectoryTextMax) return Frame();
    std::string filled = text_;
    filled += kDirectoryFillerKey;
    filled += '=';
    // The dots make up the rest, so the result is length + fill bytes, a multiple of the block
    // size.
    filled.append(fill - shortest, '.');
    filled += "\n\n";
    return std::vector<uint8_t>(filled.begin(), filled.end());
}

}  // namespace kestrel
