// Runs against the private test server of pulse_server.sh (PULSE_SERVER).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/backends/pulse/PulseComponent.h"
#include "platform/Clock.h"
#include "support/Tone.h"

namespace kestrel {
namespace {

// Opens an enumeration for one direction and collects every endpoint name in index order, so a
// vector index equals the endpoint index; a name the component fails to give becomes an empty
// string to keep that alignment, and the default index is read before the enumeration is released.
std::vector<std::string> Names(CEndpointComponent& c, int direction, int* defaultIndex = nullptr) {
    std::vector<std::string> names;
    uint32_t e = c.EnumCreate(direction);
    for (int i = 0; i < c.EnumGetNumEndPoints(e); ++i) {
        char name[200];
        names.push_back(c.EnumGetEndPointName(e, i, name, sizeof name) ? name : "");
    }
    if (defaultIndex) *defaultIndex = c.EnumGetDefaultDeviceIndex(e);
    c.EnumRelease(e);
    return names;
}

// Returns the first position whose name matches exactly, or -1 when none does, which the callers'
// ASSERT_GE(..., 0) checks turn into a failure.
int IndexOf(const std::vector<std::string>& names, const std::string& name) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
}

// Yields an empty string when the component reports no error text, so a failure message simply
// ends without one.
std::string ErrorOf(CEndpointComponent& c, uint32_t client) {
    char text[256];
    return c.ClientGetLastErrorStr(client, text, sizeof text) ? std::string(text) : std::string();
}

TEST(PulseComponent, ListsTheNullSinkAndItsMonitor) {
    CPulseComponent c;
    ASSERT_TRUE(c.Available());
    // Starts at -2 so an index that was never written can be told apart from both -1 and a real
    // index.
    int defaultRender = -2;
    int defaultCapture = -2;
    std::vector<std::string> sinks = Names(c, ED_RENDER, &defaultRender);
    std::vector<std::string> sources = Names(c, ED_CAPTURE, &defaultCapture);
    int sink = IndexOf(sinks, "Null Output");
    int monitor = IndexOf(sources, "Monitor of Null Output");
    ASSERT_GE(sink, 0);
    ASSERT_GE(monitor, 0);
    EXPECT_EQ(defaultRender, sink);  // the only sink is the default one
    // A second look gives the same order.
    EXPECT_EQ(Names(c, ED_RENDER), sinks);
    EXPECT_EQ(Names(c, ED_CAPTURE), sources);
}

std::vector<bool> Monitors(CEndpointComponent& c) {
    std::vector<bool> flags;
    uint32_t e = c.EnumCreate(ED_CAPTURE);
    for (int i = 0; i < c.EnumGetNumEndPoints(e); ++i) flags.push_back(c.EnumIsMonitor(e, i) != 0);
    // Asking about the index one past the last endpoint must answer 0 rather than fail or read out
    // of range.
    EXPECT_EQ(c.EnumIsMonitor(e, c.EnumGetNumEndPoints(e)), 0);
    c.EnumRelease(e);
    return flags;
}

// Returns the shell's status, 0 when pactl succeeded; its output is discarded so it does not mix
// into the test log.
int SetDefaultSource(const char* name) {
    return std::system((std::string("pactl set-default-source ") + name + " >/dev/null 2>&1").c_str());
}

// Capture index 0, which the settings choose by default, is the server's
// default source, the null source that stands for a microphone; the monitor
// comes after it and is marked. Were the monitor the server's default, the
// real source would still come first.
TEST(PulseComponent, DefaultCaptureIsTheDefaultSourceNeverAMonitor) {
    CPulseComponent c;
    ASSERT_TRUE(c.Available());
    int defaultCapture = -2;
    EXPECT_EQ(Names(c, ED_CAPTURE, &defaultCapture),
              (std::vector<std::string>{"Null Input", "Monitor of Null Output"}));
    EXPECT_EQ(defaultCapture, 0);
    EXPECT_EQ(Monitors(c), (std::vector<bool>{false, true}));

    ASSERT_EQ(SetDefaultSource("kestrel_null.monitor"), 0);
    std::vector<std::string> sources = Names(c, ED_CAPTURE, &defaultCapture);
    // Restores the microphone source before the expectations below, so a failed check does not
    // leave the monitor as the default for later tests.
    ASSERT_EQ(SetDefaultSource("kestrel_mic"), 0);
    EXPECT_EQ(sources, (std::vector<std::string>{"Null Input", "Monitor of Null Output"}));
    EXPECT_EQ(defaultCapture, 1);
}

// A 997 Hz sine played into the null sink comes back from its monitor at the
// level it was played.
TEST(PulseComponent, PlaysIntoTheNullSinkAndRecordsItsMonitor) {
    CPulseComponent c;
    int sink = IndexOf(Names(c, ED_RENDER), "Null Output");
    int monitor = IndexOf(Names(c, ED_CAPTURE), "Monitor of Null Output");
    ASSERT_GE(sink, 0);
    ASSERT_GE(monitor, 0);
    // Sets the monitor to full volume so the tone comes back at the level it was played.
    uint32_t volume = c.VolumeCreate(ED_CAPTURE, monitor);
    ASSERT_NE(c.VolumeSetMasterVolume(volume, 1.0f), 0);

    uint32_t rec = c.ClientCreate(ED_CAPTURE, monitor);
    ASSERT_NE(c.ClientOpen(rec, 6, 15, 48000, 2, 0), 0) << ErrorOf(c, rec);
    ASSERT_NE(c.ClientStart(rec), 0) << ErrorOf(c, rec);
    uint32_t play = c.ClientCreate(ED_RENDER, sink);
    ASSERT_NE(c.ClientOpen(play, 3, 50, 48000, 2, 0), 0) << ErrorOf(c, play);
    EXPECT_EQ(c.ClientGetBlockTime(play), 3);

    // 96000 frames is 2 s at 48 kHz; the stereo tone holds twice as many samples.
    const size_t frames = 48000 * 2;
    std::vector<int16_t> tone = test::MakeSine(997, 10000, 48000, 2, frames);
    size_t sent = 0;
    bool started = false;
    std::vector<int16_t> recorded;
    // 6142 samples are 12284 bytes, the same byte limit passed to ClientGetData below.
    std::vector<int16_t> buffer(12284 / 2);
    uint32_t deadline = TimeGetTime() + 20000;
    // Unsigned wrap-around test for "before the deadline": one ms before it, now - deadline is
    // 0xFFFFFFFF, above 0x80000000; at the deadline it is 0 and the loop ends.
    while (recorded.size() < frames * 2 && TimeGetTime() - deadline > 0x80000000u) {
        int free = c.ClientGetBytesFree(play);
        // Bytes still to send are (samples left) * 2, capped by the free space; rounding down to 4
        // bytes keeps every write a whole 16-bit stereo frame, and sent advances in samples (bytes
        // / 2).
        int chunk = std::min<int>(free, static_cast<int>((frames * 2 - sent) * 2));
        chunk -= chunk % 4;
        if (chunk > 0) {
            ASSERT_EQ(c.ClientAddData(play, tone.data() + sent, chunk), chunk) << ErrorOf(c, play);
            sent += static_cast<size_t>(chunk) / 2;
        }
        // Playback starts only once 5760 bytes are queued, that is 1440 frames or 30 ms at 48 kHz.
        if (!started && c.ClientGetBytesBuffered(play) >= 10 * 576) {
            ASSERT_NE(c.ClientStart(play), 0) << ErrorOf(c, play);
            started = true;
        }
        // Drains every captured byte each pass so the capture side never fills up while the loop
        // is also feeding the player.
        while (c.ClientGetBytesDone(rec) > 0) {
            int got = c.ClientGetData(rec, buffer.data(), 12284);
            ASSERT_GT(got, 0) << ErrorOf(c, rec);
            EXPECT_EQ(got % 4, 0);
            recorded.insert(recorded.end(), buffer.begin(), buffer.begin() + got / 2);
        }
        SleepMs(2);
    }

    c.ClientRelease(play);
    c.ClientRelease(rec);
    size_t first = test::FirstSound(recorded, 2);
    // There must be at least one second of frames after the first sound for the windows below to
    // measure.
    ASSERT_LT(first + 48000, recorded.size() / 2) << "the tone did not come back";
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        // A busy machine may let the server run dry now and then; the tone
        // must be there, clean and at its level, in most windows (the medians)
        // and in a good share of them.
        test::ToneWindows w = test::MeasureToneWindows(recorded, 2, channel, first + 2400, 40000, 997, 48000);
        EXPECT_NEAR(w.MedianPeak(), 10000, 0.01 * 10000);
        EXPECT_NEAR(w.MedianFrequency(), 997, 10);
        EXPECT_GE(w.Share(10000, 997, 0.01), 0.25);
    }
}

