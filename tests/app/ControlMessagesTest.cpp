// Tests of the engine's control message payloads: exact bytes and decoding of short messages.
#include "app/ControlMessages.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace kestrel {
namespace {

// The capabilities come first and the loss second, each as four little-endian bytes. Decode keeps
// the loss within 0 to 100: bytes reading -1 give 0, 101 gives 100, and 100 stays.
TEST(ControlMessagesTest, LossProtectionIsTwoLittleEndianValuesWithTheLossKeptInRange) {
    LossProtection m;
    m.capabilities = LossProtection::kLpDecodesRedundancy;
    m.lossPercent = 7;
    const std::array<uint8_t, 8> want = {1, 0, 0, 0, 7, 0, 0, 0};
    EXPECT_EQ(m.Encode(), want);
    EXPECT_EQ(LossProtection::Decode(want.data()), m);
    const struct {
        std::array<uint8_t, 8> bytes;
        int32_t loss;
    } cases[] = {
        {{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 0},  // -1
        {{0, 0, 0, 0, 101, 0, 0, 0}, 100},
        {{0, 0, 0, 0, 100, 0, 0, 0}, 100},
    };
    for (const auto& c : cases) EXPECT_EQ(LossProtection::Decode(c.bytes.data()).lossPercent, c.loss);
}

// Encode writes the size field, 32, itself, although the test never sets it. For example, 300 is
// 0x012C, giving 2C 01, and 4608 is 0x1200, giving 00 12. The callerTime bytes show the low byte
// first.
TEST(ControlMessagesTest, ProbeEncodesEightLittleEndianValues) {
    ProbeRecord p;
    p.step = -1;
    p.netType = 10;
    p.callerTime = 0x01020304;
    p.answererTime = static_cast<int32_t>(0xFFFFFF00u);
    p.maxRtt = 300;
    p.minRtt = 120;
    p.blockSize = 4608;
    const std::array<uint8_t, 32> want = {
        32,   0,    0,    0,     // size
        0xFF, 0xFF, 0xFF, 0xFF,  // step -1
        10,   0,    0,    0,     // netType
        4,    3,    2,    1,     // callerTime
        0x00, 0xFF, 0xFF, 0xFF,  // answererTime
        0x2C, 0x01, 0,    0,     // maxRtt 300
        120,  0,    0,    0,     // minRtt
        0x00, 0x12, 0,    0,     // blockSize 4608
    };
    EXPECT_EQ(p.Encode(), want);
    EXPECT_EQ(ProbeRecord::Decode(want.data()), p);
}

// Decode reads every field from the full 32 bytes, so the fields never sent read as zero.
TEST(ControlMessagesTest, ShortProbeArrivesZeroFilled) {
    // The link zero-fills what a short message lacks; only size and step came.
    std::array<uint8_t, 32> buffer{};
    buffer[0] = 32;
    buffer[4] = 7;
    ProbeRecord p = ProbeRecord::Decode(buffer.data());
    EXPECT_EQ(p.size, 32);
    EXPECT_EQ(p.step, 7);
    EXPECT_EQ(p.callerTime, 0);
    EXPECT_EQ(p.blockSize, 0);
}

// The three values take four little-endian bytes each, so 2000, which is 0x07D0, becomes D0 07.
TEST(ControlMessagesTest, LinkModesEncodeTwelveBytes) {
    LinkModes m{20, 20, 2000};
    const std::array<uint8_t, 12> want = {20, 0, 0, 0, 20, 0, 0, 0, 0xD0, 0x07, 0, 0};
    EXPECT_EQ(m.Encode(), want);
    EXPECT_EQ(LinkModes::Decode(want.data()), m);
}

// EncodeVersion must produce byte for byte what ToBytes writes into a zeroed array of kBytes.
TEST(ControlMessagesTest, VersionPayloadIsTheRecordImage) {
    VersionRecord r = VersionRecord::Own("Desk");
    auto bytes = EncodeVersion(r);
    std::array<uint8_t, VersionRecord::kBytes> image{};
    r.ToBytes(image.data());
    EXPECT_EQ(bytes, image);
    EXPECT_EQ(bytes[0], 124);
}

}  // namespace
}  // namespace kestrel
