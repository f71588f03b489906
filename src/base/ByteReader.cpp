// Little-endian reader over a byte span with a sticky error flag.
#include "base/ByteReader.h"

#include <algorithm>
#include <cstring>

namespace kestrel {

// Checks for n more bytes without advancing. Comparing against size - pos_ avoids the overflow
// that pos_ + n could cause. After the first failure, every later read fails.
bool ByteReader::Take(size_t n) {
    if (!ok_ || data_.size() - pos_ < n) {
        ok_ = false;
        return false;
    }
    return true;
}

uint8_t ByteReader::U8() {
    if (!Take(1)) return 0;
    return data_[pos_++];
}

uint16_t ByteReader::U16() {
    if (!Take(2)) return 0;
    // Low byte first: the bytes 0x34 0x12 read as 0x1234.
    uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
}

uint32_t ByteReader::U32() {
    if (!Take(4)) return 0;
    uint32_t v = 0;
    // Builds the value from the highest byte down, so the bytes 01 02 03 04 read as 0x04030201.
    for (int i = 3; i >= 0; --i) v = (v << 8) | data_[pos_ + i];
    pos_ += 4;
    return v;
}

uint64_t ByteReader::U64() {
    uint64_t lo = U32();
    uint64_t hi = U32();
    // The result is 0 if either half fell short.
    return ok_ ? (hi << 32) | lo : 0;
}

void ByteReader::Bytes(void* out, size_t n) {
    if (!Take(n)) {
        std::memset(out, 0, n);
        return;
    }
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
}

std::string ByteReader::FixedString(size_t n) {
    if (!Take(n)) return {};
    const char* p = reinterpret_cast<const char*>(data_.data() + pos_);
    pos_ += n;
    // The text stops at the first NUL within the field, or takes all n bytes. pos_ advances by the
    // full n either way.
    return std::string(p, std::find(p, p + n, '\0'));
}

void ByteReader::Skip(size_t n) {
    if (Take(n)) pos_ += n;
}

}  // namespace kestrel