TEST(PulseComponent, AMissingEndpointGivesAClearText) {
    CPulseComponent c;
    int sinks = static_cast<int>(Names(c, ED_RENDER).size());
    // Creating a client for a missing endpoint still gives a handle; the failure only shows at
    // ClientOpen, and later calls on that handle return 0.
    uint32_t h = c.ClientCreate(ED_RENDER, 99);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(c.ClientOpen(h, 3, 50, 48000, 2, 0), 0);
    EXPECT_EQ(ErrorOf(c, h), "render endpoint 99 does not exist (there are " + std::to_string(sinks) + ")");
    EXPECT_EQ(c.ClientStart(h), 0);
    int16_t pcm[2] = {};
    EXPECT_EQ(c.ClientAddData(h, pcm, 4), 0);
    c.ClientRelease(h);
    // A volume handle for a missing endpoint is refused at once with 0.
    EXPECT_EQ(c.VolumeCreate(ED_CAPTURE, 99), 0u);
}

TEST(PulseComponent, NoServerGivesAClearTextAndNoCrash) {
    const char* real = std::getenv("PULSE_SERVER");
    std::string saved = real ? real : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/kestrel/native", 1);
    {
        CPulseComponent c;
        EXPECT_FALSE(c.Available());
        EXPECT_EQ(c.EnumCreate(ED_RENDER), 0u);
        EXPECT_EQ(c.VolumeCreate(ED_CAPTURE, 0), 0u);
        uint32_t h = c.ClientCreate(ED_CAPTURE, 0);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(c.ClientOpen(h, 6, 15, 48000, 2, 0), 0);
        EXPECT_EQ(ErrorOf(c, h), "no sound server running");
        int16_t pcm[2];
        // Reading from a client whose open failed gives -1, not 0 bytes.
        EXPECT_EQ(c.ClientGetData(h, pcm, 4), -1);
        c.ClientRelease(h);
    }
    if (real) {
        setenv("PULSE_SERVER", saved.c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
}

TEST(PulseComponent, SetsTheMasterVolumeOfASource) {
    CPulseComponent c;
    int monitor = IndexOf(Names(c, ED_CAPTURE), "Monitor of Null Output");
    ASSERT_GE(monitor, 0);
    uint32_t v = c.VolumeCreate(ED_CAPTURE, monitor);
    ASSERT_NE(v, 0u);
    for (float level : {0.5f, 0.25f, 1.0f}) {
        SCOPED_TRACE(level);
        ASSERT_NE(c.VolumeSetMasterVolume(v, level), 0);
        EXPECT_NEAR(c.VolumeGetMasterVolume(v), level, 0.001);
    }
    c.VolumeRelease(v);
    // A released volume handle reads back as 0.
    EXPECT_EQ(c.VolumeGetMasterVolume(v), 0.0f);
}

}  // namespace
}  // namespace kestrel
