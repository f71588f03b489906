// Tests of the call's coding rules: answer settings per kind, the answer coding, output smoothing and rates.
#include "app/CallCoding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/DestinationKind.h"
#include "store/Settings.h"
#include "support/Coding.h"

namespace kestrel {
namespace {

using test::Coding;

// Fills AnswerSettings in argument order; same and mono default to false.
AnswerSettings Answer(int32_t type, int32_t rate, int32_t samplerate, int32_t mode, bool same = false,
                      bool mono = false) {
    AnswerSettings a;
    a.codingType = type;
    a.codingRate = rate;
    a.samplerate = samplerate;
    a.deviceMode = mode;
    a.sameSettings = same;
    a.forceMono = mono;
    return a;
}

// The CT_PCM, 1, 1, 1 settings must be ignored: with sameSettings on, the caller's type and sample
// rate must come back, so any leak of these values would show.
TEST(CallCodingTest, SameSettingsCopiesTheCallersCodingAndForceMonoCapsTheRate) {
    struct Case {
        const char* name;
        CodingParams receive;
        bool forceMono;
        int32_t mode, rate;
    };
    // With forced mono, MPEG L2 at 384000 becomes 192000 and Opus music at 320000 becomes 256000,
    // while Opus music at 128000 is kept. Without force mono, or with a mono caller, nothing
    // changes.
    const Case cases[] = {
        {"MPEG L2 384k stereo, mono", Coding(CT_MPEG_L2, 48000, DM_STEREO, 384000), true, DM_MONO, 192000},
        {"Opus music 320k stereo, mono", Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 320000), true, DM_MONO,
         256000},
        {"Opus music 128k stays", Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 128000), true, DM_MONO, 128000},
        {"no force mono", Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 320000), false, DM_STEREO, 320000},
        {"already mono", Coding(CT_MPEG_L2, 48000, DM_MONO, 384000), true, DM_MONO, 384000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out =
            ChooseAnswerCoding(c.receive, Answer(CT_PCM, 1, 1, 1, true, c.forceMono), DK_INTERNET, true);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->CodingType, c.receive.CodingType);
        EXPECT_EQ(out->Samplerate, c.receive.Samplerate);
        EXPECT_EQ(out->DeviceMode, c.mode);
        EXPECT_EQ(out->CodingRate, c.rate);
        // The frame size must equal what Complete computes afresh for the changed mode and rate,
        // which shows the answer does not keep the caller's stereo frame size.
        CodingParams completed = *out;
        completed.FrameBytes = 0;
        completed.Complete(true, true);
        EXPECT_EQ(out->FrameBytes, completed.FrameBytes);
    }
}

TEST(CallCodingTest, ForcedMonoPcmUsesMonoFrames) {
    // The answer settings are ignored because same settings is on. The frame size must follow the
    // forced mono mode, which this test pins at 480 bytes.
    auto out = ChooseAnswerCoding(Coding(CT_PCM, 48000, DM_STEREO), Answer(97, 80000, 48000, 20, true, true),
                                  DK_INTERNET, true);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->DeviceMode, DM_MONO);
    EXPECT_EQ(out->FrameBytes, 480);
}

TEST(CallCodingTest, TransmitOnlyCallerAndG711AreAlwaysAnsweredInKind) {
    // Settings that would answer with Opus; these callers are copied anyway.
    const AnswerSettings opus = Answer(CT_OPUS_MUSIC, 128000, 48000, DM_STEREO);
    // Transmit-only PCM and both G.711 variants are copied in format and direction, even though
    // same settings is off and the settings ask for Opus.
    for (CodingParams receive : {Coding(CT_PCM, 48000, DM_STEREO, 0, DIR_TRANSMIT_ONLY),
                                 Coding(CT_G711, 8000, DM_MONO), Coding(CT_G711_ALT, 8000, DM_MONO)}) {
        SCOPED_TRACE(receive.CodingType);
        auto out = ChooseAnswerCoding(receive, opus, DK_INTERNET, true);
        ASSERT_TRUE(out.has_value());
        EXPECT_TRUE(out->SameFormat(receive));
        EXPECT_EQ(out->Direction, receive.Direction);
    }
}

