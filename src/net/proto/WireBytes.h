// Fixed-width integers in and out of caller-owned wire buffers.
#pragma once

#include <cstdint>

namespace kestrel::wire {

// Low byte first: 0x1234 is written as 0x34 then 0x12.
inline void PutLe16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutLe32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// High byte first: 0x01020304 is written as 01 02 03 04, the order GetBe32 reads back.
inline void PutBe32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

inline uint16_t GetLe16(const uint8_t* in) {
    // The bytes are promoted to int before the shift, so no bit is lost, and the cast only narrows
    // the result to 16 bits.
    return static_cast<uint16_t>(in[0] | in[1] << 8);
}

inline uint32_t GetLe32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

inline uint32_t GetBe32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
           static_cast<uint32_t>(in[2]) << 8 | static_cast<uint32_t>(in[3]);
}

}  // namespace kestrel::wire
