/*
 * Checks the fixed-size parameters message. Encoding must put the coding record's own 72-byte
 * serialization first and a 20-byte tail of four-byte little-endian slots after it. Decoding must
 * restore every field from exactly kParamsMessageBytes bytes, which the tests show to be 92, and
 * must refuse other lengths and a null buffer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "net/proto/ParamsMessage.h"

namespace kestrel {
namespace {

// Fields are set to non-default values, so a field that is dropped or written to the wrong offset
// shows up both in the byte comparison and in the decode checks.
ParamsMessage Sample() {
    ParamsMessage m;
    m.Params.CodingType = CT_OPUS_MUSIC;
    m.Params.CodingRate = 128000;
    m.Params.Samplerate = 48000;
    m.Params.DeviceMode = DM_STEREO;
    m.Params.FrameBytes = 320;
    m.Params.Direction = DIR_BIDIRECTIONAL;
    m.Params.AptxOption = 1;
    m.PeerSettingsValid = 1;
    m.NetType = NT_TYPE3;
    m.NetSubType = NST_FIXED_DELAY;
    m.FixedDelayMs = 1500;
    return m;
}

TEST(ParamsMessage, EncodesTheExactLayout) {
    uint8_t out[kParamsMessageBytes];
    // Prefilling with 0xEE makes any byte the encoder leaves unwritten differ from the zeros
    // expected in the tail's unused bytes.
    std::fill(std::begin(out), std::end(out), 0xEE);
    const ParamsMessage m = Sample();
    EncodeParamsMessage(m, out);
    uint8_t record[CodingParams::kBytes];
    m.Params.ToBytes(record);
    // The message must begin with exactly what CodingParams::ToBytes writes, byte for byte.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 72), std::vector<uint8_t>(record, record + 72));
    EXPECT_EQ(out[0], 97);  // CT_OPUS_MUSIC
    EXPECT_EQ(out[4], 0x00);
    // CodingRate sits at offset 4 with its least significant byte first: 0x0001F400 gives 00, F4,
    // 01 at bytes 4, 5 and 6.
    EXPECT_EQ(out[5], 0xF4);  // 128000 = 0x1F400
    EXPECT_EQ(out[6], 0x01);
    // The delay is little-endian too: 1500 is 0x05DC, so its slot reads DC 05 00 00.
    EXPECT_EQ(std::vector<uint8_t>(out + 72, out + 92),
              (std::vector<uint8_t>{1,    0,    0, 0,     // the two marker bytes, two unused
                                    1,    0,    0, 0,     // PeerSettingsValid
                                    20,   0,    0, 0,     // NetType 3
                                    20,   0,    0, 0,     // fixed delay
                                    0xDC, 0x05, 0, 0}));  // 1500 ms
}

TEST(ParamsMessage, DecodesWhatWasEncodedAndNothingOfAnotherSize) {
    // One spare byte lets the decoder be told 93 bytes without the call reading past the array.
    uint8_t out[kParamsMessageBytes + 1] = {};
    EncodeParamsMessage(Sample(), out);
    ParamsMessage back;
    ASSERT_TRUE(DecodeParamsMessage(out, kParamsMessageBytes, back));
    EXPECT_EQ(back.Params.CodingType, CT_OPUS_MUSIC);
    EXPECT_EQ(back.Params.CodingRate, 128000);
    EXPECT_EQ(back.Params.Samplerate, 48000);
    EXPECT_EQ(back.Params.DeviceMode, DM_STEREO);
    EXPECT_EQ(back.Params.FrameBytes, 320);
    EXPECT_EQ(back.NetType, NT_TYPE3);
    EXPECT_EQ(back.NetSubType, NST_FIXED_DELAY);
    EXPECT_EQ(back.FixedDelayMs, 1500);
    EXPECT_EQ(back.PeerSettingsValid, 1);

    // The marker bytes are not checked on receipt.
    out[72] = 9;
    out[74] = 9;
    EXPECT_TRUE(DecodeParamsMessage(out, kParamsMessageBytes, back));
    // Lengths of 0 and of the coding record alone (72) are refused, and so are lengths one byte
    // short of and one byte over the message size.
    for (size_t len : {0u, 72u, 91u, 93u}) {
        SCOPED_TRACE(len);
        EXPECT_FALSE(DecodeParamsMessage(out, len, back));
    }
    // A null buffer is refused even when the length is right.
    EXPECT_FALSE(DecodeParamsMessage(nullptr, kParamsMessageBytes, back));
}

}  // namespace
}  // namespace kestrel
