/*
 * Tests CDeviceCommand, which finds one device entry from a query, writes a choice to the settings
 * and prints a listing. Entries are tab-separated as kind, index pair and description. FindEntry
 * matches a query against the index pair or the description and optionally narrows by interface
 * kind. Apply resolves every part before writing, so a failing part leaves the settings untouched.
 * The fixture wires a settings file in a temporary directory, a virtual shared-mode component and
 * a fake ASIO catalog into CAudioDevices, and builds the command over those.
 */
#include "app/DeviceCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioDevices.h"
#include "audio/backends/virtual/VirtualComponent.h"
#include "store/Settings.h"
#include "store/TempDir.h"
#include "support/VirtualEndpoints.h"

namespace kestrel {
namespace {

// Two drivers of two inputs and two outputs each.
class TwoDrivers : public CAsioDriverCatalog {
public:
    // Two drivers, "Desk" and "Rack", each report four input and two output channels, named
    // capture_N and playback_N from 1.
    int NumDrivers() override { return 2; }
    std::string DriverName(int d) override { return d == 0 ? "Desk" : "Rack"; }
    int NumInputChannels(int) override { return 4; }
    int NumOutputChannels(int) override { return 2; }
    std::string InputChannelName(int, int c) override { return "capture_" + std::to_string(c + 1); }
    std::string OutputChannelName(int, int c) override { return "playback_" + std::to_string(c + 1); }
};

// A bare number stands for its pair with 0, and kind 0 searches every kind. An exact description
// match beats partial ones, which is why "microphone" picks 3 over "USB Mic". Several matches fail
// with "more than one", and an empty query never matches.
TEST(DeviceCommandFind, NamesOneEntryByIndexOrName) {
    const std::vector<std::string> entries = {
        "ASIO\t1/0\tRack (capture_1)", "ASIO\t1/2\tRack (capture_3)", "ASIO\t0/0\tDesk (capture_1)",
        "CoreAudio\t0/0\tMicrophone ", "CoreAudio\t1/0\tUSB Mic ",    "CoreAudio\t2/0\tMonitor of Desk ",
        "WAVE\t0/0\tOnboard",
    };
    struct Case {
        const char* query;
        int kind;
        int found;              // -1: none
        const char* errorPart;  // in the error when none
    };
    const Case cases[] = {
        {"1/2", 0, 1, ""},
        {"1/2", AIK_SHARED, -1, "names no device among the shared-mode endpoints"},
        {"2", AIK_SHARED, 5, ""},       // "2" stands for "2/0"
        {"0", 0, -1, "more than one"},  // ASIO 0/0, CoreAudio 0/0 and WAVE 0/0
        {"0", AIK_WAVE, 6, ""},
        {"microphone", 0, 3, ""},  // equal to a description: wins over "USB Mic"
        {"MIC", 0, -1, "more than one"},
        {"usb", 0, 4, ""},
        {"desk", 0, -1, "more than one"},  // the ASIO driver and the monitor
        {"desk", AIK_ASIO, 2, ""},
        {"capture_3", 0, 1, ""},
        {"Headset", 0, -1, "names no device"},
        {"", 0, -1, "names no device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " kind " + std::to_string(c.kind));
        std::string error;
        EXPECT_EQ(CDeviceCommand::FindEntry(entries, c.query, c.kind, error), c.found);
        if (c.found < 0) {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        }
    }
}

// Kind words match in any case: wave is 1, ASIO is 2 and Shared is 3. The digits of those kinds
// are accepted, while 0, unknown words and empty text are refused.
TEST(DeviceCommandFind, InterfaceKindWords) {
    const std::pair<const char*, int> cases[] = {{"wave", 1}, {"ASIO", 2}, {"Shared", 3}, {"1", 1},
                                                 {"3", 3},    {"0", -1},   {"pulse", -1}, {"", -1}};
    for (const auto& [text, kind] : cases) {
        int got = -1;
        // got is only checked when parsing succeeds.
        EXPECT_EQ(CDeviceCommand::ParseInterfaceKind(text, got), kind > 0) << text;
        if (kind > 0) {
            EXPECT_EQ(got, kind) << text;
        }
    }
}

class DeviceCommandTest : public test::TempDirTest {
protected:
    // The members are declared so that each object is destroyed before those it references: the
    // command first, then the devices, then the catalog, the component and the settings.
    void SetUp() override {
        TempDirTest::SetUp();
        settings_ = std::make_unique<CSettings>(PathOf("KestrelFree.Ini"));
        shared_ = std::make_unique<CVirtualComponent>(test::TwoOfEachEndpoint());
        devices_ = std::make_unique<CAudioDevices>(*settings_, shared_.get(), true, nullptr, &asio_);
        command_ = std::make_unique<CDeviceCommand>(*devices_, shared_.get(), "virtual device");
    }
    // The listing goes through a temporary file that is rewound and read back. Appending each
    // 512-byte fgets piece rebuilds any line longer than the buffer.
    std::string Listing() {
        std::FILE* f = std::tmpfile();
        command_->List(f);
        std::rewind(f);
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, f)) text += buffer;
        std::fclose(f);
        return text;
    }

