// The device choice and listing on the private test server of pulse_server.sh.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/DeviceCommand.h"
#include "audio/AudioDevices.h"
#include "audio/backends/pulse/PulseComponent.h"
#include "store/Settings.h"
#include "store/TempDir.h"

namespace kestrel {
namespace {

class PulseDeviceList : public test::TempDirTest {};

std::string Listing(const CDeviceCommand& command) {
    std::FILE* f = std::tmpfile();
    command.List(f);
    std::rewind(f);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, f)) text += buffer;
    std::fclose(f);
    return text;
}

// With default settings the null source is starred and the monitor marked;
// choosing the monitor by name stores its index.
TEST_F(PulseDeviceList, MarksTheMonitorAndStarsTheDefaultSource) {
    CPulseComponent pulse;
    ASSERT_TRUE(pulse.Available());
    CSettings settings(PathOf("KestrelFree.Ini"));
    CAudioDevices devices(settings, &pulse, true);
    CDeviceCommand command(devices, &pulse, "PulseAudio");
    std::string text = Listing(command);
    EXPECT_NE(text.find("Shared-mode endpoints (interface 3, PulseAudio), in use\n"
                        "  input  * 0/0   Null Input\n"
                        "  input    1/0   Monitor of Null Output [monitor]\n"
                        "  output * 0/0   Null Output\n"),
              std::string::npos)
        << text;

    DeviceChoice choice;
    choice.input = "monitor";
    std::string error;
    ASSERT_TRUE(command.Apply(choice, error)) << error;
    EXPECT_EQ(settings.GetCoreAudioInput(), 1);
    text = Listing(command);
    EXPECT_NE(text.find("  input  * 1/0   Monitor of Null Output [monitor]\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace kestrel
