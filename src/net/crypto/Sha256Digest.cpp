// SHA-256 and the key digest built on it.
#include "net/crypto/Sha256Digest.h"

#include <algorithm>
#include <cstring>

namespace kestrel {
namespace {

constexpr uint32_t kInitialChain[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                       0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr uint32_t kRoundConstant[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

constexpr uint32_t RotateRight(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

void Compress(uint32_t chain[8], const uint8_t block[64]) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        const uint8_t* p = block + 4 * i;
        // Message words are read big-endian, unlike the HAVAL code's little-endian words.
        w[i] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
    }
    // Expands the 16 block words to the 64-entry schedule, each new word mixed from four earlier
    // ones.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3];
    uint32_t e = chain[4], f = chain[5], g = chain[6], h = chain[7];
    // 64 rounds, each using one kRoundConstant entry and one schedule word; the eight working
    // words shift down one place per round, with only a and e newly computed.
    for (int i = 0; i < 64; ++i) {
        uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
        uint32_t ch = (e & f) ^ (~e & g);
        uint32_t t1 = h + s1 + ch + kRoundConstant[i] + w[i];
        uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
        uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = s0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Feed-forward: adds the round output onto the chaining words from before this block.
    chain[0] += a;
    chain[1] += b;
    chain[2] += c;
    chain[3] += d;
    chain[4] += e;
    chain[5] += f;
    chain[6] += g;
    chain[7] += h;
}

}  // namespace

void Sha256Init(Sha256State& state) {
    std::memset(&state, 0, sizeof state);
    std::memcpy(state.chain, kInitialChain, sizeof state.chain);
}

void Sha256Update(Sha256State& state, const void* data, size_t len) {
    const auto* in = static_cast<const uint8_t*>(data);
    // Offset within the 64-byte block, read from the count before this call advances it.
    size_t used = (state.count[0] >> 3) & 0x3F;
    uint64_t bits = (uint64_t{state.count[1]} << 32 | state.count[0]) + (uint64_t{len} << 3);
    state.count[0] = static_cast<uint32_t>(bits);
    state.count[1] = static_cast<uint32_t>(bits >> 32);
    while (len > 0) {
        // A full block is compressed at once, so between calls block holds 0 to 63 bytes.
        size_t take = std::min(len, sizeof state.block - used);
        std::memcpy(state.block + used, in, take);
        used += take;
        in += take;
        len -= take;
        if (used == sizeof state.block) {
            Compress(state.chain, state.block);
            used = 0;
        }
    }
}

void Sha256Final(Sha256State& state, uint8_t out[32], Sha256CountOrder order) {
    // The count is captured before the padding updates below advance it.
    uint64_t bits = uint64_t{state.count[1]} << 32 | state.count[0];
    uint8_t countBytes[8];
    for (int i = 0; i < 8; ++i) {
        // For a 65-byte message (0x208 bits), kLittleEndian gives 08 02 00 00 00 00 00 00 and
        // kBigEndian gives 00 00 00 00 00 00 02 08.
        int shift = order == Sha256CountOrder::kLittleEndian ? 8 * i : 8 * (7 - i);
        countBytes[i] = static_cast<uint8_t>(bits >> shift);
    }

    size_t used = (state.count[0] >> 3) & 0x3F;
    // Makes the count bytes end a block: used 10 gives 46 pad bytes (10 + 46 + 8 = 64); used 60
    // gives 60, ending a second block at 128; the most is 64 (used 56), the size of pad.
    size_t padLen = used < 56 ? 56 - used : 120 - used;
    // Only the first byte is 0x80; the rest are zero-initialised.
    uint8_t pad[64] = {0x80};
    Sha256Update(state, pad, padLen);
    Sha256Update(state, countBytes, sizeof countBytes);

    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(state.chain[i] >> (24 - 8 * b));
    // chain is now zero, so the state must go through Sha256Init before reuse.
    std::memset(&state, 0, sizeof state);
}

void Sha256Digest(const char* text, uint8_t out[32]) {
    Sha256State state;
    Sha256Init(state);
    Sha256Update(state, text, std::strlen(text));
    // Takes the default kLittleEndian count order, so its output is not published SHA-256 in
    // general.
    Sha256Final(state, out);
}

Key256 Sha256Digest(std::string_view text) {
    Key256 key;
    Sha256State state;
    Sha256Init(state);
    Sha256Update(state, text.data(), text.size());
    Sha256Final(state, key.data());
    return key;
}

}  // namespace kestrel
