// Tests of the audio device selection: the lists of each mode, the entry of
// the settings selected, when "Properties" is enabled and what it starts,
// and what OK writes for each kind of entry.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QtTestApp.h"
#include "audio/AudioDevices.h"
#include "audio/backends/virtual/VirtualComponent.h"
#include "store/Settings.h"
#include "store/TempDir.h"
#include "ui/ControlProgram.h"
#include "ui/DeviceDialog.h"
#include "ui/SkinButton.h"

namespace kestrel {
namespace {

// Two drivers: "Desk" with 2 inputs and outputs, "Rack" with 4 of each.
class Drivers : public CAsioDriverCatalog {
public:
    // Channel names are one-based, so channel 0 is "capture_1"; Desk yields one stereo pair, Rack
    // two (channels 0 and 2).
    int NumDrivers() override { return 2; }
    std::string DriverName(int d) override { return d == 0 ? "Desk" : "Rack"; }
    int NumInputChannels(int d) override { return d == 0 ? 2 : 4; }
    int NumOutputChannels(int d) override { return d == 0 ? 2 : 4; }
    std::string InputChannelName(int, int c) override { return "capture_" + std::to_string(c + 1); }
    std::string OutputChannelName(int, int c) override { return "playback_" + std::to_string(c + 1); }
};

// One input with two recording lines (identifiers 300 and 301), one output.
class Wave : public CWaveDeviceCatalog {
public:
    int NumInputDevices() override { return 1; }
    int NumOutputDevices() override { return 1; }
    bool UsableInput(int, std::string& name) override {
        name = "Onboard";
        return true;
    }
    bool UsableOutput(int, std::string& name) override {
        name = "Onboard";
        return true;
    }
    int NumSourceLines(int) override { return 3; }
    bool SourceLineName(int, int line, std::string& name) override {
        name = line == 1 ? "Mic" : "Line";
        return true;
    }
    int SourceLineId(int, int line) override { return 299 + line; }
};

// Members are destroyed in reverse order, so devices_ goes before the catalogs and the virtual
// component it was given.
class DeviceDialogTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        test::QtApp();
        settings_ = std::make_unique<CSettings>(PathOf("KestrelFree.Ini"));
        // Two render and two capture endpoints with silent input, run on simulated pacing.
        VirtualComponentOptions o;
        o.pacing = VirtualPacing::kSimulated;
        o.renderEndpoints = {"Speakers", "Headset"};
        o.captureEndpoints = {{"Microphone", CVirtualSignal::Silence()},
                              {"Line In", CVirtualSignal::Silence()}};
        shared_ = std::make_unique<CVirtualComponent>(o);
        devices_ = std::make_unique<CAudioDevices>(*settings_, shared_.get(), true, &wave_, &asio_);
    }

    // A dialog over the fixture's devices; the control programs found are
    // those of installed (kind -> program name).
    std::unique_ptr<CDeviceDialog> Open(bool output) {
        // Each open builds a dialog over the same devices; the source counts the times it is asked
        // to reread, the finder consults installed_ at each call, so later changes to installed_
        // reach an open dialog, and the starter only records the name and reports success.
        return std::make_unique<CDeviceDialog>(
            [this](bool reread) -> CAudioDevices& {
                if (reread) ++rereads_;
                return *devices_;
            },
            output, nullptr,
            [this](int kind) -> std::optional<ControlProgram> {
                const auto it = installed_.find(kind);
                if (it == installed_.end()) return std::nullopt;
                return ControlProgram{it->second, {}};
            },
            [this](const ControlProgram& program, std::string&) {
                started_.push_back(program.name);
                return true;
            });
    }
    // List() is not const, hence the cast; each top-level row yields its entry string.
    static std::vector<std::string> Entries(const CDeviceDialog& dialog) {
        std::vector<std::string> entries;
        for (int i = 0; i < const_cast<CDeviceDialog&>(dialog).List().topLevelItemCount(); ++i)
            entries.push_back(dialog.EntryAt(i));
        return entries;
    }
    // Returns -1 when no row has that entry, which the callers assert against.
    static int RowOf(const CDeviceDialog& dialog, const std::string& entry) {
        const std::vector<std::string> entries = Entries(dialog);
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i] == entry) return static_cast<int>(i);
        return -1;
    }

    std::unique_ptr<CSettings> settings_;
    std::unique_ptr<CVirtualComponent> shared_;
    Drivers asio_;
    Wave wave_;
    std::unique_ptr<CAudioDevices> devices_;
    // Both ASIO and the shared kind have a control program by default; WAVE never has one.
    std::map<int, std::string> installed_ = {{AIK_ASIO, "qjackctl"}, {AIK_SHARED, "pavucontrol"}};
    std::vector<std::string> started_;
    int rereads_ = 0;
};