    std::unique_ptr<CSettings> settings_;
    std::unique_ptr<CVirtualComponent> shared_;
    TwoDrivers asio_;
    std::unique_ptr<CAudioDevices> devices_;
    std::unique_ptr<CDeviceCommand> command_;
};

// The partial, case-blind query picks ASIO Rack 1/2. Card 1 is stored, and both input and output
// are stored as channel 2. Then "line" finds the shared-mode Line In 1/0, which switches the
// interface, and output "1" means 1/0 among the same kind.
TEST_F(DeviceCommandTest, InputChoiceIsStoredAsTheDeviceDialogStoresIt) {
    std::string error;
    DeviceChoice choice;
    choice.input = "rack (capture_3";
    ASSERT_TRUE(command_->Apply(choice, error)) << error;
    // The ASIO input rule: the driver, and both pairs on the chosen channel.
    EXPECT_EQ(settings_->GetAudioInterface(), AIK_ASIO);
    EXPECT_EQ(settings_->GetAsioCard(), 1);
    EXPECT_EQ(settings_->GetAsioInput(), 2);
    EXPECT_EQ(settings_->GetAsioOutput(), 2);

    // An output of the kind now set; an input of another kind switches it.
    choice = {};
    choice.input = "line";
    choice.output = "1";
    ASSERT_TRUE(command_->Apply(choice, error)) << error;
    EXPECT_EQ(settings_->GetAudioInterface(), AIK_SHARED);
    EXPECT_EQ(settings_->GetCoreAudioInput(), 1);
    EXPECT_EQ(settings_->GetCoreAudioOutput(), 1);
}

// A kind with no device is still written. A set kind also narrows the ambiguous "0" to one entry.
TEST_F(DeviceCommandTest, KindAloneIsWrittenAndRestrictsTheEntries) {
    std::string error;
    DeviceChoice choice;
    choice.kind = AIK_WAVE;
    ASSERT_TRUE(command_->Apply(choice, error)) << error;
    EXPECT_EQ(settings_->GetAudioInterface(), AIK_WAVE);

    // "0" is ASIO 0/0 and CoreAudio 0/0: the kind tells which.
    choice.kind = AIK_SHARED;
    choice.input = "0";
    ASSERT_TRUE(command_->Apply(choice, error)) << error;
    EXPECT_EQ(settings_->GetAudioInterface(), AIK_SHARED);
}

// Each bad choice fails and its error names the option that failed. The interface, the output and
// the input, still 0, all keep their values.
TEST_F(DeviceCommandTest, AChoiceThatNamesNothingWritesNothing) {
    ASSERT_TRUE(settings_->SetAudioInterface(AIK_SHARED));
    ASSERT_TRUE(settings_->SetCoreAudioOutput(1));
    const DeviceChoice bad[] = {
        {0, "Headset", ""},         // Headset is an output
        {0, "0", ""},               // two kinds have 0/0
        {AIK_ASIO, "", "Headset"},  // the ASIO outputs have no Headset
    };
    for (const DeviceChoice& choice : bad) {
        std::string error;
        EXPECT_FALSE(command_->Apply(choice, error));
        EXPECT_NE(error.find(choice.input.empty() ? "--output-device" : "--input-device"), std::string::npos)
            << error;
    }
    EXPECT_EQ(settings_->GetAudioInterface(), AIK_SHARED);
    EXPECT_EQ(settings_->GetCoreAudioOutput(), 1);
    EXPECT_EQ(settings_->GetCoreAudioInput(), 0);
}

// The shared-mode heading carries the name passed to the command and "in use". Stars mark the
// selected input 1/0 and the output 0/0. The ASIO outputs come from the Desk driver only, and none
// is starred while shared mode is in use.
TEST_F(DeviceCommandTest, ListingShowsEveryKindAndStarsTheSelection) {
    ASSERT_TRUE(settings_->SetAudioInterface(AIK_SHARED));
    ASSERT_TRUE(settings_->SetCoreAudioInput(1));
    const std::string text = Listing();
    EXPECT_NE(text.find("WAVE devices (interface 1)\n  no devices\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ASIO drivers (interface 2)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  input    1/2   Rack (capture_3)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Shared-mode endpoints (interface 3, virtual device), in use\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  input    0/0   Microphone\n  input  * 1/0   Line In\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  output * 0/0   Speakers\n  output   1/0   Headset\n"), std::string::npos) << text;
    // ASIO outputs are those of the "Card" driver, none starred while
    // another kind is in use.
    EXPECT_NE(text.find("  output   0/0   Desk (playback_1)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Rack (playback"), std::string::npos) << text;
}

}  // namespace
}  // namespace kestrel
