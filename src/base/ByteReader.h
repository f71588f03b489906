// Little-endian reader over a byte span with a sticky error flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kestrel {

// Reads little-endian values from a fixed span. A read past the end returns
// zero, sets ok() to false for good and consumes nothing, so a decoder can
// read a whole record and check once at the end.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}
    ByteReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data), size) {}

    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    uint64_t U64();
    int16_t I16() { return static_cast<int16_t>(U16()); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    // Copies n bytes into out; on a short read fills out with zeros.
    void Bytes(void* out, size_t n);
    // A fixed-size text field: up to n bytes, cut at the first NUL.
    std::string FixedString(size_t n);
    void Skip(size_t n);

    bool ok() const { return ok_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
    std::span<const uint8_t> rest() const { return data_.subspan(ok_ ? pos_ : data_.size()); }

private:
    bool Take(size_t n);
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace kestrel