// Entries are kind, card/index and name joined by tabs; the current ASIO card 1 is listed before
// card 0, then the shared endpoints, then WAVE lines.
TEST_F(DeviceDialogTest, InputModeListsEveryKindWithTheCurrentEntrySelected) {
    settings_->SetAudioInterface(AIK_ASIO);
    settings_->SetAsioCard(1);
    settings_->SetAsioInput(2);
    auto dialog = Open(false);
    EXPECT_EQ(dialog->Prompt(), "Please select the input device");
    EXPECT_EQ(Entries(*dialog), (std::vector<std::string>{
                                    "ASIO\t1/0\tRack (capture_1)",
                                    "ASIO\t1/2\tRack (capture_3)",
                                    "ASIO\t0/0\tDesk (capture_1)",
                                    "CoreAudio\t0/0\tMicrophone ",
                                    "CoreAudio\t1/0\tLine In ",
                                    "WAVE\t0/1\tOnboard - Mic",
                                    "WAVE\t0/2\tOnboard - Line",
                                }));
    // Row 1 is Rack's pair at input 2, the card and input just stored.
    EXPECT_EQ(dialog->SelectedRow(), 1);
    // The rows show the three fields apart.
    QTreeWidgetItem* row = dialog->List().topLevelItem(1);
    EXPECT_EQ(row->text(0), "ASIO");
    EXPECT_EQ(row->text(1), "1/2");
    EXPECT_EQ(row->text(2), "Rack (capture_3)");
}

// The current ASIO card and output and the shared output are stored once; each case then changes
// only the kind.
TEST_F(DeviceDialogTest, OutputModeListsOnlyTheCurrentKind) {
    struct Case {
        int kind;
        std::vector<std::string> entries;
        int selected;
    } cases[] = {
        {AIK_SHARED, {"CoreAudio\t0/0\tSpeakers ", "CoreAudio\t1/0\tHeadset "}, 1},
        {AIK_ASIO, {"ASIO\t1/0\tRack (playback_1)", "ASIO\t1/2\tRack (playback_3)"}, 1},
        {AIK_WAVE, {"WAVE\t0/0\tOnboard"}, 0},
    };
    settings_->SetAsioCard(1);
    settings_->SetAsioOutput(2);
    settings_->SetCoreAudioOutput(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        settings_->SetAudioInterface(c.kind);
        auto dialog = Open(true);
        EXPECT_EQ(dialog->Prompt(), "Please select the output device");
        EXPECT_EQ(Entries(*dialog), c.entries);
        // Shared output 1 selects Headset, ASIO output 2 selects Rack's second pair, and the
        // single WAVE output is row 0.
        EXPECT_EQ(dialog->SelectedRow(), c.selected);
    }
}

// WAVE never enables Properties; ASIO does whenever its program is installed; the shared kind does
// only in input mode.
TEST_F(DeviceDialogTest, PropertiesEnablingOnOpening) {
    struct Case {
        bool output;
        int kind;
        bool installed;  // a control program of that kind is on the machine
        bool enabled;
    } cases[] = {
        {false, AIK_WAVE, true, false},  {false, AIK_ASIO, true, true},     {false, AIK_SHARED, true, true},
        {false, AIK_ASIO, false, false}, {false, AIK_SHARED, false, false}, {true, AIK_WAVE, true, false},
        {true, AIK_ASIO, true, true},    {true, AIK_SHARED, true, false},   {true, AIK_ASIO, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output ? "output" : "input") + " kind " + std::to_string(c.kind) +
                     (c.installed ? " installed" : " not installed"));
        settings_->SetAudioInterface(c.kind);
        // installed_ is emptied for each case so an uninstalled case finds no program at all.
        installed_.clear();
        if (c.installed) installed_ = {{AIK_ASIO, "qjackctl"}, {AIK_SHARED, "pavucontrol"}};
        auto dialog = Open(c.output);
        EXPECT_EQ(dialog->PropertiesButton().isEnabled(), c.enabled);
    }
}

