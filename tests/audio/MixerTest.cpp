// CMixer over a fake control set: the line table, the controls of each kind, values, the
// recording source by an enumerated source or by capture switches, and the changes reported;
// CInputMixer: the configured line made the recording source, its volume and its changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeMixerControls.h"
#include "FakeWaveSystem.h"
#include "audio/AudioDevices.h"
#include "audio/InputMixer.h"
#include "audio/Mixer.h"

namespace kestrel {
namespace {

MixerElement Volume(const char* name, bool captureSwitch) {
    MixerElement e;
    e.name = name;
    e.volume = true;
    e.min = 0;
    e.max = 31;
    e.captureSwitch = captureSwitch;
    return e;
}

// A card like most: a capture volume, a mic and a line with volumes and
// switches, and an enumerated capture source.
FakeControls TypicalCard() {
    FakeControls c;
    c.Add(Volume("Capture", true));
    c.Add(Volume("Mic", true));
    c.Add(Volume("Line", false));
    MixerElement source;
    source.name = "Input Source";
    source.sourceItems = {"Mic", "Line", "Mic"};
    c.Add(source);
    MixerElement playbackOnly;
    playbackOnly.name = "PCM";
    c.Add(playbackOnly);
    return c;
}

TEST(MixerTest, LinesAndTheirControls) {
    FakeControls controls = TypicalCard();
    CMixer mixer(controls);
    ASSERT_TRUE(mixer.Open(0, true));
    ASSERT_EQ(mixer.GetLineCount(), 3);  // the capture, Mic and Line
    struct Case {
        int index, kind;
        bool has;
        const char* name;
    };
    const Case cases[] = {
        {0, CMixer::kVolume, true, "Capture"}, {0, CMixer::kSelect, true, "Capture"},
        {0, CMixer::kMute, false, ""},         {1, CMixer::kVolume, true, "Mic"},
        {1, CMixer::kMute, true, "Mic"},       {1, CMixer::kSelect, false, ""},
        {2, CMixer::kVolume, true, "Line"},    {2, CMixer::kMute, false, ""},
        {2, CMixer::kPeakMeter, false, ""},    {3, CMixer::kVolume, false, ""},
        {-1, CMixer::kVolume, false, ""},
    };
    for (const Case& c : cases) {
        uint32_t id = 0;
        std::string name;
        EXPECT_EQ(mixer.GetLine(c.index, id, name, c.kind), c.has) << c.index << "/" << c.kind;
        if (c.has) {
            EXPECT_EQ(name, c.name);
        }
    }
    uint32_t mic = 0;
    std::string name;
    ASSERT_TRUE(mixer.GetLine(1, mic, name, CMixer::kVolume));
    long min = -1;
    long max = -1;
    ASSERT_TRUE(mixer.GetControlRange(mic, CMixer::kVolume, min, max));
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 31);
    EXPECT_EQ(mixer.GetControlId(mic, CMixer::kPeakMeter), -1);
    EXPECT_TRUE(mixer.GetLineName(mic, name));
    EXPECT_EQ(name, "Mic");
    EXPECT_FALSE(mixer.GetLineName(12345, name));
}

// The destination with a selection control but no volume is not an input line.
TEST(MixerTest, DestinationWithSelectionButNoVolumeIsNoInputLine) {
    FakeControls controls = TypicalCard();
    controls.elements[0].volume = false;
    controls.elements[0].captureSwitch = false;
    CMixer mixer(controls);
    ASSERT_TRUE(mixer.Open(0, true));
    uint32_t id = 0;
    std::string name;
    EXPECT_FALSE(mixer.GetLine(0, id, name, CMixer::kVolume));
    EXPECT_TRUE(mixer.GetLine(0, id, name, CMixer::kSelect));
}

TEST(MixerTest, ValuesReachTheControls) {
    FakeControls controls = TypicalCard();
    CMixer mixer(controls);
    ASSERT_TRUE(mixer.Open(0, true));
    uint32_t mic = 0;
    std::string name;
    ASSERT_TRUE(mixer.GetLine(1, mic, name, CMixer::kVolume));
    EXPECT_TRUE(mixer.SetValue(mic, CMixer::kVolume, 20));
    EXPECT_EQ(controls.volume[1], 20);
    EXPECT_EQ(mixer.GetValue(mic, CMixer::kVolume), 20);
    EXPECT_FALSE(mixer.SetValue(mic, CMixer::kVolume, 32));  // beyond the range
    EXPECT_EQ(controls.volume[1], 20);
    // Mute is the capture switch turned off.
    EXPECT_TRUE(mixer.SetValue(mic, CMixer::kMute, 1));
    EXPECT_FALSE(controls.switches[1]);
    EXPECT_EQ(mixer.GetValue(mic, CMixer::kMute), 1);
    EXPECT_TRUE(mixer.SetValue(mic, CMixer::kMute, 0));
    EXPECT_TRUE(controls.switches[1]);
    EXPECT_EQ(mixer.GetValue(mic, CMixer::kPeakMeter), -1);
    EXPECT_FALSE(mixer.SetValue(mic, CMixer::kSelect, 0));
}

// An enumerated source: its items are the selection; a name present twice
// selects the first; an unknown name changes nothing.
TEST(MixerTest, EnumeratedSourceSelectsTheFirstItemOfTheName) {
    FakeControls controls = TypicalCard();
    CMixer mixer(controls);
    ASSERT_TRUE(mixer.Open(0, true));
    uint32_t destination = 0;
    std::string name;
    ASSERT_TRUE(mixer.GetLine(0, destination, name, CMixer::kSelect));
    const int control = mixer.GetControlId(destination, CMixer::kSelect);
    EXPECT_EQ(mixer.GetControlItems(destination, CMixer::kSelect), 3);
    std::vector<std::string> items;
    ASSERT_TRUE(mixer.GetListTexts(control, items));
    EXPECT_EQ(items, (std::vector<std::string>{"Mic", "Line", "Mic"}));
    controls.items[3] = 1;
    EXPECT_TRUE(mixer.SelectSource("Mic"));
    EXPECT_EQ(controls.items[3], 0u);
    EXPECT_TRUE(mixer.SelectSource("Line"));
    EXPECT_EQ(controls.items[3], 1u);
    EXPECT_EQ(mixer.GetValue(destination, CMixer::kSelect), 1);
    EXPECT_FALSE(mixer.SelectSource("CD"));
    EXPECT_EQ(controls.items[3], 1u);
}

// Without an enumerated source the capture switches select, like a mixer:
// the named line on, every other off.
TEST(MixerTest, CaptureSwitchesSelectWithoutAnEnumeratedSource) {
    FakeControls controls;
    controls.Add(Volume("Mic", true));
    controls.Add(Volume("Line", true));
    controls.Add(Volume("Aux", false));
    controls.switches = {true, true, false};
    CMixer mixer(controls);
    ASSERT_TRUE(mixer.Open(0, true));
    uint32_t destination = 0;
    std::string name;
    ASSERT_TRUE(mixer.GetLine(0, destination, name, CMixer::kSelect));
    std::vector<std::string> items;
    ASSERT_TRUE(mixer.GetListTexts(mixer.GetControlId(destination, CMixer::kSelect), items));
    EXPECT_EQ(items, (std::vector<std::string>{"Mic", "Line"}));
    EXPECT_TRUE(mixer.SelectSource("Line"));
    EXPECT_EQ(controls.switches, (std::vector<bool>{false, true, false}));
}

TEST(MixerTest, NoMixerLeavesTheTableEmpty) {
    FakeControls controls = TypicalCard();
    CMixer mixer(controls);
    EXPECT_FALSE(mixer.Open(1, true));  // a device without a mixer
    EXPECT_EQ(mixer.GetLineCount(), 0);
    EXPECT_FALSE(mixer.Open(0, false));  // playback mixers are not read
    EXPECT_EQ(mixer.GetLineCount(), 0);
    EXPECT_FALSE(mixer.SelectSource("Mic"));
    ASSERT_TRUE(mixer.Open(0, true));
    mixer.Close();
    EXPECT_EQ(mixer.GetLineCount(), 0);
    EXPECT_EQ(controls.closes, 1);
}

// A change of an element is reported as a change of every control on it; a
// change of any capture switch as one of the selection as well.
TEST(MixerTest, ChangesAreReportedByControl) {
    FakeControls enumerated = TypicalCard();
    FakeControls switched;
    switched.Add(Volume("Mic", true));
    switched.Add(Volume("Line", true));
    struct Case {
        FakeControls* controls;
        int element;
        std::vector<std::pair<int, int>> expected;  // line index, kind
    };
    const Case cases[] = {
        {&enumerated, 0, {{0, CMixer::kVolume}}},                      // the capture volume
        {&enumerated, 1, {{1, CMixer::kVolume}, {1, CMixer::kMute}}},  // Mic's volume and switch
        {&enumerated, 3, {{0, CMixer::kSelect}}},                      // the enumerated source
        {&enumerated, 4, {}},                                          // not a recording element
        {&switched, 1, {{0, CMixer::kSelect}, {2, CMixer::kVolume}, {2, CMixer::kMute}}},
    };
    for (const Case& c : cases) {
        CMixer mixer(*c.controls);
        ASSERT_TRUE(mixer.Open(0, true));
        c.controls->Changed(c.element);
        std::vector<int> expected;
        for (const auto& [index, kind] : c.expected) {
            uint32_t id = 0;
            std::string name;
            ASSERT_TRUE(mixer.LineAt(index, id, name));
            expected.push_back(mixer.GetControlId(id, kind));
        }
        EXPECT_EQ(mixer.TakeChangedControls(), expected) << "element " << c.element;
        EXPECT_TRUE(mixer.TakeChangedControls().empty()) << "reported once";
    }
    CMixer closed(enumerated);
    enumerated.Changed(0);
    EXPECT_TRUE(closed.TakeChangedControls().empty());
    EXPECT_EQ(closed.ChangeDescriptor(), -1);
}

// The identifier of line index of the typical card's mixer.
uint32_t LineId(FakeControls& controls, int index) {
    CMixer mixer(controls);
    uint32_t id = 0;
    std::string name;
    return mixer.Open(0, true) && mixer.LineAt(index, id, name) ? id : 0;
}

// The configured line becomes the recording source with WAVE devices only;
// a line, card or kind that does not fit leaves the source as it was.
TEST(InputMixerTest, SelectsTheConfiguredLineWithWaveDevices) {
    auto system = std::make_unique<FakeWaveSystem>();
    system->mixer = TypicalCard();
    FakeControls& controls = *system->mixer;
    const int mic = static_cast<int>(LineId(controls, 1));
    const int line = static_cast<int>(LineId(controls, 2));
    ASSERT_NE(mic, 0);
    CInputMixer input(std::move(system));
    struct Case {
        int kind, card, line;
        bool selected;
        unsigned item;  // the enumerated source afterwards
    };
    const Case cases[] = {
        {AIK_WAVE, 0, line, true, 1},    {AIK_WAVE, 0, mic, true, 0}, {AIK_ASIO, 0, line, false, 0},
        {AIK_SHARED, 0, line, false, 0}, {AIK_WAVE, 0, 0, false, 0},  // no line configured
        {AIK_WAVE, 0, 0x7fff, false, 0},                              // no such line
        {AIK_WAVE, 1, line, false, 0},                                // a device without a mixer
        {AIK_WAVE, 0, line, true, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(input.Apply(c.kind, c.card, c.line), c.selected)
            << c.kind << "/" << c.card << "/" << c.line;
        EXPECT_EQ(controls.items[3], c.item) << c.kind << "/" << c.card << "/" << c.line;
    }
    // Another kind closes the card's mixer.
    const int closes = controls.closes;
    input.Apply(AIK_ASIO, 0, line);
    EXPECT_EQ(controls.closes, closes + 1);
    EXPECT_EQ(input.Volume(), -1);
}

// The configured line's volume is the input level; its changes, and only
// its, are reported, whoever made them.
TEST(InputMixerTest, TheLinesVolumeAndItsChanges) {
    auto system = std::make_unique<FakeWaveSystem>();
    system->mixer = TypicalCard();
    FakeControls& controls = *system->mixer;
    const int line = static_cast<int>(LineId(controls, 2));
    CInputMixer input(std::move(system));
    ASSERT_TRUE(input.Apply(AIK_WAVE, 0, line));
    long min = -1;
    long max = -1;
    ASSERT_TRUE(input.VolumeRange(min, max));
    EXPECT_EQ(max, 31);
    long value = -1;
    controls.changed.clear();
    EXPECT_TRUE(input.SetVolume(7));
    EXPECT_EQ(controls.volume[2], 7);
    EXPECT_TRUE(input.TakeVolumeChange(value));
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(input.TakeVolumeChange(value));
    // Elsewhere: Mic's volume, then the line's.
    controls.volume[1] = 3;
    controls.Changed(1);
    EXPECT_FALSE(input.TakeVolumeChange(value));
    controls.volume[2] = 12;
    controls.Changed(2);
    EXPECT_TRUE(input.TakeVolumeChange(value));
    EXPECT_EQ(value, 12);
    EXPECT_EQ(input.Volume(), 12);
}

TEST(InputMixerTest, WithoutMixersNothingIsSelected) {
    CInputMixer none(nullptr);
    EXPECT_FALSE(none.Apply(AIK_WAVE, 0, 0x10002));
    EXPECT_EQ(none.Volume(), -1);
    EXPECT_FALSE(none.SetVolume(1));
    EXPECT_EQ(none.ChangeDescriptor(), -1);
    long value = 0;
    EXPECT_FALSE(none.TakeVolumeChange(value));
}

}  // namespace
}  // namespace kestrel
