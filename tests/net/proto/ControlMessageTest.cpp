/*
 * Tests the control message wire format: a 12-byte header of three little-endian 32-bit fields
 * (type, data length, checksum), followed by the data. The checksum adds each byte's position and
 * its value read as signed across the whole message, with the checksum field counted as zero.
 * EncodeControlMessage writes into a caller's buffer and returns the byte count, or 0 on refusal.
 * DecodeControlMessage checks length and checksum before filling a ControlMessageView whose Data
 * pointer gives the data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/proto/ControlMessage.h"

namespace kestrel {
namespace {

// The buffer has 8 spare bytes filled with 0xCC. Trimming to the returned count means the result
// holds exactly what the encoder reports writing, and a refused encode comes back empty.
std::vector<uint8_t> Encode(int32_t type, std::vector<uint8_t> data) {
    std::vector<uint8_t> out(kControlHeaderBytes + data.size() + 8, 0xCC);
    size_t n = EncodeControlMessage(type, data.data(), data.size(), out.data(), out.size());
    out.resize(n);
    return out;
}

TEST(ControlMessageType, EachTypeHasItsWireNumberAndAName) {
    const struct {
        ControlMessageType type;
        int32_t wire;
        const char* name;
    } cases[] = {
        {MSG_KEEPALIVE, 1, "keepalive"},
        {MSG_PARAMS, 10, "params"},
        {MSG_VERSION, 20, "version"},
        {MSG_PROBE, 30, "probe"},
        {MSG_LINK_MODES, 40, "link-modes"},
        {MSG_HANGUP, 50, "hangup"},
        {MSG_LOSS_PROTECTION, 60, "loss-protection"},
    };
    for (const auto& c : cases) {
        // Each enumerator must equal its wire number, because the type is written as that integer.
        EXPECT_EQ(c.type, c.wire) << c.name;
        EXPECT_STREQ(ControlMessageTypeName(c.type), c.name);
    }
    // Values between or outside the known types get an empty name, not a null pointer, as
    // EXPECT_STREQ requires.
    for (int32_t unknown : {0, 2, 61, -1, 1000}) EXPECT_STREQ(ControlMessageTypeName(unknown), "") << unknown;
}

TEST(EncodeControlMessage, ProducesTheExactBytes) {
    struct Case {
        const char* name;
        int32_t type;
        std::vector<uint8_t> data;
        std::vector<uint8_t> bytes;
    };
    // For type 1000 with data 0x80 0x7F, positions 0 to 13 give 91. Then 0xE8 counts -24, 0x03
    // adds 3, the length adds 2, and the data adds -128 + 127. So 91 - 24 + 3 + 2 - 1 = 71 = 0x47.
    const Case cases[] = {
        // Positions 0..11 add 66; the type byte 0x32 adds 50.
        {"hang-up", MSG_HANGUP, {}, {0x32, 0, 0, 0, 0, 0, 0, 0, 0x74, 0, 0, 0}},
        {"keep-alive", MSG_KEEPALIVE, {}, {1, 0, 0, 0, 0, 0, 0, 0, 0x43, 0, 0, 0}},
        // Bytes count as signed: 0xE8 is -24 and 0x80 is -128.
        {"signed bytes", 1000, {0x80, 0x7F}, {0xE8, 0x03, 0, 0, 2, 0, 0, 0, 0x47, 0, 0, 0, 0x80, 0x7F}},
        // A negative sum: 120 for the positions, 4 for the length, -512 for the data.
        {"negative checksum",
         0,
         {0x80, 0x80, 0x80, 0x80},
         {0, 0, 0, 0, 4, 0, 0, 0, 0x7C, 0xFE, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(c.type, c.data), c.bytes);
    }
}

TEST(EncodeControlMessage, RefusesOversizedDataAndShortBuffers) {
    // 1400 data bytes is the largest size accepted, giving 1412 with the header. Ten data bytes
    // need 22 output bytes, so 21 is one short. A null data pointer passes only with length 0,
    // which yields a bare header.
    std::vector<uint8_t> data(1401, 1);
    std::vector<uint8_t> out(2000);
    EXPECT_EQ(EncodeControlMessage(77, data.data(), 1401, out.data(), out.size()), 0u);
    EXPECT_EQ(EncodeControlMessage(77, data.data(), 1400, out.data(), out.size()), 1412u);
    EXPECT_EQ(EncodeControlMessage(77, data.data(), 10, out.data(), 21), 0u);
    EXPECT_EQ(EncodeControlMessage(77, data.data(), 10, out.data(), 22), 22u);
    EXPECT_EQ(EncodeControlMessage(77, nullptr, 10, out.data(), out.size()), 0u);
    EXPECT_EQ(EncodeControlMessage(77, nullptr, 0, out.data(), out.size()), 12u);
}

TEST(DecodeControlMessage, RoundTripsWithPaddingBehind) {
    std::vector<uint8_t> data(92);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37);
    // 92 data bytes make a 104-byte message. Padding to 112, seven 16-byte blocks, adds bytes that
    // the decoder must skip by trusting the length field.
    std::vector<uint8_t> msg = Encode(MSG_PARAMS, data);
    msg.resize(112, 0x5A);  // rounded up to whole cipher blocks; the pad means nothing
    ControlMessageView v;
    ASSERT_TRUE(DecodeControlMessage(msg.data(), msg.size(), v));
    EXPECT_EQ(v.MsgType, MSG_PARAMS);
    EXPECT_EQ(v.MsgLength, 92);
    EXPECT_EQ(std::vector<uint8_t>(v.Data, v.Data + 92), data);
}

TEST(DecodeControlMessage, DropsDamagedMessages) {
    // Type 4711 with five data bytes gives a 17-byte message. Its checksum sits at 8 to 11 and its
    // data starts at 12, so offset 14 is the third data byte.
    const std::vector<uint8_t> good = Encode(4711, {1, 2, 3, 4, 5});
    struct Case {
        const char* name;
        size_t offset;  // byte to change; SIZE_MAX: none
        uint8_t value;
        size_t length;  // bytes handed over
    };
    // Setting offset 7 to 0xFF makes the length field negative; setting offset 6 to 0x7F makes it
    // far larger than the message. Only the untouched message, handed over whole, may decode.
    const Case cases[] = {
        {"intact", SIZE_MAX, 0, good.size()},        {"data byte changed", 14, 0x33, good.size()},
        {"type changed", 0, 0x68, good.size()},      {"checksum changed", 8, 0x00, good.size()},
        {"cut short", SIZE_MAX, 0, good.size() - 1}, {"header only", SIZE_MAX, 0, kControlHeaderBytes},
        {"less than a header", SIZE_MAX, 0, 11},     {"negative length", 7, 0xFF, good.size()},
        {"huge length", 6, 0x7F, good.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> m = good;
        if (c.offset != SIZE_MAX) m[c.offset] = c.value;
        ControlMessageView v;
        EXPECT_EQ(DecodeControlMessage(m.data(), c.length, v),
                  c.offset == SIZE_MAX && c.length == good.size());
    }
}

TEST(DecodeControlMessage, RejectsANegativeLengthEvenWithAMatchingChecksum) {
    // Length -12 makes the length check and the checksum range empty; such a
    // message must not reach the engine with a negative size.
    uint8_t m[16] = {5, 0, 0, 0, 0xF4, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    ControlMessageView v;
    EXPECT_FALSE(DecodeControlMessage(m, sizeof m, v));
}

}  // namespace
}  // namespace kestrel
