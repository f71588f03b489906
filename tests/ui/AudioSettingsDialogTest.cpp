// Tests of the audio settings dialog: what it shows of the settings, which
// controls the sound system leaves usable, and what OK writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "QtTestApp.h"
#include "store/Settings.h"
#include "store/TempDir.h"
#include "ui/AudioSettingsDialog.h"

namespace kestrel {
namespace {

using Dialog = CAudioSettingsDialog;

// Each test gets a fresh temporary folder, so KestrelFree.Ini starts absent and no case sees the
// values of another test.
class AudioSettingsDialogTest : public test::TempDirTest {
protected:
    // The base SetUp runs first so PathOf points into the new folder, and the Qt application must
    // exist before any dialog widget is built.
    void SetUp() override {
        TempDirTest::SetUp();
        test::QtApp();
        settings_ = std::make_unique<CSettings>(PathOf("KestrelFree.Ini"));
    }
    // Removes the file first so the settings hold only the given values, then splits each path at
    // its first '/', e.g. "Play/BlockTime" gives section "Play" and key "BlockTime"; a failed
    // write aborts only this helper, not the calling test.
    void Write(const std::map<std::string, std::string>& values) {
        std::filesystem::remove(PathOf("KestrelFree.Ini"));
        for (const auto& [path, value] : values)
            ASSERT_TRUE(
                settings_->SetString(path.substr(0, path.find('/')), path.substr(path.find('/') + 1), value));
    }
    // Reads with a default of -99, so a key that was never written shows up as -99 rather than as
    // a plausible 0.
    int Int(const std::string& path) const {
        return settings_->GetInt(path.substr(0, path.find('/')), path.substr(path.find('/') + 1), -99);
    }
    // The dialogs take this object by reference, so what they write is read back here without
    // reopening the file.
    std::unique_ptr<CSettings> settings_;
};

TEST_F(AudioSettingsDialogTest, OpeningShowsTheSettings) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> ini;
        bool leftAndRight;
        // WAVE sliders count 10 ms steps (60 ms is position 6), while the ASIO and shared sliders
        // count milliseconds directly (8 ms is position 8).
        int play, rec, asio, shared;  // slider positions
        // The value is right-aligned to three characters before " ms", giving " 10 ms" and "  4
        // ms".
        const char* playText;
        const char* asioText;
        bool disableSrc, highQuality, adaptive;
        // Empty when the stored boost matches no offered item, as 5 dB does in "odd values".
        const char* inputBoost;  // "" when nothing is selected
        const char* outputBoost;
    } cases[] = {
        {"defaults", {}, false, 1, 1, 4, 3, " 10 ms", "  4 ms", false, false, false, "None", "None"},
        {"all set",
         {{"Audio/MonoMix", "1"},
          {"Play/BlockTime", "60"},
          {"Rec/BlockTime", "0"},
          {"ASIO/BlockTime", "8"},
          {"CoreAudio/BlockTime", "10"},
          {"Audio/EnableSRC", "0"},
          {"Audio/HighQualitySRC", "1"},
          {"Audio/Playout", "adaptive"},
          {"Audio/InputBoost", "12"},
          {"Audio/OutputBoost", "18"}},
         true,
         6,
         0,
         8,
         10,
         " 60 ms",
         "  8 ms",
         true,
         true,
         true,
         "12 dB",
         "18 dB"},
        // A WAVE block time between steps shows the step below; values
        // outside a range stop at its end; a boost not offered selects none.
        {"odd values",
         {{"Play/BlockTime", "25"},
          {"ASIO/BlockTime", "1"},
          {"CoreAudio/BlockTime", "40"},
          {"Audio/InputBoost", "5"}},
         false,
         2,
         1,
         2,
         10,
         " 20 ms",
         "  2 ms",
         false,
         false,
         false,
         "",
         "None"},
        // Only 1 counts as both inputs.
        {"mono mix 2",
         {{"Audio/MonoMix", "2"}},
         false,
         1,
         1,
         4,
         3,
         " 10 ms",
         "  4 ms",
         false,
         false,
         false,
         "None",
         "None"},
    };
    // Each case rewrites the file, then builds a new dialog, so the dialog opens on exactly that
    // case's values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.ini);
        // The second argument says whether the shared sound system is available; it is true here
        // so no control is disabled for its lack.
        Dialog dialog(*settings_, true);
        EXPECT_EQ(dialog.LeftAndRight().isChecked(), c.leftAndRight);
        // The two mono-mix buttons always show opposite states.
        EXPECT_EQ(dialog.LeftOnly().isChecked(), !c.leftAndRight);
        EXPECT_EQ(dialog.Slider(Dialog::kWavePlay).value(), c.play);
        EXPECT_EQ(dialog.Slider(Dialog::kWaveRec).value(), c.rec);
        EXPECT_EQ(dialog.Slider(Dialog::kAsio).value(), c.asio);
        EXPECT_EQ(dialog.Slider(Dialog::kShared).value(), c.shared);
        EXPECT_EQ(dialog.SliderText(Dialog::kWavePlay).text(), c.playText);
        EXPECT_EQ(dialog.SliderText(Dialog::kAsio).text(), c.asioText);
        // DisableSrc shows the inverse of Audio/EnableSRC: "0" in "all set" leaves it checked.
        EXPECT_EQ(dialog.DisableSrc().isChecked(), c.disableSrc);
        EXPECT_EQ(dialog.HighQualitySrc().isChecked(), c.highQuality);
        EXPECT_EQ(dialog.AdaptivePlayout().isChecked(), c.adaptive);
        EXPECT_EQ(dialog.InputBoost().currentText(), c.inputBoost);
        EXPECT_EQ(dialog.OutputBoost().currentText(), c.outputBoost);
    }
}

