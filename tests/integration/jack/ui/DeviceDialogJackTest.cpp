// The audio device selection on the private JACK servers of jack_server.sh:
// the servers' capture and playback pairs are listed, and a chosen pair is
// stored and named as the input and output in use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/AudioDeviceSet.h"
#include "store/Settings.h"
#include "store/TempDir.h"
#include "support/FontconfigLeaks.h"
#include "ui/DeviceDialog.h"
#include "ui/QtTestApp.h"

namespace kestrel {
namespace {

class DeviceDialogJackTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        test::QtApp();
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        ASSERT_NE(server, nullptr) << "the jack fixture names the servers";
        settings_ = std::make_unique<CSettings>(PathOf("KestrelFree.Ini"));
        // The default server and the second one, by name.
        settings_->SetJackServers(std::string(server) + "_44k");
        settings_->SetJackClientName("kestrel_dialog_test");
    }
    CDeviceDialog::DeviceSource Source() {
        return [this](bool reread) -> CAudioDevices& {
            if (!set_ || reread) set_ = std::make_unique<CAudioDeviceSet>(*settings_, nullptr);
            return set_->Devices();
        };
    }
    static std::vector<std::string> Entries(CDeviceDialog& dialog) {
        std::vector<std::string> entries;
        for (int i = 0; i < dialog.List().topLevelItemCount(); ++i) entries.push_back(dialog.EntryAt(i));
        return entries;
    }
    static bool StartsWith(const std::string& text, const std::string& prefix) {
        return text.compare(0, prefix.size(), prefix) == 0;
    }

    std::unique_ptr<CSettings> settings_;
    std::unique_ptr<CAudioDeviceSet> set_;
};

TEST_F(DeviceDialogJackTest, ChoosesAServersCapturePairAndItsPlaybackPair) {
    CDeviceDialog input(Source(), false);
    // The ASIO rows come first, the last server first; each server of the
    // dummy back end has one stereo pair each way.
    const std::vector<std::string> entries = Entries(input);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_TRUE(StartsWith(entries[0], "ASIO\t1/0\t")) << entries[0];
    EXPECT_TRUE(StartsWith(entries[1], "ASIO\t0/0\tJACK default server (")) << entries[1];
    EXPECT_NE(entries[0].find("capture_1)"), std::string::npos) << entries[0];
    // Nothing of ASIO is chosen yet.
    EXPECT_NE(input.SelectedRow(), 0);

    input.SelectRow(0);
    input.accept();
    EXPECT_EQ(settings_->GetAudioInterface(), 2);
    EXPECT_EQ(settings_->GetAsioCard(), 1);
    EXPECT_EQ(settings_->GetAsioInput(), 0);
    EXPECT_EQ(settings_->GetAsioOutput(), 0);

    // The output list now holds that server's playback pair, selected.
    CDeviceDialog output(Source(), true);
    const std::vector<std::string> outputs = Entries(output);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_TRUE(StartsWith(outputs[0], "ASIO\t1/0\t")) << outputs[0];
    EXPECT_NE(outputs[0].find("playback_1)"), std::string::npos) << outputs[0];
    EXPECT_EQ(output.SelectedRow(), 0);

    // The page's names are those entries' descriptions.
    CAudioDeviceSet set(*settings_, nullptr);
    EXPECT_EQ(set.Devices().InputName(), std::string(SplitDeviceEntry(entries[0]).description));
    EXPECT_EQ(set.Devices().OutputName(), std::string(SplitDeviceEntry(outputs[0]).description));
}

}  // namespace
}  // namespace kestrel
