// SHA-256 and the key digest built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/crypto/Key256.h"

namespace kestrel {

// How the final block carries the 64-bit message bit count. Our key digest
// writes it little-endian (low 32-bit word first, each word little-endian);
// published SHA-256 writes it big-endian.
enum class Sha256CountOrder { kLittleEndian, kBigEndian };

// A running SHA-256 digest. Cleared to zero by Sha256Final.
struct Sha256State {
    uint8_t block[64];  // the block being collected
    uint32_t chain[8];  // chaining words
    uint32_t count[2];  // message length in bits, low word first
};

// Any thread (the state is the caller's).
void Sha256Init(Sha256State& state);
void Sha256Update(Sha256State& state, const void* data, size_t len);
// Pads (0x80, zeros to 56 mod 64, the 8 count bytes in the given order),
// compresses, writes the eight chaining words big-endian into out and clears
// the state.
void Sha256Final(Sha256State& state, uint8_t out[32],
                 Sha256CountOrder order = Sha256CountOrder::kLittleEndian);

// The key digest of a zero-terminated text (the terminator is not hashed).
void Sha256Digest(const char* text, uint8_t out[32]);
Key256 Sha256Digest(std::string_view text);

}  // namespace kestrel