// Opening alone moves the old key: Audio/MonoMix becomes 1 and Rec/MonoMix reads 0, not -99, so it
// is written back as 0 rather than removed.
TEST_F(AudioSettingsDialogTest, TheOlderMonoMixMovesToSectionAudio) {
    Write({{"Rec/MonoMix", "1"}});
    Dialog dialog(*settings_, true);
    EXPECT_TRUE(dialog.LeftAndRight().isChecked());
    EXPECT_EQ(Int("Audio/MonoMix"), 1);
    EXPECT_EQ(Int("Rec/MonoMix"), 0);
}

TEST_F(AudioSettingsDialogTest, SoundSystemDecidesWhichControlsAreUsable) {
    struct Case {
        bool sharedAvailable;
        // Written as Vista/DisableWAVE; the cases show it only hides the WAVE controls when the
        // shared system is available.
        int disableWave;
        bool wave, shared;
    } cases[] = {
        {true, 0, true, true},
        {true, 1, false, true},
        // WAVE stays where there are no endpoints to hide it behind.
        {false, 1, true, false},
        {false, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sharedAvailable) + " " + std::to_string(c.disableWave));
        Write({{"Vista/DisableWAVE", std::to_string(c.disableWave)}});
        Dialog dialog(*settings_, c.sharedAvailable);
        // Slider, value text and label of both WAVE block times follow the same rule.
        for (Dialog::BlockTime which : {Dialog::kWavePlay, Dialog::kWaveRec}) {
            EXPECT_EQ(dialog.Slider(which).isEnabled(), c.wave);
            EXPECT_EQ(dialog.SliderText(which).isEnabled(), c.wave);
            EXPECT_EQ(dialog.SliderLabel(which).isEnabled(), c.wave);
        }
        EXPECT_EQ(dialog.DisableSrc().isEnabled(), c.wave);
        // The shared block time is usable only when the shared system is available, whatever
        // DisableWAVE says.
        EXPECT_EQ(dialog.Slider(Dialog::kShared).isEnabled(), c.shared);
        EXPECT_EQ(dialog.SliderText(Dialog::kShared).isEnabled(), c.shared);
        EXPECT_EQ(dialog.SliderLabel(Dialog::kShared).isEnabled(), c.shared);
        // Every kind of output plays out adaptively when asked to.
        EXPECT_TRUE(dialog.AdaptivePlayout().isEnabled());
        EXPECT_TRUE(dialog.Slider(Dialog::kAsio).isEnabled());
    }
}

