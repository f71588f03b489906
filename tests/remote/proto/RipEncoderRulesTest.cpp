// How a coding set by a control application is normalised, and checked for a network or ISDN destination.
#include <gtest/gtest.h>

#include "remote/proto/RipEncoderRules.h"

namespace kestrel {
namespace {

struct Coding {
    // Fields in the order the case tables give them: type, rate, sample rate, mode.
    int32_t type, rate, samplerate, mode;
};

CodingParams Params(Coding c) {
    // Starts from Cleared, so every other field holds what Cleared gives it.
    CodingParams p = CodingParams::Cleared();
    p.CodingType = c.type;
    p.CodingRate = c.rate;
    p.Samplerate = c.samplerate;
    p.DeviceMode = c.mode;
    return p;
}

void ExpectCoding(const CodingParams& p, Coding want, const std::string& where) {
    EXPECT_EQ(p.CodingType, want.type) << where;
    EXPECT_EQ(p.CodingRate, want.rate) << where;
    EXPECT_EQ(p.Samplerate, want.samplerate) << where;
    EXPECT_EQ(p.DeviceMode, want.mode) << where;
}

// Label for failures, for example "32/200000/44100/11".
std::string Describe(Coding c) {
    return std::to_string(c.type) + "/" + std::to_string(c.rate) + "/" + std::to_string(c.samplerate) + "/" +
           std::to_string(c.mode);
}

TEST(NormaliseRipEncoder, ModesAndFixedFormatsByType) {
    struct Case {
        Coding in, out;
    };
    // Types 32 and 64 turn modes 11 and 0 into 10 and keep 21 and 22; type 1 keeps mono and makes
    // any other mode 20; types 2, 4 and 8 get a fixed rate, sample rate and mode 10 whatever came
    // in.
    const Case cases[] = {
        {{32, 200000, 44100, 11}, {32, 200000, 44100, 10}},  // mode 11 is not one MPEG keeps
        {{32, 192000, 48000, 21}, {32, 192000, 48000, 21}},
        {{64, 128000, 48000, 22}, {64, 128000, 48000, 22}},
        {{64, 128000, 48000, 0}, {64, 128000, 48000, 10}},
        {{1, 0, 48000, 10}, {1, 0, 48000, 10}},
        {{1, 0, 48000, 11}, {1, 0, 48000, 20}},  // PCM: anything but mono is stereo
        {{1, 0, 48000, 22}, {1, 0, 48000, 20}},
        {{2, 12345, 48000, 20}, {2, 64000, 8000, 10}},
        {{4, 0, 0, 0}, {4, 64000, 8000, 10}},
        {{8, 1, 44100, 21}, {8, 64000, 16000, 10}},
    };
    for (const Case& c : cases) {
        CodingParams held = CodingParams::Cleared();
        // The held coding starts receive-only with FrameBytes 99, so the checks below show
        // normalising sets it bidirectional and 0.
        held.Direction = DIR_RECEIVE_ONLY;
        held.FrameBytes = 99;
        ASSERT_TRUE(NormaliseRipEncoder({c.in.type, c.in.rate, c.in.samplerate, c.in.mode}, held))
            << Describe(c.in);
        ExpectCoding(held, c.out, Describe(c.in));
        EXPECT_EQ(held.Direction, DIR_BIDIRECTIONAL) << Describe(c.in);
        EXPECT_EQ(held.FrameBytes, 0) << Describe(c.in);
    }
}

TEST(NormaliseRipEncoder, SnapsTheSampleRateDown) {
    struct Case {
        int32_t in, out;
    };
    // Snaps down to the nearest of 8000, 16000, 22050, 24000, 32000, 44100 and 48000, e.g. 22049
    // to 16000; anything below 8000, negative too, gives 8000, and anything above 48000 gives
    // 48000.
    const Case cases[] = {{-5, 8000},     {11025, 8000},  {15999, 8000},  {16000, 16000}, {22049, 16000},
                          {22050, 22050}, {23999, 22050}, {24000, 24000}, {31999, 24000}, {32000, 32000},
                          {44099, 32000}, {44100, 44100}, {47999, 44100}, {48000, 48000}, {96000, 48000}};
    for (const Case& c : cases) {
        CodingParams held = CodingParams::Cleared();
        ASSERT_TRUE(NormaliseRipEncoder({CT_PCM, 0, c.in, DM_STEREO}, held));
        EXPECT_EQ(held.Samplerate, c.out) << c.in;
    }
}

TEST(NormaliseRipEncoder, RefusesOtherTypesAndKeepsTheHeldCoding) {
    for (int32_t type :
         std::initializer_list<int32_t>{0, 16, CT_LOSSLESS, CT_OPUS_VOICE, CT_OPUS_MUSIC, 256, -1}) {
        CodingParams held = Params({64, 128000, 48000, 20});
        EXPECT_FALSE(NormaliseRipEncoder({type, 64000, 48000, 10}, held)) << type;
        // A refused type changes nothing in the held coding.
        ExpectCoding(held, {64, 128000, 48000, 20}, std::to_string(type));
    }
}

TEST(CheckRipNetworkEncoder, RoundsMpegRatesAndFitsRateAndMode) {
    struct Case {
        Coding in, out;
    };
    // The examples: 200000 becomes 224000 but 144999 becomes 144000; a rate past the end gives
    // 320000; a low rate halves a 48000 sample rate, a high one doubles a low sample rate; mono
    // rates force mode 10 above 24000 Hz; rate 0 gives 8000 at 24000.
    const Case cases[] = {
        // 224 kbit/s is joint stereo where the mode was mono.
        {{32, 200000, 44100, 10}, {32, 224000, 44100, 21}},
        {{64, 400000, 48000, 20}, {64, 320000, 48000, 20}},  // past Layer III's list
        {{32, 384000, 48000, 20}, {32, 384000, 48000, 20}},  // Layer II goes on to 384
        {{64, 330000, 48000, 20}, {64, 320000, 48000, 20}},
        {{32, 500000, 48000, 20}, {32, 320000, 48000, 20}},  // past the end: 320 for Layer II too
        {{32, 16000, 48000, 20}, {32, 16000, 24000, 20}},    // low rates halve the sample rate
        {{32, 144999, 48000, 20}, {32, 144000, 24000, 20}},
        {{32, 192000, 16000, 20}, {32, 192000, 32000, 20}},  // high rates double it
        {{64, 256000, 24000, 10}, {64, 256000, 48000, 21}},
        {{32, 48000, 48000, 20}, {32, 48000, 48000, 10}},  // mono rates
        {{32, 80000, 32000, 22}, {32, 80000, 32000, 10}},
        {{32, 48000, 24000, 20}, {32, 48000, 24000, 20}},  // not above 24000: mode stays
        {{32, 0, 48000, 20}, {32, 8000, 24000, 20}},
        {{32, 224000, 48000, 20}, {32, 224000, 48000, 20}},  // only mono becomes joint
        {{1, 0, 8000, 20}, {1, 0, 16000, 20}},               // PCM: at least 16000 Hz, rate untouched
        {{1, 700000, 48000, 10}, {1, 700000, 48000, 10}},
    };
    for (const Case& c : cases) {
        CodingParams p = Params(c.in);
        ASSERT_TRUE(CheckRipNetworkEncoder(p)) << Describe(c.in);
        ExpectCoding(p, c.out, Describe(c.in));
    }
}

TEST(CheckRipNetworkEncoder, SetEncoderThenCheckRaisesAnElevenKilohertzRate) {
    CodingParams held = CodingParams::Cleared();
    // Normalising first snaps 11025 Hz down to 8000; the network check then raises it to PCM's
    // floor of 16000.
    ASSERT_TRUE(NormaliseRipEncoder({CT_PCM, 0, 11025, DM_MONO}, held));
    EXPECT_EQ(held.Samplerate, 8000);
    ASSERT_TRUE(CheckRipNetworkEncoder(held));
    EXPECT_EQ(held.Samplerate, 16000);
}

TEST(CheckRipNetworkEncoder, RefusesTypesANetworkCannotCarry) {
    for (int32_t type :
         std::initializer_list<int32_t>{CT_G711, CT_G711_ALT, CT_G722, CT_LOSSLESS, CT_OPUS_MUSIC, 0}) {
        CodingParams p = Params({type, 1000, 8000, 20});
        EXPECT_FALSE(CheckRipNetworkEncoder(p)) << type;
        // A refused coding is left exactly as it came in.
        ExpectCoding(p, {type, 1000, 8000, 20}, std::to_string(type));
    }
}

TEST(CheckRipIsdnEncoder, OneOrTwoLinesAndTheTypesSampleRate) {
    struct Case {
        Coding in, out;
    };
    // Rates become 64000 or 128000: 0 and 50000 give 64000, 64001 and 200000 give 128000; the
    // sample rate follows the type, e.g. type 32 at 8000 or 22050 gives 24000 but keeps 32000.
    const Case cases[] = {
        {{2, 50000, 48000, 10}, {2, 64000, 8000, 10}},
        {{4, 64000, 16000, 10}, {4, 64000, 8000, 10}},
        {{8, 64001, 8000, 10}, {8, 128000, 16000, 10}},
        {{32, 64000, 22050, 20}, {32, 64000, 24000, 20}},
        {{32, 64000, 8000, 20}, {32, 64000, 24000, 20}},
        {{32, 128000, 32000, 20}, {32, 128000, 32000, 20}},
        {{64, 200000, 44100, 20}, {64, 128000, 48000, 20}},
        {{64, 0, 12345, 20}, {64, 64000, 48000, 20}},
    };
    for (const Case& c : cases) {
        CodingParams p = Params(c.in);
        ASSERT_TRUE(CheckRipIsdnEncoder(p)) << Describe(c.in);
        ExpectCoding(p, c.out, Describe(c.in));
    }
    // PCM, the voice type and type 0 are refused and leave the coding unchanged.
    for (int32_t type : std::initializer_list<int32_t>{CT_PCM, CT_OPUS_VOICE, 0}) {
        CodingParams p = Params({type, 1, 2, 3});
        EXPECT_FALSE(CheckRipIsdnEncoder(p)) << type;
        ExpectCoding(p, {type, 1, 2, 3}, std::to_string(type));
    }
}

}  // namespace
}  // namespace kestrel