// Starts on WAVE, so each selection below changes the kind of the selected row.
TEST_F(DeviceDialogTest, SelectingARowEnablesPropertiesForItsKind) {
    settings_->SetAudioInterface(AIK_WAVE);
    auto dialog = Open(false);
    struct Case {
        const char* entry;
        bool enabled;
    } cases[] = {
        {"CoreAudio\t1/0\tLine In ", true},
        {"WAVE\t0/2\tOnboard - Line", false},
        {"ASIO\t0/0\tDesk (capture_1)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const int row = RowOf(*dialog, c.entry);
        ASSERT_GE(row, 0);
        dialog->SelectRow(row);
        EXPECT_EQ(dialog->PropertiesButton().isEnabled(), c.enabled);
    }
    // Without a JACK control program an ASIO row leaves it disabled.
    installed_.erase(AIK_ASIO);
    // Selecting a shared row first turns Properties on, so the following false shows the ASIO row
    // turned it off.
    dialog->SelectRow(RowOf(*dialog, "CoreAudio\t0/0\tMicrophone "));
    dialog->SelectRow(RowOf(*dialog, "ASIO\t1/0\tRack (capture_1)"));
    EXPECT_FALSE(dialog->PropertiesButton().isEnabled());
}

// A shared program starts without rereading the device list.
TEST_F(DeviceDialogTest, PropertiesStartsTheProgramOfTheSelectedKind) {
    settings_->SetAudioInterface(AIK_SHARED);
    auto dialog = Open(false);
    dialog->PropertiesButton().click();
    EXPECT_EQ(started_, (std::vector<std::string>{"pavucontrol"}));
    EXPECT_EQ(rereads_, 0);

    // A JACK control program may change the channels: the list is read again
    // and keeps the selection of the settings.
    dialog->SelectRow(RowOf(*dialog, "ASIO\t1/2\tRack (capture_3)"));
    dialog->PropertiesButton().click();
    EXPECT_EQ(started_, (std::vector<std::string>{"pavucontrol", "qjackctl"}));
    EXPECT_EQ(rereads_, 1);
    EXPECT_EQ(Entries(*dialog).size(), 7u);
    EXPECT_EQ(dialog->EntryAt(dialog->SelectedRow()), "CoreAudio\t0/0\tMicrophone ");
}

// Audio/Interface stores 2 for ASIO, 3 for the shared kind and 1 for WAVE.
TEST_F(DeviceDialogTest, OkWritesTheChosenEntry) {
    struct Case {
        bool output;
        const char* entry;
        std::map<std::string, int> written;  // "Section/Key" -> value
    } cases[] = {
        // An ASIO input pair is the output pair too.
        {false,
         "ASIO\t1/2\tRack (capture_3)",
         {{"Audio/Interface", 2}, {"ASIO/Card", 1}, {"ASIO/Input", 2}, {"ASIO/Output", 2}}},
        {false, "CoreAudio\t1/0\tLine In ", {{"Audio/Interface", 3}, {"CoreAudio/Input", 1}}},
        // The line's identifier, not its number.
        {false, "WAVE\t0/2\tOnboard - Line", {{"Audio/Interface", 1}, {"Rec/Card", 0}, {"Rec/Input", 301}}},
        {true, "CoreAudio\t1/0\tHeadset ", {{"Audio/Interface", 3}, {"CoreAudio/Output", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // Each case starts from an absent file, so only the keys written by this OK can match.
        std::filesystem::remove(PathOf("KestrelFree.Ini"));
        auto dialog = Open(c.output);
        const int row = RowOf(*dialog, c.entry);
        ASSERT_GE(row, 0);
        dialog->SelectRow(row);
        dialog->accept();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        for (const auto& [path, value] : c.written) {
            const std::string section = path.substr(0, path.find('/'));
            const std::string key = path.substr(path.find('/') + 1);
            EXPECT_EQ(settings_->GetInt(section, key, -1), value) << path;
        }
    }
}

// Selecting a row and cancelling never creates the settings file.
TEST_F(DeviceDialogTest, CancelWritesNothing) {
    auto dialog = Open(false);
    dialog->SelectRow(RowOf(*dialog, "ASIO\t0/0\tDesk (capture_1)"));
    dialog->reject();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(std::filesystem::exists(PathOf("KestrelFree.Ini")));
}

// The predicate stands for a search of the path; ASIO finds only qjackctl, the shared kind prefers
// pavucontrol and otherwise passes a page argument to the desktop settings program, and WAVE finds
// nothing even with mixers present.
TEST(ControlProgramTest, FirstInstalledProgramOfTheKind) {
    struct Case {
        int kind;
        std::set<std::string> onPath;
        const char* program;  // "" for none
        std::vector<std::string> args;
    } cases[] = {
        {AIK_ASIO, {"qjackctl", "pavucontrol"}, "qjackctl", {}},
        {AIK_ASIO, {"pavucontrol"}, "", {}},
        {AIK_SHARED, {"gnome-control-center", "pavucontrol"}, "pavucontrol", {}},
        {AIK_SHARED, {"gnome-control-center"}, "gnome-control-center", {"sound"}},
        {AIK_SHARED, {"systemsettings"}, "systemsettings", {"kcm_pulseaudio"}},
        {AIK_SHARED, {}, "", {}},
        {AIK_WAVE, {"qjackctl", "pavucontrol", "alsamixer"}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.program);
        const std::optional<ControlProgram> found =
            FindControlProgram(c.kind, [&](const std::string& name) { return c.onPath.count(name) > 0; });
        // An empty expected program means none should be found.
        ASSERT_EQ(found.has_value(), *c.program != '\0');
        if (found) {
            EXPECT_EQ(found->name, c.program);
            EXPECT_EQ(found->args, c.args);
        }
    }
}

}  // namespace
}  // namespace kestrel
