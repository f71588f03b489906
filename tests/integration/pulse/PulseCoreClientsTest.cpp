// The playout and capture clients on the private test server of
// pulse_server.sh (PULSE_SERVER): a tone through the null sink and back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/CoreCapture.h"
#include "audio/CorePlay.h"
#include "audio/backends/pulse/PulseComponent.h"
#include "codec/CodingParams.h"
#include "platform/Clock.h"
#include "support/Tone.h"

namespace kestrel {
namespace {

int IndexOf(CEndpointComponent& c, int direction, const std::string& name) {
    uint32_t e = c.EnumCreate(direction);
    int found = -1;
    for (int i = 0; i < c.EnumGetNumEndPoints(e); ++i) {
        char text[100];
        if (c.EnumGetEndPointName(e, i, text, sizeof text) && name == text) found = i;
    }
    c.EnumRelease(e);
    return found;
}

// CCorePlay plays a 997 Hz sine at output level -10 into the null sink while
// CCoreCapture records its monitor: the recording holds the tone divided by e.
TEST(PulseCoreClients, TheToneComesBackFromTheMonitorAtTheLevelSet) {
    CPulseComponent c;
    int sink = IndexOf(c, ED_RENDER, "Null Output");
    int monitor = IndexOf(c, ED_CAPTURE, "Monitor of Null Output");
    ASSERT_GE(sink, 0);
    ASSERT_GE(monitor, 0);
    uint32_t volume = c.VolumeCreate(ED_CAPTURE, monitor);
    ASSERT_NE(c.VolumeSetMasterVolume(volume, 1.0f), 0);

    CCorePlay play(c);
    CCoreCapture capture(c);
    play.SetDevice(sink);
    capture.SetDevice(monitor);
    ASSERT_TRUE(play.Init(3));
    ASSERT_TRUE(capture.Init(3 + 3, 15));
    play.SetFormat(CT_PCM, 48000, 48000, DM_STEREO);
    play.SetSmoothing(0, 0);
    play.SetLevel(-10);
    capture.SetFormat(48000, 48000, DM_STEREO);
    capture.SetSmoothing(10);  // no frames dropped from the recording
    ASSERT_TRUE(play.Start()) << play.GetLastError();
    ASSERT_TRUE(capture.Start()) << capture.GetLastError();

    // The sender's side: 5 ms frames on the clock, 2.5 s of tone.
    const double peak = 20000;
    const size_t total = 48000 * 5 / 2;
    std::vector<int16_t> tone = test::MakeSine(997, peak, 48000, 2, total);
    size_t made = 0;   // frames handed to the pending queue
    size_t taken = 0;  // frames AddData consumed
    std::vector<int16_t> recorded;
    std::vector<int16_t> buffer(4096);
    const uint64_t begin = MonotonicMicros();
    while (MonotonicMicros() - begin < 3500000) {
        size_t due = std::min<size_t>((MonotonicMicros() - begin) * 48 / 1000 / 240 * 240, total);
        made = std::max(made, due);
        while (taken < made) {
            int n = play.AddData(tone.data() + 2 * taken, static_cast<int>((made - taken) * 4));
            if (n == 0) break;
            taken += static_cast<size_t>(n) / 4;
        }
        for (int n; (n = capture.Read(buffer.data(), static_cast<int>(buffer.size() * 2))) > 0;) {
            recorded.insert(recorded.end(), buffer.begin(), buffer.begin() + n / 2);
        }
        SleepMs(2);
    }
    EXPECT_TRUE(play.Activated());
    play.Stop();
    capture.Stop();

    size_t first = test::FirstSound(recorded, 2);
    ASSERT_LT(first + 48000, recorded.size() / 2) << "the tone did not come back";
    const double expected = std::floor(peak / std::exp(1.0));
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        // Past the first 25 silenced blocks and the start; a busy machine may
        // let the server run dry now and then, so the medians over the windows
        // must be the tone at its level, and a good share of windows clean.
        test::ToneWindows w = test::MeasureToneWindows(recorded, 2, channel, first + 9600, 72000, 997, 48000);
        ASSERT_GE(w.windows.size(), 20u);
        EXPECT_NEAR(w.MedianPeak(), expected, 0.01 * expected);
        EXPECT_NEAR(w.MedianFrequency(), 997, 10);
        EXPECT_GE(w.Share(expected, 997, 0.01), 0.25);
    }
}

TEST(PulseCoreClients, AMissingEndpointOrServerGivesTheDeviceErrorText) {
    {
        CPulseComponent c;
        uint32_t e = c.EnumCreate(ED_RENDER);
        int sinks = c.EnumGetNumEndPoints(e);
        c.EnumRelease(e);
        CCorePlay play(c);
        ASSERT_TRUE(play.Init(3));
        play.SetFormat(CT_PCM, 48000, 48000, DM_STEREO);
        play.SetDevice(99);
        EXPECT_FALSE(play.Start());
        EXPECT_EQ(play.GetLastError(), "Output device error: render endpoint 99 does not exist (there are " +
                                           std::to_string(sinks) + ")");
        int16_t pcm[4] = {};
        EXPECT_EQ(play.AddData(pcm, sizeof pcm), 0);
    }
    const char* real = std::getenv("PULSE_SERVER");
    std::string saved = real ? real : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/kestrel/native", 1);
    {
        CPulseComponent c;
        CCoreCapture capture(c);
        ASSERT_TRUE(capture.Init(6, 15));
        capture.SetFormat(48000, 48000, DM_STEREO);
        EXPECT_FALSE(capture.Start());
        EXPECT_EQ(capture.GetLastError(), "Input device error: no sound server running");
        int16_t pcm[4];
        EXPECT_EQ(capture.Read(pcm, sizeof pcm), 0);
    }
    if (real) {
        setenv("PULSE_SERVER", saved.c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
}

}  // namespace
}  // namespace kestrel
