// Tests of AudioHubSettings::Read: each value the audio hub works with comes from its own key.
#include "audio/AudioHubSettings.h"

#include <gtest/gtest.h>

#include "audio/AudioDevices.h"
#include "store/Settings.h"
#include "store/TempDir.h"

namespace kestrel {
namespace {

// The fixture's PathOf names the settings file each test uses. That file starts with none of the
// keys below, which the defaults test relies on.
class AudioHubSettingsTest : public test::TempDirTest {};

// Read on a file without keys must agree field by field with a default-constructed
// AudioHubSettings. Checking both in one loop means changing either default alone fails here.
TEST_F(AudioHubSettingsTest, MissingValuesGiveTheDefaults) {
    const AudioHubSettings s = AudioHubSettings::Read(CSettings(PathOf("KestrelFree.Ini")));
    const AudioHubSettings defaults;
    EXPECT_EQ(s.interfaceKind, AIK_SHARED);
    EXPECT_EQ(defaults.interfaceKind, AIK_SHARED);
    for (const AudioHubSettings* v : {&s, &defaults}) {
        EXPECT_EQ(v->inputBoost, 0);
        EXPECT_EQ(v->outputBoost, 0);
        EXPECT_EQ(v->monoMix, 0);
        EXPECT_EQ(v->coreBlockTime, 3);
        EXPECT_EQ(v->coreOutput, 0);
        EXPECT_EQ(v->coreInput, 0);
        EXPECT_EQ(v->playLevel, 0);
        EXPECT_EQ(v->recLevel, 0);
        EXPECT_EQ(v->highQualitySrc, 0);
        EXPECT_FALSE(v->adaptivePlayout);
        // EnableSRC defaults to 1, unlike HighQualitySRC, which defaults to 0.
        EXPECT_EQ(v->waveSrc, 1);
        EXPECT_EQ(v->playCard, 0);
        EXPECT_EQ(v->playBlockTime, 10);
        EXPECT_EQ(v->recCard, 0);
        EXPECT_EQ(v->recBlockTime, 10);
        EXPECT_EQ(v->recNumBlocks, 10);
        EXPECT_EQ(v->asioCard, 0);
        EXPECT_EQ(v->asioInput, 0);
        EXPECT_EQ(v->asioOutput, 0);
        EXPECT_EQ(v->asioBlockTime, 4);
    }
}

// Every value written differs from its field's default, so a field that keeps its default or reads
// another key fails. Several key names (Input, Output, Card, BlockTime, Level) recur in different
// sections, so the section must be part of the lookup.
TEST_F(AudioHubSettingsTest, EachValueComesFromItsKey) {
    CSettings settings(PathOf("KestrelFree.Ini"));
    struct Case {
        const char* section;
        const char* key;
        int value;
        // A pointer to member lets one table drive both the write and the check. Every field in
        // the table is an int.
        int AudioHubSettings::*field;
    };
    const Case cases[] = {
        {"Audio", "Interface", AIK_WAVE, &AudioHubSettings::interfaceKind},
        {"Audio", "InputBoost", 7, &AudioHubSettings::inputBoost},
        {"Audio", "OutputBoost", -4, &AudioHubSettings::outputBoost},
        {"Audio", "MonoMix", 1, &AudioHubSettings::monoMix},
        {"CoreAudio", "BlockTime", 10, &AudioHubSettings::coreBlockTime},
        {"CoreAudio", "Output", 2, &AudioHubSettings::coreOutput},
        {"CoreAudio", "Input", 5, &AudioHubSettings::coreInput},
        {"Play", "Level", -12, &AudioHubSettings::playLevel},
        {"Rec", "Level", 9, &AudioHubSettings::recLevel},
        {"Audio", "HighQualitySRC", 1, &AudioHubSettings::highQualitySrc},
        {"ASIO", "Card", 1, &AudioHubSettings::asioCard},
        {"ASIO", "Input", 2, &AudioHubSettings::asioInput},
        {"ASIO", "Output", 4, &AudioHubSettings::asioOutput},
        {"ASIO", "BlockTime", 8, &AudioHubSettings::asioBlockTime},
        {"Audio", "EnableSRC", 0, &AudioHubSettings::waveSrc},
        {"Play", "Card", 2, &AudioHubSettings::playCard},
        {"Play", "BlockTime", 30, &AudioHubSettings::playBlockTime},
        {"Rec", "Card", 3, &AudioHubSettings::recCard},
        {"Rec", "BlockTime", 20, &AudioHubSettings::recBlockTime},
        {"Rec", "NumBlocks", 6, &AudioHubSettings::recNumBlocks},
    };
    // All keys are written before a single Read, so that Read sees every key at once.
    for (const Case& c : cases) ASSERT_TRUE(settings.SetInt(c.section, c.key, c.value));
    const AudioHubSettings s = AudioHubSettings::Read(settings);
    for (const Case& c : cases) EXPECT_EQ(s.*c.field, c.value) << c.section << "/" << c.key;
}

// Only "adaptive" turns adaptive playout on; "marks" and anything unknown
// play out between the marks.
TEST_F(AudioHubSettingsTest, PlayoutIsAdaptiveOnlyWhenSaidSo) {
    CSettings settings(PathOf("KestrelFree.Ini"));
    // The match is exact: a capitalised or decorated spelling counts as not adaptive.
    for (const auto& [text, adaptive] :
         {std::pair{"adaptive", true}, {"marks", false}, {"Adaptive!", false}}) {
        ASSERT_TRUE(settings.SetString("Audio", "Playout", text));
        EXPECT_EQ(AudioHubSettings::Read(settings).adaptivePlayout, adaptive) << text;
    }
}

// Out-of-range values are clamped: -31 and -500 read as -30, and 5 reads as 0. In-range values
// such as -7 and both bounds pass unchanged.
TEST_F(AudioHubSettingsTest, OutputLevelIsLimitedToMinus30To0) {
    CSettings settings(PathOf("KestrelFree.Ini"));
    const std::pair<int, int> cases[] = {{-30, -30}, {-31, -30}, {-500, -30}, {0, 0}, {5, 0}, {-7, -7}};
    for (const auto& [value, level] : cases) {
        ASSERT_TRUE(settings.SetInt("Play", "Level", value));
        EXPECT_EQ(AudioHubSettings::Read(settings).playLevel, level) << value;
    }
}

}  // namespace
}  // namespace kestrel
