// HAVAL (5 passes, 256-bit result) and the key digest built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/crypto/Key256.h"

namespace kestrel {

// The first padding byte of the final step. Our keys are made with 0x80;
// published HAVAL appends 0x01 there (everything else is the same).
inline constexpr uint8_t kHavalPadByte = 0x80;
inline constexpr uint8_t kHavalStandardPadByte = 0x01;

// A running HAVAL digest. Cleared to zero by HavalFinal.
struct HavalState {
    uint32_t count[2];   // message length in bits, low word first
    uint32_t chain[8];   // chaining words
    uint8_t block[128];  // the block being collected
};

// Any thread (the state is the caller's).
void HavalInit(HavalState& state);
void HavalUpdate(HavalState& state, const void* data, size_t len);
// Pads (padByte, zeros to 118 mod 128, version/pass/length bytes 0x29 0x40,
// the 64-bit bit count little-endian), compresses, writes the eight chaining
// words little-endian into out and clears the state.
void HavalFinal(HavalState& state, uint8_t out[32], uint8_t padByte = kHavalPadByte);

// The key digest of a zero-terminated text (the terminator is not hashed).
void HavalDigest(const char* text, uint8_t out[32]);
Key256 HavalDigest(std::string_view text);

}  // namespace kestrel
