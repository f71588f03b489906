// The ASIO host on the private JACK servers of jack_server.sh (JACK_DEFAULT_SERVER).
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio/AsioCatalog.h"
#include "audio/AsioHost.h"
#include "audio/backends/jack/JackDriver.h"
#include "platform/ThreadPriority.h"
#include "support/Tone.h"

namespace kestrel {
namespace {

constexpr const char* kClient = "kestrel_jack_test";

std::string DefaultServer() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name ? name : "default";
}

// Connects every output port of our client to the input port of the same
// number, through a client of the test's own.
bool ConnectOutputsToInputs() {
    jack_client_t* client = jack_client_open("kestrel_jack_test_patch", JackNoStartServer, nullptr);
    if (!client) return false;
    const std::string pattern = std::string("^") + kClient + "[^:]*:out_";
    const char** outs = jack_get_ports(client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    bool ok = outs != nullptr;
    for (const char** p = outs; ok && *p; ++p) {
        std::string in(*p);
        in.replace(in.rfind(":out_"), 5, ":in_");
        ok = jack_connect(client, *p, in.c_str()) == 0;
    }
    if (outs) jack_free(outs);
    jack_client_close(client);
    return ok;
}

TEST(AsioHostJack, PlaysAStereoToneBackThroughItsOwnInputs) {
    CJackDriverList drivers({}, kClient);
    CAsioHost host(drivers);
    ASSERT_TRUE(host.ReadDriverList());
    ASSERT_EQ(drivers.Count(), 1);
    EXPECT_EQ(drivers.Name(0), "JACK default server");
    host.SelectDriver(0, 0, 0);
    host.SetBlockTime(4);
    ASSERT_TRUE(host.Open(48000)) << host.GetErrorText();
    EXPECT_EQ(host.BufferSize(), 128);  // the server's period
    EXPECT_EQ(host.SampleType(), ASIOSTInt32LSB);
    EXPECT_EQ(host.UsedInputs(), 2);
    EXPECT_EQ(host.UsedOutputs(), 2);
    ASSERT_TRUE(host.SetOutputFormat(1, 48000, 20));
    ASSERT_TRUE(host.SetInputFormat(1, 48000, 20));
    ASSERT_TRUE(host.Start()) << host.GetErrorText();
    ASSERT_TRUE(ConnectOutputsToInputs());

    // 1 kHz on the left, 1.5 kHz on the right, at -6 dBFS, for 3 s.
    const std::vector<int16_t> left = test::MakeSine(1000, 16384, 48000, 1, 48000);
    const std::vector<int16_t> right = test::MakeSine(1500, 16384, 48000, 1, 48000);
    std::vector<int16_t> tone(2 * 48000);
    for (size_t i = 0; i < 48000; ++i) {
        tone[2 * i] = left[i];
        tone[2 * i + 1] = right[i];
    }
    // The engine's worker feeds the host at this priority: on a busy machine
    // a normal thread can miss the driver's queue of 64 ms.
    SetCurrentThreadPriority(ThreadPriorityLevel::kTimeCritical);
    std::vector<int16_t> heard;
    size_t sent = 0;  // samples of the endless tone
    int16_t buffer[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        for (;;) {
            const size_t at = sent % tone.size();
            const int bytes = static_cast<int>(std::min<size_t>(tone.size() - at, 2048) * 2);
            const int taken = host.AddData(tone.data() + at, bytes);
            if (taken <= 0) break;
            sent += static_cast<size_t>(taken / 2);
        }
        int got;
        while ((got = host.Read(buffer, sizeof buffer)) > 0)
            heard.insert(heard.end(), buffer, buffer + got / 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    SetCurrentThreadPriority(ThreadPriorityLevel::kNormal);
    host.Close();
    EXPECT_EQ(host.GetState(), CAsioHost::kListRead);

    // The last second, well after both silent starts.
    ASSERT_GT(heard.size(), size_t{2 * 96000});
    const size_t frames = heard.size() / 2;
    const test::ToneMeasure l = test::MeasureTone(heard, 2, 0, frames - 48000, 48000, 1000, 48000);
    const test::ToneMeasure r = test::MeasureTone(heard, 2, 1, frames - 48000, 48000, 1500, 48000);
    EXPECT_NEAR(l.frequency, 1000, 1);
    EXPECT_NEAR(r.frequency, 1500, 1);
    EXPECT_NEAR(l.SinePeak(), 16384, 16384 * 0.02);
    EXPECT_NEAR(r.SinePeak(), 16384, 16384 * 0.02);
    EXPECT_GT(l.purity, 0.99);
    EXPECT_GT(r.purity, 0.99);
}

// Adaptive playout on the server: a tone handed over as a call's decoder
// would, 5 ms at a time on the clock, comes back at its pitch and level
// with a few ms in front of the driver, where the marks hold a full buffer.
TEST(AsioHostJack, AdaptivePlayoutCarriesTheToneWithLittleQueued) {
    CJackDriverList drivers({}, kClient);
    CAsioHost host(drivers);
    ASSERT_TRUE(host.ReadDriverList());
    host.SelectDriver(0, 0, 0);
    host.SetBlockTime(4);
    host.SetAdaptive(true);
    ASSERT_TRUE(host.Open(48000)) << host.GetErrorText();
    ASSERT_TRUE(host.Start()) << host.GetErrorText();
    ASSERT_TRUE(ConnectOutputsToInputs());
    // As a call's audio starts: the decoder's output follows at once.
    ASSERT_TRUE(host.SetOutputFormat(1, 48000, 20));
    ASSERT_TRUE(host.SetInputFormat(1, 48000, 20));
    ASSERT_TRUE(host.Adaptive());

    const std::vector<int16_t> tone = test::MakeSine(1000, 16384, 48000, 2, 48000 * 5);
    SetCurrentThreadPriority(ThreadPriorityLevel::kTimeCritical);
    std::vector<int16_t> heard;
    size_t sent = 0;  // samples
    int16_t buffer[4096];
    double highestQueuedMs = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        if (ms >= 4000) break;
        const size_t due = static_cast<size_t>(ms / 5 * 5) * 96;
        while (sent < due) {
            const int taken = host.AddData(tone.data() + sent, static_cast<int>((due - sent) * 2));
            if (taken <= 0) break;
            sent += static_cast<size_t>(taken / 2);
        }
        if (ms > 2000) highestQueuedMs = std::max(highestQueuedMs, host.OutputQueued() / 4 / 48.0);
        int got;
        while ((got = host.Read(buffer, sizeof buffer)) > 0)
            heard.insert(heard.end(), buffer, buffer + got / 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SetCurrentThreadPriority(ThreadPriorityLevel::kNormal);
    const double meanMs = host.PlayoutDelayMs();
    host.Close();

    ASSERT_GT(heard.size(), size_t{2 * 96000});
    const size_t frames = heard.size() / 2;
    for (int channel = 0; channel < 2; ++channel) {
        const test::ToneMeasure m = test::MeasureTone(heard, 2, channel, frames - 48000, 48000, 1000, 48000);
        // A stall of this busy test machine delays what follows, and the
        // playout may still be draining that at its larger bound.
        EXPECT_NEAR(m.frequency, 1000, 1000 * CPlayoutController::kMoveBound + 1) << channel;
        EXPECT_NEAR(m.SinePeak(), 16384, 16384 * 0.02) << channel;
    }
    // The marks of the call's mode would hold over 250 ms.
    EXPECT_LT(meanMs, 80);
    EXPECT_LT(highestQueuedMs, 120);
}

TEST(AsioHostJack, AServerAtAnotherRateIsRefused) {
    CJackDriverList drivers({DefaultServer() + "_44k"}, kClient);
    CAsioHost host(drivers);
    ASSERT_TRUE(host.ReadDriverList());
    ASSERT_EQ(drivers.Count(), 2);
    EXPECT_EQ(drivers.Name(1), "JACK server " + DefaultServer() + "_44k");
    host.SelectDriver(1, 0, 0);
    EXPECT_FALSE(host.Open(48000));
    EXPECT_EQ(host.GetErrorText(), "Unable to set ASIO samplerate.");
    EXPECT_EQ(host.GetState(), CAsioHost::kListRead);
}

TEST(AsioHostJack, NoServerGivesAClearError) {
    CJackDriverList drivers({"kestrel_no_such_server"}, kClient);
    CAsioHost host(drivers);
    ASSERT_TRUE(host.ReadDriverList());
    host.SelectDriver(1, 0, 0);
    EXPECT_FALSE(host.Open(48000));
    EXPECT_EQ(host.GetErrorText(),
              "ASIO driver init failed - you may wish to reinstall the driver\n"
              "The JACK server \"kestrel_no_such_server\" is not running.");
}

// The device lists see the running server's physical ports and nothing of
// a server that is not running.
TEST(AsioHostJack, CatalogListsThePhysicalPortsOfReachableServers) {
    CJackDriverList drivers({"kestrel_no_such_server"}, kClient);
    CAsioCatalog catalog(drivers);
    ASSERT_EQ(catalog.NumDrivers(), 2);
    EXPECT_EQ(catalog.DriverName(0), "JACK default server");
    EXPECT_EQ(catalog.NumInputChannels(0), 2);
    EXPECT_EQ(catalog.NumOutputChannels(0), 2);
    EXPECT_EQ(catalog.InputChannelName(0, 1), "system:capture_2");
    EXPECT_EQ(catalog.OutputChannelName(0, 0), "system:playback_1");
    EXPECT_EQ(catalog.DriverName(1), "JACK server kestrel_no_such_server");
    EXPECT_EQ(catalog.NumInputChannels(1), 0);
    EXPECT_EQ(catalog.NumOutputChannels(1), 0);
    EXPECT_EQ(catalog.InputChannelName(1, 0), "");
}

TEST(AsioHostJack, FloatSamplesConvertWithRoundingAndClipping) {
    const std::pair<float, int32_t> cases[] = {
        {0.0f, 0},         {0.5f, 1 << 30},    {-1.0f, INT32_MIN},    {1.0f, INT32_MAX},  // clipped
        {2.5f, INT32_MAX}, {-3.0f, INT32_MIN}, {1.0f / 65536, 32768}, {-1.0f / 65536, -32768},
    };
    for (const auto& [f, i] : cases) EXPECT_EQ(CJackDriver::FloatToInt32(f), i) << f;
    EXPECT_FLOAT_EQ(CJackDriver::Int32ToFloat(1 << 30), 0.5f);
    EXPECT_FLOAT_EQ(CJackDriver::Int32ToFloat(INT32_MIN), -1.0f);
    // A 16-bit sample survives the round trip through float exactly.
    for (int s : {-32768, -12345, -1, 0, 1, 777, 32767})
        EXPECT_EQ(CJackDriver::FloatToInt32(CJackDriver::Int32ToFloat(s * 65536)), s * 65536) << s;
}

}  // namespace
}  // namespace kestrel
