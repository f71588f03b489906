// HAVAL (5 passes, 256-bit result) and the key digest built on it.
#include "net/crypto/HavalDigest.h"

#include <algorithm>
#include <cstring>

namespace kestrel {
namespace {

// Starting chaining words; HavalInit copies them into the state, and each Compress adds its result
// onto the running copy.
constexpr uint32_t kInitialChain[8] = {0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344,
                                       0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89};

// The order in which each pass reads the 32 message words.
constexpr uint8_t kWordOrder[5][32] = {
    {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
    {5,  14, 26, 18, 11, 28, 7,  16, 0,  23, 20, 22, 1, 10, 4,  8,
     30, 3,  21, 9,  17, 24, 29, 6,  19, 12, 15, 13, 2, 25, 31, 27},
    {19, 9,  4, 20, 28, 17, 8,  22, 29, 14, 25, 12, 24, 30, 16, 26,
     31, 15, 7, 3,  1,  0,  18, 27, 13, 6,  21, 10, 23, 11, 5,  2},
    {24, 4,  0,  14, 2, 7,  28, 23, 26, 6,  30, 20, 18, 25, 19, 3,
     22, 11, 31, 21, 8, 27, 12, 9,  1,  29, 5,  15, 17, 10, 16, 13},
    {27, 3, 21, 26, 17, 11, 20, 29, 19, 0,  12, 7,  13, 8, 31, 10,
     5,  9, 14, 30, 18, 6,  28, 24, 2,  23, 16, 22, 4,  1, 25, 15},
};

// Pass constants of passes 2 to 5: the words of the fraction of pi that
// follow the initial chaining words.
constexpr uint32_t kPassConstant[4][32] = {
    {0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C, 0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917,
     0x9216D5D9, 0x8979FB1B, 0xD1310BA6, 0x98DFB5AC, 0x2FFD72DB, 0xD01ADFB7, 0xB8E1AFED, 0x6A267E96,
     0xBA7C9045, 0xF12C7F99, 0x24A19947, 0xB3916CF7, 0x0801F2E2, 0x858EFC16, 0x636920D8, 0x71574E69,
     0xA458FEA3, 0xF4933D7E, 0x0D95748F, 0x728EB658, 0x718BCD58, 0x82154AEE, 0x7B54A41D, 0xC25A59B5},
    {0x9C30D539, 0x2AF26013, 0xC5D1B023, 0x286085F0, 0xCA417918, 0xB8DB38EF, 0x8E79DCB0, 0x603A180E,
     0x6C9E0E8B, 0xB01E8A3E, 0xD71577C1, 0xBD314B27, 0x78AF2FDA, 0x55605C60, 0xE65525F3, 0xAA55AB94,
     0x57489862, 0x63E81440, 0x55CA396A, 0x2AAB10B6, 0xB4CC5C34, 0x1141E8CE, 0xA15486AF, 0x7C72E993,
     0xB3EE1411, 0x636FBC2A, 0x2BA9C55D, 0x741831F6, 0xCE5C3E16, 0x9B87931E, 0xAFD6BA33, 0x6C24CF5C},
    {0x7A325381, 0x28958677, 0x3B8F4898, 0x6B4BB9AF, 0xC4BFE81B, 0x66282193, 0x61D809CC, 0xFB21A991,
     0x487CAC60, 0x5DEC8032, 0xEF845D5D, 0xE98575B1, 0xDC262302, 0xEB651B88, 0x23893E81, 0xD396ACC5,
     0x0F6D6FF3, 0x83F44239, 0x2E0B4482, 0xA4842004, 0x69C8F04A, 0x9E1F9B5E, 0x21C66842, 0xF6E96C9A,
     0x670C9C61, 0xABD388F0, 0x6A51A0D2, 0xD8542F68, 0x960FA728, 0xAB5133A3, 0x6EEF0B6C, 0x137A3BE4},
    {0xBA3BF050, 0x7EFB2A98, 0xA1F1651D, 0x39AF0176, 0x66CA593E, 0x82430E88, 0x8CEE8619, 0x456F9FB4,
     0x7D84A5C3, 0x3B8B5EBE, 0xE06F75D8, 0x85C12073, 0x401A449F, 0x56C16AA6, 0x4ED3AA62, 0x363F7706,
     0x1BFEDF72, 0x429B023D, 0x37D0D724, 0xD00A1248, 0xDB0FEAD3, 0x49F1C09B, 0x075372C9, 0x80991B7B,
     0x25D479D8, 0xF6E8DEF7, 0xE3FE501A, 0xB6794C3B, 0x976CE0BD, 0x04C006BA, 0xC1A94FB6, 0x409F60C4},
};

// n must be 1 to 31, since a shift by 32 is undefined in C++; Compress passes only 7 and 11.
constexpr uint32_t RotateRight(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// The five Boolean functions, arguments in the order x6 ... x0.
constexpr uint32_t F1(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1,
                      uint32_t x0) {
    return (x1 & (x0 ^ x4)) ^ (x2 & x5) ^ (x3 & x6) ^ x0;
}
constexpr uint32_t F2(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1,
                      uint32_t x0) {
    return (x2 & ((x1 & ~x3) ^ (x4 & x5) ^ x6 ^ x0)) ^ (x4 & (x1 ^ x5)) ^ (x3 & x5) ^ x0;
}
constexpr uint32_t F3(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1,
                      uint32_t x0) {
    return (x3 & ((x1 & x2) ^ x6 ^ x0)) ^ (x1 & x4) ^ (x2 & x5) ^ x0;
}
constexpr uint32_t F4(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1,
                      uint32_t x0) {
    return (x4 & ((x5 & ~x2) ^ (x3 & ~x6) ^ x1 ^ x6 ^ x0)) ^ (x3 & ((x1 & x2) ^ x5 ^ x6)) ^ (x2 & x6) ^ x0;
}
constexpr uint32_t F5(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1,
                      uint32_t x0) {
    return (x0 & ((x1 & x2 & x3) ^ ~x5)) ^ (x1 & x4) ^ (x2 & x5) ^ (x3 & x6);
}

// One pass's Boolean function applied to its word permutation of x6 ... x0
// (x[k] is xk); the permutations are those of the five-pass HAVAL.
uint32_t PassFunction(int pass, const uint32_t x[7]) {
    // Pass 4 and any higher value fall to F5; Compress passes only 0 to 4.
    switch (pass) {
        case 0:
            return F1(x[3], x[4], x[1], x[0], x[5], x[2], x[6]);
        case 1:
            return F2(x[6], x[2], x[1], x[0], x[3], x[4], x[5]);
        case 2:
            return F3(x[2], x[6], x[0], x[4], x[3], x[1], x[5]);
        case 3:
            return F4(x[1], x[5], x[3], x[2], x[0], x[4], x[6]);
        default:
            return F5(x[2], x[5], x[0], x[6], x[4], x[3], x[1]);
    }
}

void Compress(uint32_t chain[8], const uint8_t block[128]) {
    // Message words are read little-endian: block bytes 01 02 03 04 give the word 0x04030201.
    uint32_t w[32];
    for (int i = 0; i < 32; ++i) {
        const uint8_t* p = block + 4 * i;
        w[i] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
    uint32_t t[8];
    // The passes work on a copy so that the chaining words from before this block remain for the
    // feed-forward at the end.
    std::memcpy(t, chain, sizeof t);
    for (int pass = 0; pass < 5; ++pass) {
        for (int r = 0; r < 32; ++r) {
            // The eight registers rotate one place per step: in step r the
            // word playing xK is t[(k - r) mod 8], and x7 is replaced.
            uint32_t x[7];
            // In step 1, x0 is t[7], the word written in step 0, and x7 is t[6]; since each pass
            // has 32 steps, a multiple of 8, every pass starts with t[k] playing xk again.
            for (int k = 0; k < 7; ++k) x[k] = t[(k - r) & 7];
            uint32_t& x7 = t[(7 - r) & 7];
            uint32_t value =
                RotateRight(PassFunction(pass, x), 7) + RotateRight(x7, 11) + w[kWordOrder[pass][r]];
            // Pass 1 adds no constant; passes 2 to 5 take row pass - 1 of kPassConstant, entry r.
            if (pass > 0) value += kPassConstant[pass - 1][r];
            x7 = value;
        }
    }
    // After 160 steps, again a multiple of 8, t[i] lines up with chain[i], so the feed-forward
    // adds word for word.
    for (int i = 0; i < 8; ++i) chain[i] += t[i];
}

}  // namespace

void HavalInit(HavalState& state) {
    // Zeroing sets the bit count to 0 and empties the block buffer before the first update.
    std::memset(&state, 0, sizeof state);
    std::memcpy(state.chain, kInitialChain, sizeof state.chain);
}

void HavalUpdate(HavalState& state, const void* data, size_t len) {
    const auto* in = static_cast<const uint8_t*>(data);
    // Bytes already collected in the block: the bit count in bytes, modulo 128, read before this
    // call advances the count.
    size_t used = (state.count[0] >> 3) & 0x7F;
    uint64_t bits = (uint64_t{state.count[1]} << 32 | state.count[0]) + (uint64_t{len} << 3);
    state.count[0] = static_cast<uint32_t>(bits);
    state.count[1] = static_cast<uint32_t>(bits >> 32);
    while (len > 0) {
        // A full 128-byte block is compressed at once and collection restarts at 0, so between
        // calls the buffer holds 0 to 127 bytes.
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

void HavalFinal(HavalState& state, uint8_t out[32], uint8_t padByte) {
    uint8_t tail[10];
    // Version 1, 5 passes, 256-bit result, packed as HAVAL prescribes.
    tail[0] = 0x29;
    // Following the comment above, 0x29 is 5 passes shifted left 3 plus version 1, and 0x40 is the
    // 256-bit result length divided by 4.
    tail[1] = 0x40;
    // The length bytes come from the count before padding, since the two HavalUpdate calls below
    // advance it; bytes 2 to 9 are count[0] then count[1], each low byte first.
    for (int i = 0; i < 8; ++i) tail[2 + i] = static_cast<uint8_t>(state.count[i / 4] >> (8 * (i % 4)));

    size_t used = (state.count[0] >> 3) & 0x7F;
    // Pads so the 10 tail bytes end a block: used 0 gives 118 pad bytes and one block; used 120
    // gives 126, so 120 + 126 + 10 = 256 ends a second block; the most is 128 (used 118), which
    // pad holds.
    size_t padLen = used < 118 ? 118 - used : 246 - used;
    uint8_t pad[128] = {};
    pad[0] = padByte;
    // pad is padByte followed by zeros; only its first padLen bytes are hashed.
    HavalUpdate(state, pad, padLen);
    HavalUpdate(state, tail, sizeof tail);

    // The tail completed the last block, so every byte has gone through Compress and the chaining
    // words are the digest; each is written low byte first.
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(state.chain[i] >> (8 * b));
    // chain is now zero, so a state used again must first go through HavalInit.
    std::memset(&state, 0, sizeof state);
}

void HavalDigest(const char* text, uint8_t out[32]) {
    HavalState state;
    HavalInit(state);
    // text must not be null, since strlen reads it; both overloads use the default pad byte and so
    // agree on the same characters.
    HavalUpdate(state, text, std::strlen(text));
    HavalFinal(state, out);
}

Key256 HavalDigest(std::string_view text) {
    Key256 key;
    HavalState state;
    HavalInit(state);
    HavalUpdate(state, text.data(), text.size());
    // key.data() points at 32 bytes, exactly what HavalFinal writes.
    HavalFinal(state, key.data());
    return key;
}

}  // namespace kestrel
