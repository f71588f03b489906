/*
 * Tests CAudioDevices, which builds lists of device entries from settings, a virtual sound-server
 * component and fake WAVE and ASIO catalogs, and writes settings back when an entry is applied. An
 * entry is tab-separated text: a kind word, a "device/sub-index" pair and a description. The
 * interface kind comes from Audio/Interface, then from Audio/UseASIO, and the shared kind gives
 * way to WAVE when no server exists. The fixture offers two ASIO drivers, four WAVE inputs with
 * different line layouts, three WAVE outputs and two endpoints each way. Each table case removes
 * the settings file first so the cases do not mix.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "audio/AudioDevices.h"
#include "audio/backends/virtual/VirtualComponent.h"
#include "store/Settings.h"
#include "store/TempDir.h"
#include "support/VirtualEndpoints.h"

namespace kestrel {
namespace {

// A device with usable false is left out of every list; lineIds runs parallel to lines and gives
// the identifier stored in Rec/Input.
struct FakeWaveDevice {
    std::string name;
    bool usable = true;
    std::vector<std::string> lines;  // "" = name cannot be read
    std::vector<int> lineIds;
};

class FakeWave : public CWaveDeviceCatalog {
public:
    std::vector<FakeWaveDevice> inputs;
    std::vector<FakeWaveDevice> outputs;

    int NumInputDevices() override { return static_cast<int>(inputs.size()); }
    int NumOutputDevices() override { return static_cast<int>(outputs.size()); }
    // at() throws for an index that is not listed, so a request for a device outside the fake
    // fails the test instead of reading past the vector.
    bool UsableInput(int d, std::string& name) override { return Usable(inputs, d, name); }
    bool UsableOutput(int d, std::string& name) override { return Usable(outputs, d, name); }
    int NumSourceLines(int d) override {
        return static_cast<int>(inputs.at(static_cast<size_t>(d)).lines.size());
    }
    bool SourceLineName(int d, int line, std::string& name) override {
        name = inputs.at(static_cast<size_t>(d)).lines.at(static_cast<size_t>(line));
        // An empty name is how the fake marks an unreadable line, and reading it returns false.
        return !name.empty();
    }
    int SourceLineId(int d, int line) override {
        return inputs.at(static_cast<size_t>(d)).lineIds.at(static_cast<size_t>(line));
    }

private:
    static bool Usable(const std::vector<FakeWaveDevice>& list, int d, std::string& name) {
        const auto& dev = list.at(static_cast<size_t>(d));
        name = dev.name;
        return dev.usable;
    }
};

struct FakeAsioDriver {
    std::string name;
    int inputs;
    int outputs;
};

class FakeAsio : public CAsioDriverCatalog {
public:
    std::vector<FakeAsioDriver> drivers;

    int NumDrivers() override { return static_cast<int>(drivers.size()); }
    std::string DriverName(int d) override { return drivers.at(static_cast<size_t>(d)).name; }
    int NumInputChannels(int d) override { return drivers.at(static_cast<size_t>(d)).inputs; }
    int NumOutputChannels(int d) override { return drivers.at(static_cast<size_t>(d)).outputs; }
    // Channel names are numbered from 1, so channel c shows as "In c+1": "Rack (In 5)" is channel
    // 4.
    std::string InputChannelName(int, int c) override { return "In " + std::to_string(c + 1); }
    std::string OutputChannelName(int, int c) override { return "Out " + std::to_string(c + 1); }
};

class AudioDevicesTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The settings file lives in this test's temp folder, and cases delete it to start from
        // defaults.
        settings_ = std::make_unique<CSettings>(PathOf("KestrelFree.Ini"));
        // The endpoints are Microphone and Line In for capture and Speakers and Headset for
        // playback, as the expected entries show.
        shared_ = std::make_unique<CVirtualComponent>(test::TwoOfEachEndpoint());
        // Desk has 2 input and 2 output channels; Rack has 5 inputs and 4 outputs.
        asio_.drivers = {{"Desk", 2, 2}, {"Rack", 5, 4}};
        wave_.inputs = {
            {"Onboard", true, {"Master"}, {100}},                                // one line: plain entry
            {"USB", true, {"Master", "Mic", "", "Line"}, {200, 201, 202, 203}},  // line 2 unreadable
            {"Broken", false, {}, {}},                                           // left out
            {"Bare", true, {}, {}},                                              // no mixer: plain entry
        };
        wave_.outputs = {{"Onboard", true, {}, {}}, {"Broken", false, {}, {}}, {"USB", true, {}, {}}};
    }
    // sharedAvailable says whether a sound server is present; the catalogs are fixture members
    // that outlive each object made here.
    CAudioDevices Devices(bool sharedAvailable = true) {
        return CAudioDevices(*settings_, shared_.get(), sharedAvailable, &wave_, &asio_);
    }
    // Asserting the write keeps a failed write from passing as a test of defaults.
    void Set(const char* section, const char* key, int value) {
        ASSERT_TRUE(settings_->SetInt(section, key, value));
    }

    std::unique_ptr<CSettings> settings_;
    std::unique_ptr<CVirtualComponent> shared_;
    FakeWave wave_;
    FakeAsio asio_;
};

TEST_F(AudioDevicesTest, InterfaceKindFollowsInterfaceThenUseAsio) {
    struct KindCase {
        const char* name;
        int interfaceSetting;  // -1: absent
        int useAsio;           // -1: absent
        bool sharedAvailable;
        int kind;
        int usable;
    };
    // Kinds are 1 for WAVE, 2 for ASIO and 3 for shared, and usable is the kind left once a
    // missing server is taken into account. Interface 0 counts as unset, so UseASIO 0 leaves the
    // default 3, and a set Interface outranks UseASIO. Without a server, shared is still read as 3
    // but is usable only as 1, while ASIO stays 2.
    const KindCase cases[] = {
        {"both absent", -1, -1, true, 3, 3},
        {"UseASIO set", -1, 1, true, 2, 2},
        {"Interface 0, UseASIO 0", 0, 0, true, 3, 3},
        {"Interface wins", 1, 1, true, 1, 1},
        {"shared without a server falls back to WAVE", 3, -1, false, 3, 1},
        {"ASIO without a server stays", 2, -1, false, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file makes every setting absent again for this case.
        std::filesystem::remove(PathOf("KestrelFree.Ini"));
        if (c.interfaceSetting >= 0) Set("Audio", "Interface", c.interfaceSetting);
        if (c.useAsio >= 0) Set("Audio", "UseASIO", c.useAsio);
        CAudioDevices d = Devices(c.sharedAvailable);
        EXPECT_EQ(d.ReadInterfaceKind(), c.kind);
        EXPECT_EQ(d.UsableInterfaceKind(), c.usable);
    }
}

TEST_F(AudioDevicesTest, InputListHasAsioPairsThenEndpointsThenWaveInputs) {
    Set("Audio", "Interface", 1);
    AudioDeviceList list = Devices().FillInputList();
    const std::vector<std::string> expected = {
        "ASIO\t1/0\tRack (In 1)",  // drivers from the last index down
        "ASIO\t1/2\tRack (In 3)",
        "ASIO\t1/4\tRack (In 5)",  // 5 channels: pairs at 0, 2 and 4
        "ASIO\t0/0\tDesk (In 1)", "CoreAudio\t0/0\tMicrophone ", "CoreAudio\t1/0\tLine In ",
        "WAVE\t0/0\tOnboard",  // a mixer with one line gives the plain entry
        "WAVE\t1/1\tUSB - Mic",   "WAVE\t1/3\tUSB - Line",       "WAVE\t3/0\tBare",
    };
    EXPECT_EQ(list.entries, expected);
}

TEST_F(AudioDevicesTest, InputListSelectsTheEntryOfTheCurrentKind) {
    struct SelectCase {
        const char* name;
        std::map<std::pair<std::string, std::string>, int> settings;
        int selected;
    };
    // selected is an index into the FillInputList entries. ASIO card 1 input 2 is entry 1, the
    // first endpoint is entry 4, WAVE line identifier 203 matches entry 8 ("1/3") and WAVE card 3
    // is entry 9. A setting that names no listed entry gives -1, and an endpoint setting is
    // ignored while the kind is ASIO.
    const SelectCase cases[] = {
        {"ASIO pair", {{{"Audio", "Interface"}, 2}, {{"ASIO", "Card"}, 1}, {{"ASIO", "Input"}, 2}}, 1},
        {"ASIO pair that does not exist", {{{"Audio", "Interface"}, 2}, {{"ASIO", "Input"}, 2}}, -1},
        {"endpoint", {{{"Audio", "Interface"}, 3}, {{"CoreAudio", "Input"}, 1}}, 5},
        {"endpoint by default", {}, 4},
        {"WAVE line by identifier",
         {{{"Audio", "Interface"}, 1}, {{"Rec", "Card"}, 1}, {{"Rec", "Input"}, 203}},
         8},
        {"WAVE plain", {{{"Audio", "Interface"}, 1}, {{"Rec", "Card"}, 3}}, 9},
        {"WAVE line not listed",
         {{{"Audio", "Interface"}, 1}, {{"Rec", "Card"}, 1}, {{"Rec", "Input"}, 202}},
         -1},
        {"an endpoint is not selected for another kind",
         {{{"Audio", "Interface"}, 2}, {{"ASIO", "Card"}, 5}, {{"CoreAudio", "Input"}, 0}},
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(PathOf("KestrelFree.Ini"));
        for (const auto& [key, value] : c.settings) Set(key.first.c_str(), key.second.c_str(), value);
        EXPECT_EQ(Devices().FillInputList().selected, c.selected);
    }
}

TEST_F(AudioDevicesTest, WaveDevicesHideOnlyWhereSharedModeExists) {
    // DisableWAVE drops the WAVE inputs only where a server exists. With one, the 4 ASIO entries
    // and 2 endpoints remain; without one, the endpoints are gone and the WAVE inputs come back
    // after the 4 ASIO entries.
    Set("Vista", "DisableWAVE", 1);
    AudioDeviceList withServer = Devices(true).FillInputList();
    EXPECT_EQ(withServer.entries.size(), 6u);  // ASIO and endpoints only
    EXPECT_EQ(withServer.entries.back(), "CoreAudio\t1/0\tLine In ");

    AudioDeviceList without = Devices(false).FillInputList();
    ASSERT_EQ(without.entries.size(), 8u);  // no endpoints, WAVE back
    EXPECT_EQ(without.entries[4], "WAVE\t0/0\tOnboard");
}

TEST_F(AudioDevicesTest, OutputListHasOnlyTheCurrentKind) {
    struct OutputCase {
        const char* name;
        int kind;
        std::vector<std::pair<std::string, int>> extra;  // "Section/Key", value
        std::vector<std::string> entries;
        int selected;
    };
    // Only entries of the current kind appear. Rack has 4 outputs, so its pairs start at 0 and 2,
    // and ASIO/Output 2 selects the second. A driver index past the list gives no entries and -1.
    // WAVE output 1 is unusable, so Play/Card 2 is entry 1.
    const OutputCase cases[] = {
        {"ASIO pairs of the chosen driver",
         2,
         {{"ASIO/Card", 1}, {"ASIO/Output", 2}},
         {"ASIO\t1/0\tRack (Out 1)", "ASIO\t1/2\tRack (Out 3)"},
         1},
        {"ASIO driver that does not exist", 2, {{"ASIO/Card", 7}}, {}, -1},
        {"endpoints",
         3,
         {{"CoreAudio/Output", 1}},
         {"CoreAudio\t0/0\tSpeakers ", "CoreAudio\t1/0\tHeadset "},
         1},
        {"WAVE outputs", 1, {{"Play/Card", 2}}, {"WAVE\t0/0\tOnboard", "WAVE\t2/0\tUSB"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(PathOf("KestrelFree.Ini"));
        Set("Audio", "Interface", c.kind);
        for (const auto& [path, value] : c.extra) {
            size_t slash = path.find('/');
            // Each "Section/Key" text is split at its slash.
            Set(path.substr(0, slash).c_str(), path.substr(slash + 1).c_str(), value);
        }
        AudioDeviceList list = Devices().FillOutputList();
        EXPECT_EQ(list.entries, c.entries);
        EXPECT_EQ(list.selected, c.selected);
    }
}

TEST_F(AudioDevicesTest, NoSoundServerMeansNoEndpointEntries) {
    VirtualComponentOptions o;
    o.available = false;
    CVirtualComponent none(o);
    // Null WAVE and ASIO catalogs are accepted. With no server the lists are empty and the usable
    // kind falls back to 1.
    CAudioDevices d(*settings_, &none, none.Available(), nullptr, nullptr);
    EXPECT_TRUE(d.FillInputList().entries.empty());
    EXPECT_TRUE(d.FillOutputList().entries.empty());
    EXPECT_EQ(d.UsableInterfaceKind(), 1);
}

TEST_F(AudioDevicesTest, ApplyingAnEntryWritesItsSettings) {
    struct ApplyCase {
        const char* name;
        bool input;
        const char* entry;
        bool written;
        std::vector<std::pair<std::string, int>> expect;  // "Section/Key", value (-99: absent)
    };
    // -99 is the fallback passed to GetInt, so it marks a key left unwritten. An ASIO input entry
    // writes the output pair too, while an output entry leaves ASIO/Card alone. A WAVE line writes
    // its identifier 203, not its index 3, and a plain WAVE entry writes no Rec/Input. Entries
    // without both numbers, or with an unknown kind, return false and write nothing.
    const ApplyCase cases[] = {
        {"ASIO input pair sets the output pair too",
         true,
         "ASIO\t1/4\tRack (In 5)",
         true,
         {{"Audio/Interface", 2}, {"ASIO/Card", 1}, {"ASIO/Input", 4}, {"ASIO/Output", 4}}},
        {"ASIO output pair",
         false,
         "ASIO\t1/2\tRack (Out 3)",
         true,
         {{"Audio/Interface", 2}, {"ASIO/Output", 2}, {"ASIO/Card", -99}}},
        {"endpoint input",
         true,
         "CoreAudio\t1/0\tLine In ",
         true,
         {{"Audio/Interface", 3}, {"CoreAudio/Input", 1}, {"CoreAudio/Output", -99}}},
        {"endpoint output",
         false,
         "CoreAudio\t1/0\tHeadset ",
         true,
         {{"Audio/Interface", 3}, {"CoreAudio/Output", 1}}},
        {"WAVE input line writes its identifier",
         true,
         "WAVE\t1/3\tUSB - Line",
         true,
         {{"Audio/Interface", 1}, {"Rec/Card", 1}, {"Rec/Input", 203}}},
        {"WAVE input without that line",
         true,
         "WAVE\t3/0\tBare",
         true,
         {{"Audio/Interface", 1}, {"Rec/Card", 3}, {"Rec/Input", -99}}},
        {"WAVE output", false, "WAVE\t2/0\tUSB", true, {{"Audio/Interface", 1}, {"Play/Card", 2}}},
        {"no index part", true, "CoreAudio\t", false, {{"Audio/Interface", -99}}},
        {"no tab", true, "CoreAudio", false, {{"Audio/Interface", -99}}},
        {"numbers unreadable", false, "CoreAudio\tx/y\tSpeakers", false, {{"Audio/Interface", -99}}},
        {"one number only", false, "WAVE\t2\tUSB", false, {{"Play/Card", -99}}},
        {"unknown kind", true, "MIDI\t1/0\tKeys", false, {{"Audio/Interface", -99}}},
        {"empty", true, "", false, {{"Audio/Interface", -99}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(PathOf("KestrelFree.Ini"));
        CAudioDevices d = Devices();
        EXPECT_EQ(c.input ? d.ApplyInputEntry(c.entry) : d.ApplyOutputEntry(c.entry), c.written);
        for (const auto& [path, value] : c.expect) {
            size_t slash = path.find('/');
            EXPECT_EQ(settings_->GetInt(path.substr(0, slash), path.substr(slash + 1), -99), value) << path;
        }
    }
}

TEST(DeviceErrorText, WaveCodesHaveTheirTextsBehindTheDirectionPrefix) {
    struct ErrorCase {
        int code;
        bool output;
        const char* text;
    };
    // Code 0 gives an empty text with no prefix. Codes without a text of their own, such as 11 or
    // -1, give "Unknown error." behind the prefix.
    const ErrorCase cases[] = {
        {0, true, ""},
        {2, false, "Input device error: The device selected does not exist, or there is no device selected."},
        {4, true,
         "Output device error: Can't support full-duplex audio, or is already in use by another "
         "application."},
        {6, false, "Input device error: The driver for the device is not properly installed."},
        {7, true, "Output device error: Not enough memory."},
        {32, false, "Input device error: The audio format is not supported."},
        {11, true, "Output device error: Unknown error."},
        {-1, false, "Input device error: Unknown error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(WaveDeviceErrorText(c.code, c.output), c.text);
    }
    // Shared-mode errors put the server's own text behind the same direction prefix.
    EXPECT_EQ(SharedDeviceErrorText("no sound server running", false),
              "Input device error: no sound server running");
    EXPECT_EQ(SharedDeviceErrorText("render endpoint 3 does not exist (there are 1)", true),
              "Output device error: render endpoint 3 does not exist (there are 1)");
}

// The description sent with the version report names what the settings
// choose, by kind.
TEST_F(AudioDevicesTest, DeviceDescriptionNamesTheChosenInput) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int>> ini;  // "Section/Key", value
        const char* text;
    };
    // The description names the kind and then the chosen device: the first endpoint by default,
    // the ASIO driver and channel ("Rack - In 3" for card 1, pair 2), and the WAVE device with its
    // line when the identifier is found, or the device alone when it is not. A missing or unusable
    // choice leaves only the prefix, and endpoint names lose their trailing space.
    const Case cases[] = {
        {"default: the first capture endpoint", {}, "Core: Microphone"},
        {"endpoint 1", {{"CoreAudio/Input", 1}}, "Core: Line In"},
        {"a missing endpoint", {{"CoreAudio/Input", 7}}, "Core: "},
        {"ASIO driver 1, pair 2",
         {{"Audio/Interface", 2}, {"ASIO/Card", 1}, {"ASIO/Input", 2}},
         "ASIO: Rack - In 3"},
        {"a missing driver", {{"Audio/Interface", 2}, {"ASIO/Card", 5}}, "ASIO: "},
        {"WAVE with its line",
         {{"Audio/Interface", 1}, {"Rec/Card", 1}, {"Rec/Input", 203}},
         "WAVE: USB - Line"},
        {"WAVE, line not found", {{"Audio/Interface", 1}, {"Rec/Card", 1}, {"Rec/Input", 999}}, "WAVE: USB"},
        {"WAVE, unusable device", {{"Audio/Interface", 1}, {"Rec/Card", 2}}, "WAVE: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(PathOf("KestrelFree.Ini"));
        for (const auto& [path, value] : c.ini) {
            const std::string p = path;
            Set(p.substr(0, p.find('/')).c_str(), p.substr(p.find('/') + 1).c_str(), value);
        }
        EXPECT_EQ(Devices().DeviceDescription(), c.text);
    }
    // Without a sound server the endpoint has no name.
    std::filesystem::remove(PathOf("KestrelFree.Ini"));
    // The description follows the kind read from settings, not the usable one, so without a server
    // it still says Core but names no endpoint.
    EXPECT_EQ(Devices(false).DeviceDescription(), "Core: ");
}

TEST_F(AudioDevicesTest, DeviceNamesAreTheChosenEntriesOfTheKindInUse) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int>> ini;  // "Section/Key", value
        bool sharedAvailable;
        const char* input;
        const char* output;
    };
    // Names come from the kind in use. An odd ASIO input channel such as 3 matches no pair and
    // gives "", while the default output pair 0 gives "Rack (Out 1)". With no server the kind in
    // use is WAVE, so Rec/Card 3 gives "Bare" and the default play card 0 gives "Onboard".
    const Case cases[] = {
        {"default: the first endpoints", {}, true, "Microphone", "Speakers"},
        {"endpoints 1", {{"CoreAudio/Input", 1}, {"CoreAudio/Output", 1}}, true, "Line In", "Headset"},
        {"a missing endpoint", {{"CoreAudio/Input", 7}}, true, "", "Speakers"},
        {"ASIO pairs",
         {{"Audio/Interface", 2}, {"ASIO/Card", 1}, {"ASIO/Input", 4}, {"ASIO/Output", 2}},
         true,
         "Rack (In 5)",
         "Rack (Out 3)"},
        {"an odd ASIO channel",
         {{"Audio/Interface", 2}, {"ASIO/Card", 1}, {"ASIO/Input", 3}},
         true,
         "",
         "Rack (Out 1)"},
        {"WAVE with its line",
         {{"Audio/Interface", 1}, {"Rec/Card", 1}, {"Rec/Input", 203}, {"Play/Card", 2}},
         true,
         "USB - Line",
         "USB"},
        {"WAVE, unusable devices", {{"Audio/Interface", 1}, {"Rec/Card", 2}, {"Play/Card", 1}}, true, "", ""},
        // Without a sound server the WAVE devices stand in for the endpoints.
        {"no sound server", {{"Rec/Card", 3}}, false, "Bare", "Onboard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(PathOf("KestrelFree.Ini"));
        for (const auto& [path, value] : c.ini) {
            const std::string p = path;
            Set(p.substr(0, p.find('/')).c_str(), p.substr(p.find('/') + 1).c_str(), value);
        }
        const CAudioDevices devices = Devices(c.sharedAvailable);
        EXPECT_EQ(devices.InputName(), c.input);
        EXPECT_EQ(devices.OutputName(), c.output);
    }
}

TEST(DeviceEntryText, SplitsIntoKindIndexAndDescription) {
    struct Case {
        const char* entry;
        const char* word;
        const char* index;
        const char* description;
        int kind;
    };
    // The description loses its trailing space, missing parts come back empty, and a word other
    // than the three kinds gives kind 0.
    const Case cases[] = {
        {"CoreAudio\t2/0\tMonitor of Desk ", "CoreAudio", "2/0", "Monitor of Desk", AIK_SHARED},
        {"ASIO\t1/4\tRack (In 5)", "ASIO", "1/4", "Rack (In 5)", AIK_ASIO},
        {"WAVE\t0/1\tUSB - Mic", "WAVE", "0/1", "USB - Mic", AIK_WAVE},
        {"WAVE\t0/1", "WAVE", "0/1", "", AIK_WAVE},
        {"Other", "Other", "", "", 0},
        {"", "", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const AudioDeviceEntryParts parts = SplitDeviceEntry(c.entry);
        EXPECT_EQ(parts.word, c.word);
        EXPECT_EQ(parts.index, c.index);
        EXPECT_EQ(parts.description, c.description);
        EXPECT_EQ(DeviceEntryKind(c.entry), c.kind);
    }
}

}  // namespace
}  // namespace kestrel
