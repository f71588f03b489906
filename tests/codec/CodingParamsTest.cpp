// Tests of the session audio record: completion, frame sizes, durations, equality, labels, byte image.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "codec/CodingParams.h"

namespace kestrel {
namespace {

// Starts from Cleared(), so every field not set here keeps its cleared value. A zero frameBytes
// leaves Complete to derive the frame size, while a non-zero one is kept, as the "keeps a given
// frame size" cases show.
CodingParams Make(int32_t type, int32_t rate, int32_t samplerate, int32_t mode, int32_t frameBytes = 0) {
    CodingParams p = CodingParams::Cleared();
    p.CodingType = type;
    p.CodingRate = rate;
    p.Samplerate = samplerate;
    p.DeviceMode = mode;
    p.FrameBytes = frameBytes;
    return p;
}

// Every field, including Reserved and Padding, is made non-zero first, so a Clear that skipped any
// byte would show up in the image.
TEST(CodingParamsLayout, ClearedRecordIsZeroExceptAptxOption) {
    CodingParams p = Make(CT_OPUS_MUSIC, 128000, 48000, DM_STEREO, 320);
    p.Direction = DIR_RECEIVE_ONLY;
    p.AptxOption = 7;
    std::memset(p.Reserved, 0x5A, sizeof p.Reserved);
    p.Padding[1] = 3;
    p.Clear();

    uint8_t image[CodingParams::kBytes];
    p.ToBytes(image);
    for (size_t i = 0; i < sizeof image; ++i) {
        SCOPED_TRACE(i);
        // Only offset 24, the low byte of AptxOption, may be non-zero. With bytes 25 to 27 zero
        // and the image little-endian, that makes the cleared AptxOption exactly 1.
        EXPECT_EQ(image[i], i == 24 ? 1 : 0);
    }
}

// Each int32 field sits at the next multiple of 4, least significant byte first. Rate 0x01020304
// puts 0x04 at byte 4 and 0x01 at byte 7. AptxOption -2 is 0xFFFFFFFE, so it gives 0xFE at byte 24
// and 0xFF at byte 27.
TEST(CodingParamsLayout, ByteImageIsLittleEndianAtFixedOffsetsAndRoundTrips) {
    CodingParams p = Make(CT_MPEG_L2, 0x01020304, 48000, DM_JOINT_STEREO, 768);
    p.Direction = DIR_TRANSMIT_ONLY;
    p.AptxOption = -2;
    p.Reserved[0] = 0xAB;
    p.Reserved[41] = 0xCD;
    p.Padding[1] = 0xEF;

    uint8_t image[CodingParams::kBytes];
    p.ToBytes(image);
    EXPECT_EQ(image[0], CT_MPEG_L2);
    EXPECT_EQ(image[4], 0x04);
    EXPECT_EQ(image[7], 0x01);
    // 48000 is 0xBB80, so only bytes 8 and 9 carry it and the two upper bytes stay zero.
    EXPECT_EQ(image[8] | image[9] << 8, 48000);
    EXPECT_EQ(image[12], DM_JOINT_STEREO);
    EXPECT_EQ(image[16] | image[17] << 8, 768);
    EXPECT_EQ(image[20], DIR_TRANSMIT_ONLY);
    EXPECT_EQ(image[24], 0xFE);
    EXPECT_EQ(image[27], 0xFF);
    // Reserved starts at offset 28, so Reserved[41] lands at 69, and Padding[1] follows at 71.
    EXPECT_EQ(image[28], 0xAB);
    EXPECT_EQ(image[69], 0xCD);
    EXPECT_EQ(image[71], 0xEF);

    const CodingParams back = CodingParams::FromBytes(image);
    // The memcmp covers the whole struct, so FromBytes has to restore Reserved and Padding too,
    // not only the named fields.
    EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0);
    if constexpr (std::endian::native == std::endian::little) {
        // The record is copied whole as raw bytes by its users on this host.
        EXPECT_EQ(std::memcmp(&p, image, sizeof image), 0);
    }
}

// shortFrames and keepRate are passed straight to Complete. ok is its expected return, and the
// remaining members are the expected fields afterwards, checked even when it fails.
struct CompleteCase {
    const char* name;
    CodingParams in;
    bool shortFrames;
    bool keepRate;
    bool ok;
    int32_t type, rate, samplerate, mode, frameBytes;
};

// The expected values fit simple arithmetic. PCM stereo at 44100 gives 44100 × 16 × 2 = 1411200
// bit/s, and 880 bytes is 220 stereo samples. Lossless stereo at 48000 gives 48000 × 2 × 20 =
// 1920000. Layer III at 128000 and 44100 gives 144 × 128000 / 44100 = 417.9, truncated to 417.
// Opus at 6000 bit/s over 20 ms gives 15 bytes.
TEST(CodingParamsComplete, NormalisesAndFillsDerivedFields) {
    const CompleteCase cases[] = {
        {"G.711 any input, short frames", Make(CT_G711, 12345, 44100, DM_JOINT_STEREO), true, false, true,
         CT_G711, 64000, 8000, DM_MONO, 96},
        {"G.711 long frames", Make(CT_G711_ALT, 0, 0, DM_STEREO), false, false, true, CT_G711_ALT, 64000,
         8000, DM_MONO, 192},
        {"G.711 keeps a given frame size", Make(CT_G711, 0, 0, DM_MONO, 48), true, false, true, CT_G711,
         64000, 8000, DM_MONO, 48},
        {"PCM stereo 44100", Make(CT_PCM, 0, 44100, DM_STEREO), true, false, true, CT_PCM, 1411200, 44100,
         DM_STEREO, 880},
        {"PCM mono 48000", Make(CT_PCM, 0, 48000, DM_MONO), true, false, true, CT_PCM, 768000, 48000, DM_MONO,
         480},
        {"PCM joint stereo becomes stereo", Make(CT_PCM, 0, 32000, DM_JOINT_STEREO), true, false, true,
         CT_PCM, 1024000, 32000, DM_STEREO, 640},
        {"PCM keeps a given frame size", Make(CT_PCM, 0, 48000, DM_MONO, 100), true, false, true, CT_PCM,
         768000, 48000, DM_MONO, 100},
        {"PCM keepRate keeps the rate", Make(CT_PCM, 5, 48000, DM_MONO), true, true, true, CT_PCM, 5, 48000,
         DM_MONO, 480},
        {"lossless stereo 48000", Make(CT_LOSSLESS, 0, 48000, DM_STEREO), true, false, true, CT_LOSSLESS,
         1920000, 48000, DM_STEREO, 1920},
        {"lossless mono 44100", Make(CT_LOSSLESS, 0, 44100, DM_MONO), true, false, true, CT_LOSSLESS, 882000,
         44100, DM_MONO, 880},
        {"lossless keeps dual mono", Make(CT_LOSSLESS, 0, 16000, DM_DUAL_MONO), true, false, true,
         CT_LOSSLESS, 640000, 16000, DM_DUAL_MONO, 640},
        {"G.722 forced mono, short", Make(CT_G722, 0, 16000, DM_STEREO), true, false, true, CT_G722, 64000,
         16000, DM_MONO, 64},
        {"G.722 long frames", Make(CT_G722, 0, 48000, DM_MONO), false, false, true, CT_G722, 192000, 48000,
         DM_MONO, 576},
        {"apt-X 31508 stereo", Make(CT_APTX, 0, 31508, DM_STEREO), true, false, true, CT_APTX, 256000, 31508,
         DM_STEREO, 192},
        {"apt-X 15754 mono", Make(CT_APTX, 0, 15754, DM_MONO), true, false, true, CT_APTX, 64000, 15754,
         DM_MONO, 192},
        {"apt-X 32000 mono", Make(CT_APTX, 0, 32000, DM_MONO), true, false, true, CT_APTX, 128000, 32000,
         DM_MONO, 192},
        {"apt-X 32000 stereo", Make(CT_APTX, 0, 32000, DM_STEREO), true, false, true, CT_APTX, 256000, 32000,
         DM_STEREO, 768},
        {"enhanced apt-X 48000 mono", Make(CT_ENH_APTX, 0, 48000, DM_MONO), true, false, true, CT_ENH_APTX,
         192000, 48000, DM_MONO, 384},
        {"enhanced apt-X dual mono becomes stereo", Make(CT_ENH_APTX, 0, 44100, DM_DUAL_MONO), true, false,
         true, CT_ENH_APTX, 352800, 44100, DM_STEREO, 768},
        {"apt-X keeps a given frame size", Make(CT_APTX, 0, 48000, DM_STEREO, 500), true, false, true,
         CT_APTX, 384000, 48000, DM_STEREO, 500},
        {"Layer II joint stereo 256k", Make(CT_MPEG_L2, 256000, 48000, DM_JOINT_STEREO), true, false, true,
         CT_MPEG_L2, 256000, 48000, DM_JOINT_STEREO, 768},
        {"Layer III 128k at 44100", Make(CT_MPEG_L3, 128000, 44100, DM_STEREO), false, false, true,
         CT_MPEG_L3, 128000, 44100, DM_STEREO, 417},
        {"Opus voice 6000", Make(CT_OPUS_VOICE, 6000, 48000, DM_MONO), true, false, true, CT_OPUS_VOICE, 6000,
         48000, DM_MONO, 15},
        {"Opus music 64000", Make(CT_OPUS_MUSIC, 64000, 48000, DM_STEREO), true, false, true, CT_OPUS_MUSIC,
         64000, 48000, DM_STEREO, 160},
        {"Opus music 510000", Make(CT_OPUS_MUSIC, 510000, 48000, DM_STEREO), true, false, true, CT_OPUS_MUSIC,
         510000, 48000, DM_STEREO, 1275},
        {"unknown type keeps its rate, no frame", Make(CT_WAVE_DECODED, 777, 48000, DM_STEREO, 99), true,
         false, true, CT_WAVE_DECODED, 777, 48000, DM_STEREO, 0},
        {"no sample rate fails after normalising", Make(CT_PCM, 1, 0, DM_JOINT_STEREO, -1), true, false,
         false, CT_PCM, 1, 0, DM_STEREO, -1},
        {"Opus without sample rate fails", Make(CT_OPUS_MUSIC, 64000, 0, DM_STEREO), true, false, false,
         CT_OPUS_MUSIC, 64000, 0, DM_STEREO, 0},
    };
    for (const CompleteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on its own copy. Direction and Reserved[3] are set to values that
        // Complete must leave alone.
        CodingParams p = c.in;
        p.Direction = DIR_RECEIVE_ONLY;
        p.Reserved[3] = 9;
        // Failing cases still expect the normalised fields, for example joint stereo turned into
        // stereo and frame bytes of -1 kept, so failure is reported after normalising, not instead
        // of it.
        EXPECT_EQ(p.Complete(c.shortFrames, c.keepRate), c.ok);
        EXPECT_EQ(p.CodingType, c.type);
        EXPECT_EQ(p.CodingRate, c.rate);
        EXPECT_EQ(p.Samplerate, c.samplerate);
        EXPECT_EQ(p.DeviceMode, c.mode);
        EXPECT_EQ(p.FrameBytes, c.frameBytes);
        // Completion never touches the fields it does not derive.
        EXPECT_EQ(p.Direction, DIR_RECEIVE_ONLY);
        EXPECT_EQ(p.Reserved[3], 9);
    }
}

// With no coding type the whole record, Direction, AptxOption and Reserved included, must equal
// Cleared() byte for byte, and Complete still reports success.
TEST(CodingParamsComplete, NoCodingTypeClearsAndSucceeds) {
    CodingParams p = Make(CT_NONE, 64000, 0, DM_STEREO, 12);
    p.Direction = DIR_TRANSMIT_ONLY;
    p.AptxOption = 3;
    p.Reserved[10] = 1;
    EXPECT_TRUE(p.Complete(true, false));
    const CodingParams cleared = CodingParams::Cleared();
    EXPECT_EQ(std::memcmp(&p, &cleared, sizeof p), 0);
}

struct DurationCase {
    const char* name;
    CodingParams p;
    int ms;
};

// The MPEG cases fit 1152 samples per frame whatever FrameBytes holds, e.g. 1152 / 44100 = 26.1 →
// 26 ms and 1152 / 16000 = 72 ms. Opus fits bytes over rate: 15 × 8 / 6000 s = 20 ms. A rate of 7
// bit/s is 0 whole bytes per second, so the expected 0 replaces a division by zero. The absurd PCM
// frame expects the result held at the int32 maximum instead of wrapping.
TEST(CodingParamsDuration, NominalFrameDuration) {
    const DurationCase cases[] = {
        {"PCM stereo 44100", Make(CT_PCM, 0, 44100, DM_STEREO, 880), 9},
        {"PCM mono 48000", Make(CT_PCM, 0, 48000, DM_MONO, 480), 5},
        {"G.711", Make(CT_G711, 64000, 8000, DM_MONO, 96), 24},
        {"G.722", Make(CT_G722, 64000, 16000, DM_MONO, 64), 24},
        {"Layer I 48000", Make(CT_MPEG_L1, 0, 48000, DM_STEREO), 24},
        {"Layer II 44100", Make(CT_MPEG_L2, 128000, 44100, DM_STEREO, 417), 26},
        {"Layer III 22050", Make(CT_MPEG_L3, 64000, 22050, DM_MONO, 417), 52},
        {"Layer III 16000", Make(CT_MPEG_L3, 64000, 16000, DM_MONO, 576), 72},
        {"lossless stereo 48000 counts double", Make(CT_LOSSLESS, 0, 48000, DM_STEREO, 1920), 25},
        {"lossless mono 48000", Make(CT_LOSSLESS, 0, 48000, DM_MONO, 960), 12},
        {"Opus 6000", Make(CT_OPUS_VOICE, 6000, 48000, DM_MONO, 15), 20},
        {"Opus 64000", Make(CT_OPUS_MUSIC, 64000, 48000, DM_STEREO, 160), 20},
        {"Opus without rate", Make(CT_OPUS_MUSIC, 0, 48000, DM_STEREO, 160), 0},
        {"Opus below one byte per second", Make(CT_OPUS_MUSIC, 7, 48000, DM_STEREO, 160), 0},
        {"apt-X 15754", Make(CT_APTX, 64000, 15754, DM_MONO, 192), 48},
        {"apt-X 48000 stereo", Make(CT_APTX, 384000, 48000, DM_STEREO, 768), 64},
        {"no sample rate", Make(CT_PCM, 0, 0, DM_MONO, 480), 0},
        {"unknown type", Make(CT_WAVE_DECODED, 0, 48000, DM_MONO, 480), 0},
        {"absurd PCM frame from a peer", Make(CT_PCM, 0, 1, DM_MONO, 2147483647), 2147483647},
    };
    for (const DurationCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.p.FrameDurationMs(), c.ms);
    }
}

