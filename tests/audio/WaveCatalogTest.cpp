// CWaveCatalog: the WAVE devices and their mixers' recording lines for the device lists.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "FakeWaveSystem.h"
#include "audio/WaveCatalog.h"

namespace kestrel {
namespace {

FakeControls CardWithTwoInputs() {
    FakeControls c;
    MixerElement capture;
    capture.name = "Capture";
    capture.volume = true;
    capture.max = 31;
    c.Add(capture);
    for (const char* name : {"Mic", "Line"}) {
        MixerElement e;
        e.name = name;
        e.captureSwitch = true;
        c.Add(e);
    }
    return c;
}

TEST(WaveCatalogTest, InputLinesComeFromTheDevicesMixer) {
    FakeWaveSystem system;
    system.mixer = CardWithTwoInputs();
    CWaveCatalog catalog(system);
    std::string name;
    ASSERT_TRUE(catalog.UsableInput(0, name));
    EXPECT_EQ(name, "Fake");
    ASSERT_EQ(catalog.NumSourceLines(0), 3);  // the capture and its two sources
    const char* const names[] = {"Capture", "Mic", "Line"};
    std::set<int> ids;
    for (int line = 0; line < 3; ++line) {
        ASSERT_TRUE(catalog.SourceLineName(0, line, name)) << line;
        EXPECT_EQ(name, names[line]);
        ids.insert(catalog.SourceLineId(0, line));
    }
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_FALSE(catalog.SourceLineName(0, 3, name));
    // A device without a mixer has no lines; the first one's are read again.
    EXPECT_EQ(catalog.NumSourceLines(1), 0);
    EXPECT_EQ(catalog.NumSourceLines(0), 3);
}

TEST(WaveCatalogTest, NoMixerControlsNoLines) {
    FakeWaveSystem system;
    CWaveCatalog catalog(system);
    EXPECT_EQ(catalog.NumInputDevices(), 1);
    EXPECT_EQ(catalog.NumSourceLines(0), 0);
    std::string name = "x";
    EXPECT_FALSE(catalog.SourceLineName(0, 0, name));
}

}  // namespace
}  // namespace kestrel
