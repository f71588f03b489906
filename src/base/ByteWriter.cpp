// Little-endian writer that appends to a byte vector.
#include "base/ByteWriter.h"

#include <algorithm>

namespace kestrel {

void ByteWriter::U16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
}

void ByteWriter::U32(uint32_t v) {
    // Least significant byte first: 0x04030201 is written as 01 02 03 04.
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void ByteWriter::U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
}

void ByteWriter::Bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
}

void ByteWriter::FixedString(std::string_view text, size_t n) {
    if (n == 0) return;
    // Always leaves at least one NUL. "abc" in a 3-byte field is written as "ab\0", and in a
    // 5-byte field as "abc\0\0".
    size_t len = std::min(text.size(), n - 1);
    Bytes(text.data(), len);
    Zeros(n - len);
}

void ByteWriter::PatchU16(size_t offset, uint16_t v) {
    // An offset that would run past the written bytes is ignored; the vector does not grow.
    if (offset + 2 > bytes_.size()) return;
    bytes_[offset] = static_cast<uint8_t>(v);
    bytes_[offset + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace kestrel