TEST(CallCodingTest, OwnAnswerSettingsAndTheirCallerValues) {
    // Both callers are receive only, and every case expects that direction kept in the answer
    // along with a positive frame size.
    const CodingParams lossless = Coding(CT_LOSSLESS, 44100, DM_STEREO, 0, DIR_RECEIVE_ONLY);
    const CodingParams mpeg = Coding(CT_MPEG_L2, 48000, DM_STEREO, 256000, DIR_RECEIVE_ONLY);
    // Completing a 48 kHz mono lossless coding gives the rate the "type -1" case must report, so
    // that rate is computed rather than written out.
    CodingParams losslessMono = Coding(CT_LOSSLESS, 48000, DM_MONO);
    losslessMono.Complete(true, false);
    struct Case {
        const char* name;
        CodingParams receive;
        AnswerSettings answer;
        int32_t kind;
        int32_t type, rate, samplerate, mode;
    };
    // A type of -1 takes the caller's type. A -1 sample rate and mode take the caller's 44100 and
    // stereo. G.722 always answers 64000, 16000 and mono whatever is set. On ISDN, the caller's
    // 256000 replaces the set rate of 1.
    const Case cases[] = {
        {"fixed Opus music", lossless, Answer(CT_OPUS_MUSIC, 128000, 48000, DM_STEREO), DK_INTERNET,
         CT_OPUS_MUSIC, 128000, 48000, DM_STEREO},
        {"type -1 takes the caller's type", lossless, Answer(-1, 80000, 48000, DM_MONO), DK_INTERNET,
         CT_LOSSLESS, losslessMono.CodingRate, 48000, DM_MONO},
        {"-1 sample rate and mode", lossless, Answer(CT_OPUS_VOICE, 24000, -1, -1), DK_INTERNET,
         CT_OPUS_VOICE, 24000, 44100, DM_STEREO},
        {"G.722 ignores the rest", lossless, Answer(CT_G722, 999, 48000, DM_STEREO), DK_INTERNET, CT_G722,
         64000, 16000, DM_MONO},
        {"ISDN takes the caller's rate", mpeg, Answer(CT_MPEG_L3, 1, 48000, DM_MONO), DK_ISDN, CT_MPEG_L3,
         256000, 48000, DM_MONO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = ChooseAnswerCoding(c.receive, c.answer, c.kind, true);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->CodingType, c.type);
        EXPECT_EQ(out->CodingRate, c.rate);
        EXPECT_EQ(out->Samplerate, c.samplerate);
        EXPECT_EQ(out->DeviceMode, c.mode);
        EXPECT_EQ(out->Direction, DIR_RECEIVE_ONLY);
        EXPECT_GT(out->FrameBytes, 0);
    }
}

// A cleared coding gives no answer, even with same settings on.
TEST(CallCodingTest, NoCodingFromTheCallerGivesNoAnswer) {
    CodingParams none;
    none.Clear();
    EXPECT_FALSE(ChooseAnswerCoding(none, Answer(CT_PCM, 0, 48000, DM_STEREO, true), DK_INTERNET, true));
}

