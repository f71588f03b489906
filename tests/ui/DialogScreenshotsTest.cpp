// Pictures of the settings dialogs for the documentation, taken by
// scripts/screenshots.sh: with KESTREL_SCREENSHOT_DIR set, each dialog is
// shown with sample settings and saved there as dialog-<name>.png.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "QtTestApp.h"
#include "audio/AudioDevices.h"
#include "audio/backends/virtual/VirtualComponent.h"
#include "store/DestinationKind.h"
#include "store/Phonebook.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"
#include "store/TempDir.h"
#include "ui/AnswerSettingsDialog.h"
#include "ui/AudioSettingsDialog.h"
#include "ui/DeviceDialog.h"
#include "ui/GlobalSettingsDialog.h"
#include "ui/LiveRecordDialog.h"

namespace kestrel {
namespace {

// A JACK server with one stereo pair each way.
class OneServer : public CAsioDriverCatalog {
public:
    // One driver with two channels each way, named as JACK ports, e.g. channel 0 is
    // "system:capture_1".
    int NumDrivers() override { return 1; }
    std::string DriverName(int) override { return "JACK default server"; }
    int NumInputChannels(int) override { return 2; }
    int NumOutputChannels(int) override { return 2; }
    std::string InputChannelName(int, int c) override { return "system:capture_" + std::to_string(c + 1); }
    std::string OutputChannelName(int, int c) override { return "system:playback_" + std::to_string(c + 1); }
};

// Runs only when pictures are asked for, so a normal test run skips it.
class DialogScreenshots : public test::TempDirTest {
protected:
    void SetUp() override {
        // The check comes before the base SetUp, so a skipped run creates no temporary folder.
        const char* folder = std::getenv("KESTREL_SCREENSHOT_DIR");
        if (!folder || !*folder) GTEST_SKIP() << "KESTREL_SCREENSHOT_DIR names no folder";
        folder_ = QString::fromUtf8(folder);
        TempDirTest::SetUp();
        test::QtApp();
        settings_ = std::make_unique<CSettings>(PathOf("KestrelFree.Ini"));
        registry_ = std::make_unique<CRegistryKey>(PathOf("registry.ini"));
        // The answer and global settings dialogs read from this registry file, so it must open.
        ASSERT_TRUE(registry_->Open());
    }
    // The dialog is shown and sized, then events are processed ten times so layout and painting
    // settle before grab renders it into a PNG; reject closes it without writing settings.
    void Save(QDialog& dialog, const char* name) {
        dialog.show();
        dialog.adjustSize();
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        const QString path = folder_ + "/dialog-" + name + ".png";
        EXPECT_TRUE(dialog.grab().save(path)) << path.toStdString();
        dialog.reject();
    }
    QString folder_;
    std::unique_ptr<CSettings> settings_;
    std::unique_ptr<CRegistryKey> registry_;
};

// No WAVE catalog is given, so the device lists hold only the shared endpoints and the JACK pair.
TEST_F(DialogScreenshots, SettingsDialogs) {
    VirtualComponentOptions o;
    o.renderEndpoints = {"Built-in Audio Analog Stereo", "USB Headset"};
    o.captureEndpoints = {{"Built-in Audio Analog Stereo", CVirtualSignal::Silence()},
                          {"USB Headset Microphone", CVirtualSignal::Silence()},
                          {"Monitor of Built-in Audio Analog Stereo", CVirtualSignal::Silence()}};
    CVirtualComponent shared(o);
    OneServer jack;
    CAudioDevices devices(*settings_, &shared, true, nullptr, &jack);
    auto source = [&devices](bool) -> CAudioDevices& { return devices; };
    // Input 1 makes the USB headset microphone the selected row of the input picture.
    settings_->SetCoreAudioInput(1);
    CDeviceDialog input(source, false);
    Save(input, "input-device");
    CDeviceDialog output(source, true);
    Save(output, "output-device");

    CAudioSettingsDialog audio(*settings_, true);
    Save(audio, "audio-settings");

    // Sample answer settings for the internet kind, with a port number stored in the registry.
    settings_->SetAnswerSameSettings(DK_INTERNET, 0);
    registry_->SetINetPortNumber(5007);
    CAnswerSettingsDialog answer(*settings_, *registry_);
    Save(answer, "answer-settings");

    // The book gets one entry, and the index returned by Add becomes the auto-dial entry so the
    // global dialog shows it.
    CPhonebook book;
    book.SetFile(PathOf("book.Pb"));
    PhonebookEntry e = PhonebookEntry::Blank();
    PhonebookEntry::SetText(e.Name, "Studio B");
    e.Kind = DK_INTERNET;
    registry_->SetMainAutoDialEntry(static_cast<int>(book.Add(e)));
    settings_->SetMainIDString("Morning show, studio A");
    settings_->SetMainAutoDial(1);
    CGlobalSettingsDialog global(*settings_, *registry_, book);
    Save(global, "global-settings");

    // Sample recording settings so the live record dialog opens on non-default values.
    settings_->SetRecordingSources(3);
    settings_->SetRecordingCodingType(64);
    CLiveRecordDialog record(*settings_);
    Save(record, "live-record-settings");
}

}  // namespace
}  // namespace kestrel
