// The settings dialogs take their texts from the language table: with the
// shipped German file loaded they read German, and texts that are never
// translated stay as they are.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>

#include <memory>

#include "QtTestApp.h"
#include "audio/AudioDevices.h"
#include "store/LanguageTable.h"
#include "store/Phonebook.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"
#include "store/TempDir.h"
#include "ui/AnswerSettingsDialog.h"
#include "ui/AudioSettingsDialog.h"
#include "ui/DeviceDialog.h"
#include "ui/GlobalSettingsDialog.h"
#include "ui/LiveRecordDialog.h"
#include "ui/SkinButton.h"

namespace kestrel {
namespace {

// The settings and registry files live in the temporary folder. The German language file is loaded
// before each test, and ASSERT stops the test if the registry or the language fails to load.
class SettingsDialogsLanguageTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        test::QtApp();
        settings_ = std::make_unique<CSettings>(PathOf("KestrelFree.Ini"));
        registry_ = std::make_unique<CRegistryKey>(PathOf("registry.ini"));
        ASSERT_TRUE(registry_->Open());
        ASSERT_TRUE(LoadLanguage(KESTREL_LANG_DIR "/Deutsch.lng", false, nullptr));
    }
    // The language is unloaded before the folder goes, so later tests in the same process see the
    // built-in texts again.
    void TearDown() override {
        UnloadLanguage();
        TempDirTest::TearDown();
    }
    std::unique_ptr<CSettings> settings_;
    std::unique_ptr<CRegistryKey> registry_;
};

// Each dialog is built only after the language is loaded, and is expected to take its title and
// control texts from it.
TEST_F(SettingsDialogsLanguageTest, GermanTextsReplaceTheBuiltInOnes) {
    CAudioDevices devices(*settings_, nullptr, false);
    // The device dialog gets its device list through a callback. This one ignores its bool and
    // always returns the same list.
    CDeviceDialog device([&devices](bool) -> CAudioDevices& { return devices; }, true);
    EXPECT_EQ(device.windowTitle(), "Audiogeräte wählen");
    EXPECT_EQ(device.Prompt(), "Bitte wählen Sie das Ausgabegerät");
    EXPECT_EQ(device.PropertiesButton().text(), "Eigenschaften");

    CAudioSettingsDialog audio(*settings_, true);
    EXPECT_EQ(audio.windowTitle(), "Audio-Einstellungen");
    EXPECT_EQ(audio.LeftOnly().text(), "Nur linker Eingang (ein Mikrofon/mono)");
    EXPECT_EQ(audio.InputBoost().itemText(0), "Keine");
    EXPECT_EQ(audio.InputBoost().itemText(1), "6 dB");

    CAnswerSettingsDialog answer(*settings_, *registry_);
    EXPECT_EQ(answer.windowTitle(), "Anruf-Einstellungen");
    EXPECT_EQ(answer.Tabs().tabText(0), "Internet-Netzwerk");
    EXPECT_EQ(answer.Tabs().tabText(1), "Verbindung");
    EXPECT_EQ(answer.SameSettingsBox().text(), "Dieselben Einstellungen wie der eingehende Anruf verwenden.");
    EXPECT_EQ(answer.ModeRadio(21).text(), "Joint Stereo");
    EXPECT_EQ(answer.CompressionCombo().itemText(0), "Keine Kompression (PCM)");
    // Never translated.
    EXPECT_EQ(answer.CompressionCombo().itemText(1), "OPUS-M");
    // The port list's first entry keeps its built-in text under German as well.
    EXPECT_EQ(answer.PortCombo().itemText(0), "Auto");

    // An empty phonebook is enough for the global settings dialog to open.
    CPhonebook book;
    CGlobalSettingsDialog global(*settings_, *registry_, book);
    EXPECT_EQ(global.windowTitle(), "Allgemeine Einstellungen");
    EXPECT_EQ(global.AutoDialBox().text(), "Nach dem Start automatisch mit diesem Ziel verbinden:");

    CLiveRecordDialog record(*settings_);
    EXPECT_EQ(record.windowTitle(), "Mitschnitt-Einstellungen");
    EXPECT_EQ(record.SentBox().text(), "Den Ton, den Sie senden.");
    EXPECT_EQ(record.FileTypeCombo().itemText(0), "Rohes MP3 (.MP3)");
}

}  // namespace
}  // namespace kestrel
