// Builds RIFF/WAVE file images byte by byte for the media tests, and reads fields back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::test {

inline void PutLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint32_t GetLe(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
    return v;
}

struct TestChunk {
    TestChunk(std::string i, std::vector<uint8_t> d, std::optional<uint32_t> s = std::nullopt)
        : id(std::move(i)), data(std::move(d)), size(s) {}
    std::string id;
    std::vector<uint8_t> data;
    std::optional<uint32_t> size;  // stored size when it should differ from data.size()
};

// "RIFF", size, "WAVE" and the chunks; pad adds the RIFF pad byte behind
// odd-sized chunks.
inline std::vector<uint8_t> RiffImage(const std::vector<TestChunk>& chunks, bool pad = false) {
    std::vector<uint8_t> body;
    for (const TestChunk& c : chunks) {
        body.insert(body.end(), c.id.begin(), c.id.end());
        PutLe(body, c.size.value_or(static_cast<uint32_t>(c.data.size())), 4);
        body.insert(body.end(), c.data.begin(), c.data.end());
        if (pad && (c.data.size() & 1)) body.push_back(0);
    }
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    PutLe(out, body.size() + 4, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A "fmt " chunk body; ext (with its size field) only when given.
inline std::vector<uint8_t> FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                                    std::optional<std::vector<uint8_t>> ext = std::nullopt,
                                    std::optional<uint16_t> extSize = std::nullopt) {
    std::vector<uint8_t> f;
    uint16_t align = static_cast<uint16_t>(channels * (bits ? bits / 8 : 1));
    PutLe(f, tag, 2);
    PutLe(f, channels, 2);
    PutLe(f, rate, 4);
    PutLe(f, uint64_t{rate} * align, 4);
    PutLe(f, align, 2);
    PutLe(f, bits, 2);
    if (ext) {
        PutLe(f, extSize.value_or(static_cast<uint16_t>(ext->size())), 2);
        f.insert(f.end(), ext->begin(), ext->end());
    }
    return f;
}

// The chunks of a RIFF image in file order: id, data offset, stored size.
struct FoundChunk {
    std::string id;
    size_t offset;
    uint32_t size;
};
inline std::vector<FoundChunk> ListChunks(const std::vector<uint8_t>& file) {
    std::vector<FoundChunk> out;
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        FoundChunk c{
            std::string(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos) + 4),
            pos + 8, GetLe(file, pos + 4, 4)};
        out.push_back(c);
        if (c.size == 0xFFFFFFFFu) break;
        pos += 8 + c.size;
    }
    return out;
}

inline std::optional<FoundChunk> FindChunk(const std::vector<FoundChunk>& chunks, const std::string& id) {
    for (const FoundChunk& c : chunks) {
        if (c.id == id) return c;
    }
    return std::nullopt;
}

}  // namespace kestrel::test
