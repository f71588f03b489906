// Tests of the catalogue of coding combinations offered to the user.
#include <gtest/gtest.h>

#include <vector>

#include "codec/CodingCatalogue.h"
#include "codec/CodingParams.h"

namespace kestrel {
namespace {

// Copies a span into a vector so gtest can compare whole lists and print them on failure.
std::vector<int32_t> V(std::span<const int32_t> s) {
    return {s.begin(), s.end()};
}

// Sample-rate lists in the order the catalogue returns them: kMpeg1 is the upper three, kHalf the
// lower three, and kAllSix both.
const std::vector<int32_t> kAllSix = {48000, 44100, 32000, 24000, 22050, 16000};
const std::vector<int32_t> kMpeg1 = {48000, 44100, 32000};
const std::vector<int32_t> kHalf = {24000, 22050, 16000};

// CT_PCM, CT_LOSSLESS, CT_G722 and CT_APTX have no rate list. The loop ties IsRateChosen to a
// non-empty list for every catalogue type.
TEST(CodingCatalogue, RateListsByType) {
    EXPECT_TRUE(OfferedCodingRates(CT_PCM).empty());
    EXPECT_TRUE(OfferedCodingRates(CT_LOSSLESS).empty());
    EXPECT_TRUE(OfferedCodingRates(CT_G722).empty());
    EXPECT_TRUE(OfferedCodingRates(CT_APTX).empty());
    EXPECT_EQ(OfferedCodingRates(CT_MPEG_L2).size(), 19u);
    EXPECT_EQ(OfferedCodingRates(CT_MPEG_L2).back(), 384000);
    EXPECT_EQ(OfferedCodingRates(CT_MPEG_L3).size(), 18u);
    EXPECT_EQ(OfferedCodingRates(CT_MPEG_L3).back(), 320000);
    EXPECT_EQ(V(OfferedCodingRates(CT_OPUS_VOICE)),
              (std::vector<int32_t>{6000, 12000, 18000, 24000, 32000, 40000}));
    EXPECT_EQ(OfferedCodingRates(CT_OPUS_MUSIC).front(), 32000);
    EXPECT_EQ(OfferedCodingRates(CT_OPUS_MUSIC).back(), 510000);
    for (int32_t type : CatalogueCodingTypes()) {
        SCOPED_TRACE(type);
        EXPECT_EQ(IsRateChosen(type), !OfferedCodingRates(type).empty());
    }
}

// For MPEG the bit rate narrows the sample rates. Rates valid only with the upper sample rates
// (192 and up for Layer II, 320 for Layer III here) give kMpeg1. Rates valid only with the lower
// ones (8, 40, 144 for Layer II; 24, 144 for Layer III) give kHalf. Rates legal with both give all
// six.
TEST(CodingCatalogue, MpegSampleRatesDependOnTheBitRate) {
    const struct {
        int32_t type;
        int32_t kbps;
        const std::vector<int32_t>& rates;
    } cases[] = {
        {CT_MPEG_L2, 192, kMpeg1},  {CT_MPEG_L2, 224, kMpeg1},  {CT_MPEG_L2, 384, kMpeg1},
        {CT_MPEG_L2, 8, kHalf},     {CT_MPEG_L2, 40, kHalf},    {CT_MPEG_L2, 144, kHalf},
        {CT_MPEG_L2, 32, kAllSix},  {CT_MPEG_L2, 160, kAllSix}, {CT_MPEG_L3, 320, kMpeg1},
        {CT_MPEG_L3, 24, kHalf},    {CT_MPEG_L3, 144, kHalf},   {CT_MPEG_L3, 40, kAllSix},
        {CT_MPEG_L3, 128, kAllSix},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " at " << c.kbps);
        EXPECT_EQ(V(OfferedSamplerates(c.type, c.kbps * 1000)), c.rates);
    }
    EXPECT_EQ(V(OfferedSamplerates(CT_OPUS_MUSIC, 64000)),
              (std::vector<int32_t>{48000, 24000, 16000, 12000, 8000}));
    EXPECT_EQ(V(OfferedSamplerates(CT_G722, 64000)), (std::vector<int32_t>{48000, 32000, 24000, 16000}));
    EXPECT_EQ(V(OfferedSamplerates(CT_LOSSLESS, 0)), kAllSix);
    // CT_G711 is offered no sample rates at all.
    EXPECT_TRUE(OfferedSamplerates(CT_G711, 64000).empty());
}

// At 32000 Hz and above, Layer II offers only mono at 48000 and 80000 bit/s, excludes mono at
// 256000 and 384000, and allows every mode at 128000. Selection keeps an offered stored mode and
// maps some others onto an offered one. Examples are mono to joint stereo for Layer II at 256000,
// and joint or dual mono to stereo where only mono and stereo are offered. Otherwise it returns
// -1, as for the unknown mode 7.
TEST(CodingCatalogue, ModesAndTheLayerTwoRule) {
    const std::vector<int32_t> all = {DM_MONO, DM_STEREO, DM_JOINT_STEREO, DM_DUAL_MONO};
    const std::vector<int32_t> mono = {DM_MONO};
    const std::vector<int32_t> noMono = {DM_STEREO, DM_JOINT_STEREO, DM_DUAL_MONO};
    const std::vector<int32_t> monoStereo = {DM_MONO, DM_STEREO};
    const std::vector<int32_t> stereo = {DM_STEREO};
    const struct {
        int32_t type, rate, samplerate;
        const std::vector<int32_t>& modes;
        int32_t stored, selected;
    } cases[] = {
        {CT_MPEG_L2, 48000, 48000, mono, DM_STEREO, DM_MONO},
        {CT_MPEG_L2, 80000, 32000, mono, DM_DUAL_MONO, DM_MONO},
        {CT_MPEG_L2, 48000, 24000, all, DM_STEREO, DM_STEREO},  // the rule stops below 32000 Hz
        {CT_MPEG_L2, 256000, 48000, noMono, DM_MONO, DM_JOINT_STEREO},
        {CT_MPEG_L2, 384000, 44100, noMono, DM_DUAL_MONO, DM_DUAL_MONO},
        {CT_MPEG_L2, 128000, 48000, all, DM_MONO, DM_MONO},
        {CT_MPEG_L3, 48000, 48000, all, DM_JOINT_STEREO, DM_JOINT_STEREO},
        {CT_PCM, 0, 48000, monoStereo, DM_JOINT_STEREO, DM_STEREO},
        {CT_LOSSLESS, 0, 44100, monoStereo, DM_DUAL_MONO, DM_STEREO},
        {CT_APTX, 0, 44100, monoStereo, DM_MONO, DM_MONO},
        {CT_OPUS_MUSIC, 256000, 48000, monoStereo, DM_MONO, DM_MONO},
        {CT_OPUS_MUSIC, 320000, 48000, stereo, DM_MONO, -1},
        {CT_OPUS_MUSIC, 64000, 48000, monoStereo, DM_JOINT_STEREO, DM_STEREO},
        {CT_OPUS_VOICE, 24000, 16000, mono, DM_STEREO, -1},
        {CT_G722, 64000, 16000, mono, DM_JOINT_STEREO, -1},
        {CT_PCM, 0, 48000, monoStereo, 7, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.type << " " << c.rate << " " << c.samplerate << " mode " << c.stored);
        EXPECT_EQ(V(OfferedDeviceModes(c.type, c.rate, c.samplerate)), c.modes);
        EXPECT_EQ(SelectOfferedDeviceMode(c.type, c.rate, c.samplerate, c.stored), c.selected);
    }
}

// An offered rate is kept. Opus music's unoffered 100000 moves to 128000, and Layer III's 384000,
// which it does not offer, becomes 128000. PCM, with no rate list, keeps the stored rate.
TEST(CodingCatalogue, SelectionOfStoredRates) {
    EXPECT_EQ(SelectOfferedCodingRate(CT_OPUS_MUSIC, 96000), 96000);
    EXPECT_EQ(SelectOfferedCodingRate(CT_OPUS_MUSIC, 100000), 128000);
    EXPECT_EQ(SelectOfferedCodingRate(CT_MPEG_L3, 384000), 128000);
    EXPECT_EQ(SelectOfferedCodingRate(CT_MPEG_L2, 384000), 384000);
    EXPECT_EQ(SelectOfferedCodingRate(CT_PCM, 1536000), 1536000);

    // An offered stored sample rate is kept, and others move to an offered one: 6000 to 12000 and
    // 96000 to 48000 for Opus. For Layer II at 16000 bit/s, 44100 goes to 22050 and 32000 to
    // 16000. The result is -1 for 44100 with Opus and for 0 or 2147483647 with PCM.
    const struct {
        int32_t type, rate, stored, selected;
    } cases[] = {
        {CT_OPUS_MUSIC, 64000, 48000, 48000},
        {CT_OPUS_MUSIC, 64000, 6000, 12000},
        {CT_OPUS_MUSIC, 64000, 96000, 48000},
        {CT_OPUS_MUSIC, 64000, 44100, -1},
        {CT_MPEG_L2, 256000, 24000, 48000},
        {CT_MPEG_L2, 16000, 44100, 22050},
        {CT_MPEG_L2, 16000, 32000, 16000},
        {CT_PCM, 0, 8000, 16000},
        {CT_PCM, 0, 0, -1},
        {CT_PCM, 0, 2147483647, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.rate << " " << c.stored);
        EXPECT_EQ(SelectOfferedSamplerate(c.type, c.rate, c.stored), c.selected);
    }
}

// Every combination the dialogs can offer completes to a record with a frame
// that the session buffers (6144 bytes) hold.
TEST(CodingCatalogue, EveryOfferedCombinationCompletes) {
    int combinations = 0;
    for (int32_t type : CatalogueCodingTypes()) {
        std::vector<int32_t> rates = V(OfferedCodingRates(type));
        // Types whose rate is not chosen from a list get a single pass at 64000.
        if (rates.empty()) rates = {64000};
        for (int32_t rate : rates) {
            for (int32_t samplerate : OfferedSamplerates(type, rate)) {
                for (int32_t mode : OfferedDeviceModes(type, rate, samplerate)) {
                    SCOPED_TRACE(testing::Message()
                                 << type << " " << rate << " " << samplerate << " " << mode);
                    CodingParams p = CodingParams::Cleared();
                    p.CodingType = type;
                    p.CodingRate = rate;
                    p.Samplerate = samplerate;
                    p.DeviceMode = mode;
                    // Complete is told whether the type's rate is chosen from a list, and must
                    // accept every offered combination.
                    ASSERT_TRUE(p.Complete(true, IsRateChosen(type)));
                    EXPECT_EQ(p.DeviceMode, mode);
                    EXPECT_GT(p.FrameBytes, 0);
                    EXPECT_LE(p.FrameBytes, 6144);
                    EXPECT_GT(p.FrameDurationMs(), 0);
                    EXPECT_FALSE(p.Describe().empty());
                    // Each offered mode must also come back unchanged from selection, so a stored
                    // mode taken from the dialogs keeps its value.
                    EXPECT_EQ(SelectOfferedDeviceMode(type, rate, samplerate, mode), mode);
                    ++combinations;
                }
            }
        }
    }
    // More than 300 shows that the nested loops really walked the catalogue rather than empty
    // lists.
    EXPECT_GT(combinations, 300);
}

}  // namespace
}  // namespace kestrel