TEST(CallCodingTest, ReadAnswerSettingsPerKind) {
    // A directory per process keeps concurrent runs of the test apart; it is removed at the end.
    std::string dir =
        std::filesystem::temp_directory_path() / ("kestrel-callcoding-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = dir + "/k.ini";
    {
        std::ofstream f(path);
        // [INet] sets every key. [ISDN] sets a type, a rate and same settings. [TCP] sets only
        // same settings off and a rate. No section is written for multicast.
        f << "[INet]\nAnswer-CodingType=1\nAnswer-CodingRate=5\nAnswer-Samplerate=44100\nAnswer-DeviceMode="
             "10\n"
             "AnswerSameSettings=1\nAnswerForceMono=1\nAnswerNotifyAcceptCalls=1\n"
             "[ISDN]\nAnswer-CodingType=32\nAnswer-CodingRate=7\nAnswerSameSettings=1\n"
             "[TCP]\nAnswerSameSettings=0\nAnswer-CodingRate=9\n";
    }
    CSettings settings(path);
    AnswerSettings inet = ReadAnswerSettings(settings, DK_INTERNET);
    EXPECT_EQ(inet.codingType, 1);
    EXPECT_EQ(inet.codingRate, 5);
    EXPECT_EQ(inet.samplerate, 44100);
    EXPECT_EQ(inet.deviceMode, 10);
    EXPECT_TRUE(inet.sameSettings);
    EXPECT_TRUE(inet.forceMono);
    EXPECT_TRUE(inet.notifyAcceptCalls);
    // On ISDN, the written rate 7 reads back as 0 and same settings as false, so those two keys
    // are not taken as written for this kind; the unset sample rate gives -1.
    AnswerSettings isdn = ReadAnswerSettings(settings, DK_ISDN);
    EXPECT_EQ(isdn.codingType, 32);
    EXPECT_EQ(isdn.codingRate, 0);
    EXPECT_FALSE(isdn.sameSettings);
    EXPECT_EQ(isdn.samplerate, -1);
    // DK_NETWORK reads the [TCP] section, so its rate of 9 comes back.
    AnswerSettings net = ReadAnswerSettings(settings, DK_NETWORK);
    EXPECT_FALSE(net.sameSettings);
    EXPECT_EQ(net.codingRate, 9);
    EXPECT_FALSE(net.forceMono);
    // Multicast has no section and reads notify and same settings as false, unlike the INet
    // defaults of the empty file below, where same settings is true.
    AnswerSettings multicast = ReadAnswerSettings(settings, DK_MULTICAST);
    EXPECT_FALSE(multicast.notifyAcceptCalls);
    EXPECT_FALSE(multicast.sameSettings);
    // Force mono only counts with same settings.
    ASSERT_TRUE(settings.SetAnswerSameSettings(DK_INTERNET, 0));
    EXPECT_FALSE(ReadAnswerSettings(settings, DK_INTERNET).forceMono);
    // Defaults of an empty file.
    CSettings empty(dir + "/none.ini");
    AnswerSettings d = ReadAnswerSettings(empty, DK_INTERNET);
    EXPECT_EQ(d.codingType, 97);
    EXPECT_EQ(d.codingRate, 80000);
    EXPECT_EQ(d.samplerate, 48000);
    EXPECT_EQ(d.deviceMode, 20);
    EXPECT_TRUE(d.sameSettings);
    EXPECT_FALSE(d.forceMono);
    std::filesystem::remove_all(dir);
}

TEST(CallCodingTest, OutputSmoothingTable) {
    struct Case {
        int32_t netType, kind;
        std::optional<Smoothing> want;
    };
    // NT_TYPE1 with ISDN gives all zeros, and NT_TYPE3 gives the same values for Internet and for
    // ISDN. Net type 15 has no entry and gives nullopt.
    const Case cases[] = {
        {NT_TYPE1, DK_ISDN, Smoothing{0, 0, 0}},        {NT_TYPE1, DK_INTERNET, Smoothing{10, 100, 0}},
        {NT_TYPE1, DK_NETWORK, Smoothing{10, 0, 0}},    {NT_TYPE2, DK_INTERNET, Smoothing{10, 110, 0}},
        {NT_TYPE2, DK_MULTICAST, Smoothing{10, 10, 0}}, {NT_TYPE3, DK_INTERNET, Smoothing{10, 20, 0}},
        {NT_TYPE3, DK_ISDN, Smoothing{10, 20, 0}},      {15, DK_INTERNET, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.netType << " " << c.kind);
        EXPECT_EQ(OutputSmoothing(c.netType, c.kind), c.want);
    }
}

// A second argument of 0 gives nullopt whatever the first is. The other results fit first * 8000 /
// second, truncated: 32000 * 8000 / 2000 = 128000 and 1 * 8000 / 3 = 2666. A result past INT32_MAX
// is clamped to it.
TEST(CallCodingTest, PeriodRates) {
    EXPECT_EQ(PeriodRate(0, 0), std::nullopt);
    EXPECT_EQ(PeriodRate(12345, 0), std::nullopt);
    EXPECT_EQ(PeriodRate(32000, 2000), 128000);
    EXPECT_EQ(PeriodRate(1, 3), 2666);
    EXPECT_EQ(PeriodRate(0xFFFFFFFFu, 1), INT32_MAX);
}

}  // namespace
}  // namespace kestrel