// The text follows the slider as soon as it moves, before OK: WAVE position 5 shows 5 × 10 = 50
// ms, and shared position 7 shows 7 ms.
TEST_F(AudioSettingsDialogTest, MovingASliderShowsItsValueAtOnce) {
    Dialog dialog(*settings_, true);
    dialog.Slider(Dialog::kWaveRec).setValue(5);
    EXPECT_EQ(dialog.SliderText(Dialog::kWaveRec).text(), " 50 ms");
    dialog.Slider(Dialog::kShared).setValue(7);
    EXPECT_EQ(dialog.SliderText(Dialog::kShared).text(), "  7 ms");
}

// The first dialog sits in its own block so it is destroyed before the second one opens.
TEST_F(AudioSettingsDialogTest, OkWritesEveryControlAndCancelNothing) {
    {
        Dialog dialog(*settings_, true);
        dialog.LeftAndRight().setChecked(true);
        dialog.Slider(Dialog::kWavePlay).setValue(3);
        dialog.Slider(Dialog::kWaveRec).setValue(0);
        dialog.Slider(Dialog::kAsio).setValue(6);
        dialog.Slider(Dialog::kShared).setValue(9);
        dialog.DisableSrc().setChecked(true);
        dialog.HighQualitySrc().setChecked(true);
        dialog.AdaptivePlayout().setChecked(true);
        dialog.InputBoost().setCurrentIndex(dialog.InputBoost().findText("6 dB"));
        dialog.OutputBoost().setCurrentIndex(-1);
        dialog.reject();
    }
    // Neither opening with empty settings nor cancelling after changing every control creates the
    // file.
    EXPECT_FALSE(std::filesystem::exists(PathOf("KestrelFree.Ini")));

    Dialog dialog(*settings_, true);
    dialog.LeftAndRight().setChecked(true);
    dialog.Slider(Dialog::kWavePlay).setValue(3);
    dialog.Slider(Dialog::kWaveRec).setValue(0);
    dialog.Slider(Dialog::kAsio).setValue(6);
    dialog.Slider(Dialog::kShared).setValue(9);
    dialog.DisableSrc().setChecked(true);
    dialog.HighQualitySrc().setChecked(true);
    dialog.AdaptivePlayout().setChecked(true);
    dialog.InputBoost().setCurrentIndex(dialog.InputBoost().findText("6 dB"));
    dialog.OutputBoost().setCurrentIndex(-1);  // none selected writes 0
    // Surrounding spaces are trimmed on OK, leaving "studio,backup".
    dialog.JackServers().setText(" studio,backup ");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // WAVE play position 3 is written as 30 ms and position 0 as 0, while ASIO 6 and shared 9 are
    // stored unchanged; DisableSrc checked writes EnableSRC 0.
    const std::map<std::string, int> want = {
        {"Audio/MonoMix", 1},        {"Play/BlockTime", 30},     {"Rec/BlockTime", 0},
        {"ASIO/BlockTime", 6},       {"CoreAudio/BlockTime", 9}, {"Audio/EnableSRC", 0},
        {"Audio/HighQualitySRC", 1}, {"Audio/InputBoost", 6},    {"Audio/OutputBoost", 0},
    };
    for (const auto& [path, value] : want) EXPECT_EQ(Int(path), value) << path;
    // Adaptive playout is stored as a name rather than a number.
    EXPECT_EQ(settings_->GetAudioPlayout(), "adaptive");
    EXPECT_EQ(settings_->GetJackServers(), "studio,backup");

    // Clearing them again writes the other values.
    Dialog again(*settings_, true);
    // Reopening shows the trimmed JACK server list just written.
    EXPECT_EQ(again.JackServers().text(), "studio,backup");
    again.LeftOnly().setChecked(true);
    again.DisableSrc().setChecked(false);
    again.HighQualitySrc().setChecked(false);
    again.AdaptivePlayout().setChecked(false);
    again.accept();
    EXPECT_EQ(Int("Audio/MonoMix"), 0);
    EXPECT_EQ(Int("Audio/EnableSRC"), 1);
    EXPECT_EQ(Int("Audio/HighQualitySRC"), 0);
    EXPECT_EQ(settings_->GetAudioPlayout(), "marks");
    // A slider left untouched keeps the value read at opening, here 30 ms.
    EXPECT_EQ(Int("Play/BlockTime"), 30);
}

}  // namespace
}  // namespace kestrel
