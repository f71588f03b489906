// A 256-bit key: the output of a digest, used directly as an AES-256 key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrel {

inline constexpr size_t kKey256Bytes = 32;
using Key256 = std::array<uint8_t, kKey256Bytes>;

}  // namespace kestrel
