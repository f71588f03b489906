/*
 * Checks the stream datagram codec on hand-built byte arrays. WriteStreamHeader lays out the
 * header as a magic byte, a type byte, then Seq and Length, each low byte first.
 * ParseStreamDatagram accepts a buffer only when its magic, total size and length field agree.
 * StreamPayloadLength caps audio payloads and rounds enciphered control payloads up to whole
 * 16-byte blocks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "net/proto/StreamDatagram.h"

namespace kestrel {
namespace {

TEST(StreamHeader, IsWrittenLittleEndian) {
    uint8_t out[kStreamHeaderBytes];
    StreamHeader h;
    h.PacketType = PT_AUDIO;
    h.Seq = 0x1234;
    h.Length = 0x0578;
    WriteStreamHeader(h, out);
    // Byte 0 is the magic 0xA1 and byte 1 is PT_AUDIO (0x0A). Seq 0x1234 is stored as 34 12 and
    // Length 0x0578 as 78 05.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{0xA1, 0x0A, 0x34, 0x12, 0x78, 0x05}));
}

TEST(ParseStreamDatagram, AcceptsOnlyWellFormedDatagrams) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool valid;
    };
    // The largest accepted datagram is 1500 bytes: 6 header bytes plus a length field of 1494
    // (0x05D6, stored as D6 05). tooLong adds one byte and one to the length, which keeps them
    // consistent, so it is refused for its size alone.
    std::vector<uint8_t> full(1500, 0);
    full[0] = 0xA1;
    full[1] = 10;
    full[4] = static_cast<uint8_t>(1494 & 0xFF);
    full[5] = static_cast<uint8_t>(1494 >> 8);
    std::vector<uint8_t> tooLong(1501, 0);
    tooLong[0] = 0xA1;
    tooLong[4] = static_cast<uint8_t>(1495 & 0xFF);
    tooLong[5] = static_cast<uint8_t>(1495 >> 8);
    // The length field must equal exactly the bytes after the header. "length high byte" claims 3
    // + 256 = 259 bytes while only 3 follow.
    const Case cases[] = {
        {"header only", {0xA1, 27, 0xFF, 0xFF, 0, 0}, true},
        {"audio of 3", {0xA1, 10, 5, 0, 3, 0, 1, 2, 3}, true},
        {"largest", full, true},
        {"too long", tooLong, false},
        {"empty", {}, false},
        {"short header", {0xA1, 10, 0, 0, 0}, false},
        {"wrong magic", {0xA2, 10, 0, 0, 1, 0, 9}, false},
        {"magic nibbles swapped", {0x1A, 10, 0, 0, 1, 0, 9}, false},
        {"length says more", {0xA1, 10, 0, 0, 4, 0, 1, 2, 3}, false},
        {"length says less", {0xA1, 10, 0, 0, 2, 0, 1, 2, 3}, false},
        {"length high byte", {0xA1, 10, 0, 0, 3, 1, 1, 2, 3}, false},
        {"unknown type still parses", {0xA1, 99, 0, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamHeader h;
        EXPECT_EQ(ParseStreamDatagram(c.bytes.data(), c.bytes.size(), h), c.valid);
    }
    StreamHeader h;
    // Seq bytes 01 80 decode as 0x8001, which proves the second byte is the high one. Type 27
    // decodes as PT_CONTROL_ENCIPHERED.
    const uint8_t d[] = {0xA1, 27, 0x01, 0x80, 2, 0, 0xEE, 0xFF};
    ASSERT_TRUE(ParseStreamDatagram(d, sizeof d, h));
    EXPECT_EQ(h.PacketType, PT_CONTROL_ENCIPHERED);
    EXPECT_EQ(h.Seq, 0x8001);
    EXPECT_EQ(h.Length, 2);
    // A null buffer is refused even though its claimed size of 6 would hold a header.
    EXPECT_FALSE(ParseStreamDatagram(nullptr, 6, h));
}

TEST(StreamPayloadLength, CutsAndRoundsEncipheredPayloads) {
    struct Case {
        uint8_t type;
        size_t n, expected;
    };
    // Audio is only clamped to 1400. Enciphered control rounds up to a multiple of 16 and is
    // capped at 1408: 17 → 32, 104 → 112, 1397 → 1408, 1412 → 1408.
    const Case cases[] = {
        {PT_AUDIO, 0, 0},
        {PT_AUDIO, 1400, 1400},
        {PT_AUDIO, 1401, 1400},
        {PT_AUDIO, 5000, 1400},
        {PT_CONTROL_ENCIPHERED, 12, 16},  // an empty control message: a 22-byte datagram
        {PT_CONTROL_ENCIPHERED, 16, 16},
        {PT_CONTROL_ENCIPHERED, 17, 32},
        {PT_CONTROL_ENCIPHERED, 104, 112},  // the parameter message
        {PT_CONTROL_ENCIPHERED, 1397, 1408},
        {PT_CONTROL_ENCIPHERED, 1412, 1408},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " " << c.n);
        EXPECT_EQ(StreamPayloadLength(c.type, c.n), c.expected);
    }
    // 6 header bytes + 16 payload bytes = 22.
    EXPECT_EQ(kStreamHeaderBytes + StreamPayloadLength(PT_CONTROL_ENCIPHERED, 12), 22u);
}

}  // namespace
}  // namespace kestrel