// Every case pairs an int32 extreme with a tiny or negative partner, the products that would
// overflow a plain 32-bit calculation.
TEST(CodingParamsFrames, FrameBytesOfRecordsFromPeersStayWithinRange) {
    // Values a peer may send: no overflow, no division by zero, no negative
    // frame from positive fields.
    const CodingParams cases[] = {
        Make(CT_MPEG_L2, 2147483647, 1, DM_STEREO),    Make(CT_MPEG_L3, 2147483647, -1, DM_STEREO),
        Make(CT_OPUS_MUSIC, 2147483647, 1, DM_STEREO), Make(CT_LOSSLESS, 0, 2147483647, DM_STEREO),
        Make(CT_PCM, 0, 2147483647, DM_STEREO),        Make(CT_G722, 0, 2147483647, DM_MONO),
    };
    for (const CodingParams& p : cases) {
        SCOPED_TRACE(p.CodingType);
        // A positive frame size is required only when the sample rate is positive. The -1
        // sample-rate case is checked just for a non-negative nominal rate.
        const int bytes = p.ComputeFrameBytes(true);
        if (p.Samplerate > 0) {
            EXPECT_GT(bytes, 0);
        }
        EXPECT_GE(p.NominalCodingRate(), 0);
        (void)p.FrameDurationMs();
    }
}

// Direction, FrameBytes and Reserved are ignored. AptxOption counts only for CT_APTX, as the pairs
// checked after the loop show, and not for Opus or enhanced apt-X.
TEST(CodingParamsSameFormat, ComparesTheFormatFieldsOnly) {
    const CodingParams base = Make(CT_OPUS_MUSIC, 128000, 48000, DM_STEREO, 320);
    struct Case {
        const char* name;
        void (*change)(CodingParams&);
        bool same;
    };
    const Case cases[] = {
        {"identical", [](CodingParams&) {}, true},
        {"direction", [](CodingParams& p) { p.Direction = DIR_RECEIVE_ONLY; }, true},
        {"frame bytes", [](CodingParams& p) { p.FrameBytes = 1; }, true},
        {"reserved", [](CodingParams& p) { p.Reserved[5] = 1; }, true},
        {"apt-X option of another type", [](CodingParams& p) { p.AptxOption = 2; }, true},
        {"type", [](CodingParams& p) { p.CodingType = CT_OPUS_VOICE; }, false},
        {"rate", [](CodingParams& p) { p.CodingRate = 96000; }, false},
        {"sample rate", [](CodingParams& p) { p.Samplerate = 24000; }, false},
        {"mode", [](CodingParams& p) { p.DeviceMode = DM_JOINT_STEREO; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodingParams other = base;
        c.change(other);
        EXPECT_EQ(base.SameFormat(other), c.same);
        // Both call orders are checked, so the comparison must be symmetric.
        EXPECT_EQ(other.SameFormat(base), c.same);
    }

    CodingParams aptx = Make(CT_APTX, 384000, 48000, DM_STEREO);
    CodingParams aptx2 = aptx;
    aptx2.AptxOption = 2;
    EXPECT_FALSE(aptx.SameFormat(aptx2));
    CodingParams enh = Make(CT_ENH_APTX, 384000, 48000, DM_STEREO);
    CodingParams enh2 = enh;
    enh2.AptxOption = 2;
    EXPECT_TRUE(enh.SameFormat(enh2));
}

// Each label part ends in a space. The kHz figure is rounded to the nearest whole number (31508 →
// 32, 22050 → 22). The kbps figure is rounded too: 320499 → 320 and 320500 → 321. PCM and Lossless
// omit kbps, mono-mix has no mode text, and no type, decoded wave or an unknown type give an empty
// label.
TEST(CodingParamsDescribe, SessionLabels) {
    const struct {
        CodingParams p;
        const char* text;
    } cases[] = {
        {Make(CT_OPUS_MUSIC, 128000, 48000, DM_STEREO), "OPUS-M S 48kHz 128kbps "},
        {Make(CT_OPUS_VOICE, 24000, 16000, DM_MONO), "OPUS-V M 16kHz 24kbps "},
        {Make(CT_LOSSLESS, 882000, 44100, DM_MONO), "Lossless M 44kHz "},
        {Make(CT_PCM, 1536000, 48000, DM_STEREO), "PCM S 48kHz "},
        {Make(CT_MPEG_L2, 64000, 22050, DM_MONO), "MP-L2 M 22kHz 64kbps "},
        {Make(CT_MPEG_L3, 320499, 44100, DM_JOINT_STEREO), "MP-L3 JS 44kHz 320kbps "},
        {Make(CT_MPEG_L3, 320500, 44100, DM_DUAL_MONO), "MP-L3 DM 44kHz 321kbps "},
        {Make(CT_MPEG_L1, 192000, 32000, DM_STEREO), "MP-L1 S 32kHz 192kbps "},
        {Make(CT_G711, 64000, 8000, DM_MONO), "G.711 M 8kHz 64kbps "},
        {Make(CT_G711_ALT, 64000, 8000, DM_MONO), "G.711 M 8kHz 64kbps "},
        {Make(CT_G722, 64000, 16000, DM_MONO), "G.722 M 16kHz 64kbps "},
        {Make(CT_APTX, 256000, 31508, DM_STEREO), "APTx S 32kHz 256kbps "},
        {Make(CT_ENH_APTX, 384000, 48000, DM_STEREO), "EnhAPTx S 48kHz 384kbps "},
        {Make(CT_PCM, 768000, 48000, DM_MONO_MIX), "PCM 48kHz "},
        {Make(CT_NONE, 0, 0, 0), ""},
        {Make(CT_WAVE_DECODED, 0, 48000, DM_STEREO), ""},
        {Make(12345, 64000, 48000, DM_STEREO), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.p.Describe(), c.text);
    }
}

// Mono and mono-mix count as one channel. Every other mode, including the unknown 0, counts as
// two, and the record's Channels() must agree with ChannelsOfMode.
TEST(CodingParamsTexts, DeviceModeTextsAndChannels) {
    const struct {
        int32_t mode;
        const char* text;
        const char* shortText;
        int channels;
    } cases[] = {
        {DM_MONO, "Mono - Voice only", "Mono", 1},
        {DM_MONO_MIX, "", "", 1},
        {DM_STEREO, "Stereo", "Stereo", 2},
        {DM_JOINT_STEREO, "JointStereo - Music/Programme", "Joint", 2},
        {DM_DUAL_MONO, "Dual Mono", "Dual", 2},
        {0, "", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_STREQ(DeviceModeText(c.mode), c.text);
        EXPECT_STREQ(DeviceModeShortText(c.mode), c.shortText);
        EXPECT_EQ(ChannelsOfMode(c.mode), c.channels);
        EXPECT_EQ(Make(CT_PCM, 0, 48000, c.mode).Channels(), c.channels);
    }
}

// Type 1 ignores the sub-type and delay. For Type 3, any sub-type other than low delay and fixed
// delay reads as reliable (5 here). A fixed delay is shown in seconds with one decimal, truncated,
// so 2449 ms gives 2.4s. The unknown type 15 gives an empty text.
TEST(CodingParamsTexts, NetTypeTexts) {
    const struct {
        int32_t type, subType, delayMs;
        const char* text;
    } cases[] = {
        {NT_TYPE1, NST_FIXED_DELAY, 1500, "Type 1"},
        {NT_TYPE2, 0, 0, "Type 2"},
        {NT_TYPE3, NST_RELIABLE, 0, "Type 3, reliable"},
        {NT_TYPE3, 5, 0, "Type 3, reliable"},
        {NT_TYPE3, NST_LOW_DELAY, 0, "Type 3, low delay"},
        {NT_TYPE3, NST_FIXED_DELAY, 1500, "Type 3, 1.5s"},
        {NT_TYPE3, NST_FIXED_DELAY, 30000, "Type 3, 30.0s"},
        {NT_TYPE3, NST_FIXED_DELAY, 2449, "Type 3, 2.4s"},
        {15, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NetTypeText(c.type, c.subType, c.delayMs), c.text);
    }
}

}  // namespace
}  // namespace kestrel
