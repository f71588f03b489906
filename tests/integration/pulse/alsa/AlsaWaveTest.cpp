// The WAVE devices on ALSA, through ALSA's pulse device onto the private test
// server of pulse_server.sh: playback goes to its null sink, recording comes
// from that sink's monitor (PULSE_SOURCE), so what is played comes back.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioDevices.h"
#include "audio/Mixer.h"
#include "audio/WaveCatalog.h"
#include "audio/WavePlay.h"
#include "audio/WaveRecord.h"
#include "audio/backends/alsa/AlsaMixerControls.h"
#include "audio/backends/alsa/AlsaWaveSystem.h"
#include "support/Tone.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

// Recording through the pulse device comes from the null sink's monitor.
// ALSA's pulse device asks for no latency of its own, and the null sink would
// run at its default of two seconds: the streams ask for 20 ms. Set before
// any test opens a device.
const bool kRouted = [] {
    setenv("PULSE_SOURCE", "kestrel_null.monitor", 1);
    setenv("PULSE_LATENCY_MSEC", "20", 1);
    return true;
}();

int IndexOf(CAlsaWaveSystem& system, bool output, const std::string& pcm) {
    const auto& devices = system.Devices(output);
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].pcm == pcm) return static_cast<int>(i);
    }
    return -1;
}

// The headers a device has returned, in order, as its callback saw them.
struct Returned {
    std::mutex mutex;
    std::vector<WaveHeader*> headers;
    WaveDoneCallback Callback() {
        return [this](WaveHeader* h) {
            std::lock_guard<std::mutex> lock(mutex);
            headers.push_back(h);
        };
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return headers.size();
    }
};

// Header blocks over their own data areas.
struct Blocks {
    Blocks(int count, int bytes)
        : areas(static_cast<size_t>(count), std::vector<uint8_t>(static_cast<size_t>(bytes))),
          headers(static_cast<size_t>(count)) {
        for (size_t i = 0; i < headers.size(); ++i) {
            headers[i].data = areas[i].data();
            headers[i].bytes = bytes;
        }
    }
    std::vector<std::vector<uint8_t>> areas;
    std::vector<WaveHeader> headers;
};

TEST(AlsaWaveDevices, DefaultFirstThenTheSoundServerEachUsableWithItsName) {
    CAlsaWaveSystem system;
    for (bool output : {true, false}) {
        ASSERT_GE(system.NumDevices(output), 2) << output;
        EXPECT_EQ(system.Devices(output)[0].pcm, "default");
        const int pulse = IndexOf(system, output, "pulse");
        ASSERT_GT(pulse, 0) << output;
        std::string name;
        ASSERT_TRUE(system.UsableDevice(output, pulse, name)) << output;
        EXPECT_EQ(name, "PulseAudio Sound Server (pulse)");
        std::string untouched = "x";
        EXPECT_FALSE(system.UsableDevice(output, system.NumDevices(output), untouched));
        EXPECT_FALSE(system.UsableDevice(output, -1, untouched));
        EXPECT_EQ(untouched, "x");
        // The order is stable from one reading to the next.
        CAlsaWaveSystem again;
        ASSERT_EQ(again.NumDevices(output), system.NumDevices(output));
        for (int i = 0; i < system.NumDevices(output); ++i) {
            EXPECT_EQ(again.Devices(output)[static_cast<size_t>(i)].pcm,
                      system.Devices(output)[static_cast<size_t>(i)].pcm);
        }
    }
    // The device lists see them through the catalog.
    CWaveCatalog catalog(system);
    std::string name;
    EXPECT_EQ(catalog.NumOutputDevices(), system.NumDevices(true));
    const int pulse = IndexOf(system, false, "pulse");
    EXPECT_TRUE(catalog.UsableInput(pulse, name));
    // The sound server's mixer has its capture only: no source lines to list.
    ASSERT_EQ(catalog.NumSourceLines(pulse), 1);
    EXPECT_TRUE(catalog.SourceLineName(pulse, 0, name));
    EXPECT_EQ(name, "Capture");
}

// Opening: a device index that does not exist, a format no device takes.
TEST(AlsaWaveDevices, OpenFailuresGiveTheirCodes) {
    CAlsaWaveSystem system;
    const int pulse = IndexOf(system, true, "pulse");
    ASSERT_GT(pulse, 0);
    struct Case {
        int index;
        WaveFormat format;
        int code;
    };
    const Case cases[] = {
        {system.NumDevices(true), {48000, 2}, kWaveBadDeviceId},
        {-1, {48000, 2}, kWaveBadDeviceId},
        {pulse, {48000, 3}, kWaveBadFormat},
        {pulse, {0, 2}, kWaveBadFormat},
    };
    for (const Case& c : cases) {
        for (bool direct : {true, false}) {
            std::unique_ptr<CWaveDevice> device;
            EXPECT_EQ(system.Open(true, c.index, c.format, direct, nullptr, device), c.code)
                << c.index << " " << c.format.rate << "/" << c.format.channels << " " << direct;
            EXPECT_EQ(device, nullptr);
        }
    }
    // The texts the user sees for them.
    EXPECT_EQ(WaveDeviceErrorText(kWaveBadFormat, true),
              "Output device error: The audio format is not supported.");
}

TEST(AlsaWaveDevices, AlsaErrorsMapToWaveCodes) {
    const std::pair<int, int> cases[] = {{0, kWaveOk},
                                         {-ENOENT, kWaveBadDeviceId},
                                         {-ENODEV, kWaveBadDeviceId},
                                         {-EBUSY, kWaveAllocated},
                                         {-ENOMEM, kWaveNoMem},
                                         {-EINVAL, kWaveBadFormat},
                                         {-ECONNREFUSED, kWaveNoDriver}};
    for (const auto& [alsa, code] : cases) EXPECT_EQ(CAlsaWaveSystem::ResultOf(alsa), code) << alsa;
}

// A 1 kHz sine at half scale played through the pulse device in 24 ms
// blocks, recorded from the null sink's monitor in 24 ms blocks: the tone
// comes back at its level, whether the output is opened direct or through
// the plug (mono at 44100 Hz, converted).
TEST(AlsaWaveDevices, PlayedToneComesBackFromTheMonitor) {
    CAlsaWaveSystem system;
    const int out = IndexOf(system, true, "pulse");
    const int in = IndexOf(system, false, "pulse");
    ASSERT_GT(out, 0);
    ASSERT_GT(in, 0);
    struct Case {
        WaveFormat format;
        bool direct;
    };
    for (const Case& c : {Case{{48000, 2}, true}, Case{{44100, 1}, false}}) {
        SCOPED_TRACE(std::to_string(c.format.rate) + "/" + std::to_string(c.format.channels));
        const double peak = 16384;
        const int frames = c.format.rate * 24 / 1000;
        const std::vector<int16_t> tone =
            test::MakeSine(1000, peak, c.format.rate, c.format.channels, static_cast<size_t>(frames) * 250);

        Returned recordedBack;
        std::unique_ptr<CWaveDevice> recorder;
        ASSERT_EQ(system.Open(false, in, {48000, 2}, true, recordedBack.Callback(), recorder), kWaveOk);
        Blocks rec(8, 48 * 24 * 4);
        std::deque<WaveHeader*> recording;  // in the order added
        for (WaveHeader& h : rec.headers) {
            ASSERT_EQ(recorder->Add(&h), kWaveOk);
            recording.push_back(&h);
        }
        ASSERT_EQ(recorder->Start(), kWaveOk);

        Returned playedBack;
        std::unique_ptr<CWaveDevice> player;
        ASSERT_EQ(system.Open(true, out, c.format, c.direct, playedBack.Callback(), player), kWaveOk);
        const size_t blockSamples = static_cast<size_t>(frames * c.format.channels);
        Blocks play(6, static_cast<int>(blockSamples * 2));
        std::deque<WaveHeader*> playing;
        size_t sent = 0;
        auto send = [&](WaveHeader* h) {
            if ((sent + 1) * blockSamples > tone.size()) return;
            std::memcpy(h->data, tone.data() + sent++ * blockSamples, blockSamples * 2);
            ASSERT_EQ(player->Add(h), kWaveOk);
            playing.push_back(h);
        };
        for (WaveHeader& h : play.headers) send(&h);
        std::vector<int16_t> recorded;
        const auto until = std::chrono::steady_clock::now() + 10s;
        // Until 1.5 s of the tone have come back.
        auto heard = [&] { return recorded.size() / 2 >= test::FirstSound(recorded, 2) + 48000 * 3 / 2; };
        while (!heard() && std::chrono::steady_clock::now() < until) {
            while (!playing.empty() && playing.front()->done.load()) {
                WaveHeader* h = playing.front();
                playing.pop_front();
                send(h);
            }
            while (recording.front()->done.load()) {
                WaveHeader* h = recording.front();
                recording.pop_front();
                const auto* samples = reinterpret_cast<const int16_t*>(h->data);
                recorded.insert(recorded.end(), samples, samples + h->recorded / 2);
                ASSERT_EQ(recorder->Add(h), kWaveOk);
                recording.push_back(h);
            }
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_TRUE(heard()) << recorded.size() / 2 << " frames recorded";
        // At least the 1.5 s heard, in 24 ms blocks, came back from the player.
        EXPECT_GE(playedBack.Count(), size_t{60});
        const size_t first = test::FirstSound(recorded, 2);
        for (int channel = 0; channel < 2; ++channel) {
            const test::ToneWindows w = test::MeasureToneWindows(
                recorded, 2, channel, first + 12000, recorded.size() / 2 - first - 12000, 1000, 48000);
            EXPECT_NEAR(w.MedianFrequency(), 1000, 2) << channel;
            EXPECT_NEAR(w.MedianPeak(), peak, peak * 0.05) << channel;
        }
        EXPECT_EQ(player->Reset(), kWaveOk);
        EXPECT_EQ(recorder->Reset(), kWaveOk);
    }
}

// Header rules: a header cannot be queued twice, nor without data; Reset
// returns every queued header at once, in order, through the callback;
// paused output returns nothing until restarted.
TEST(AlsaWaveDevices, HeadersPauseRestartAndReset) {
    CAlsaWaveSystem system;
    const int out = IndexOf(system, true, "pulse");
    ASSERT_GT(out, 0);
    Returned back;
    std::unique_ptr<CWaveDevice> player;
    ASSERT_EQ(system.Open(true, out, {48000, 2}, true, back.Callback(), player), kWaveOk);
    Blocks blocks(12, 4608);  // 24 ms each: about 290 ms in all
    WaveHeader empty;
    EXPECT_EQ(player->Add(&empty), kWaveInvalidParam);
    EXPECT_EQ(player->Add(nullptr), kWaveInvalidParam);
    EXPECT_EQ(player->Pause(), kWaveOk);
    for (WaveHeader& h : blocks.headers) ASSERT_EQ(player->Add(&h), kWaveOk);
    EXPECT_EQ(player->Add(&blocks.headers[3]), kWaveStillPlaying);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(back.Count(), 0u);
    EXPECT_EQ(player->Restart(), kWaveOk);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (back.Count() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    ASSERT_GE(back.Count(), 2u);
    EXPECT_EQ(player->Reset(), kWaveOk);
    ASSERT_EQ(back.Count(), blocks.headers.size());
    for (size_t i = 0; i < blocks.headers.size(); ++i) {
        EXPECT_EQ(back.headers[i], &blocks.headers[i]) << i;
        EXPECT_TRUE(blocks.headers[i].done.load()) << i;
    }
    // After a reset the device plays again.
    ASSERT_EQ(player->Add(&blocks.headers[0]), kWaveOk);
    const auto again = std::chrono::steady_clock::now() + 5s;
    while (!blocks.headers[0].done.load() && std::chrono::steady_clock::now() < again)
        std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(blocks.headers[0].done.load());
}

// The player and recorder of the audio hub on the pulse device: a tone played
// as it comes (mode 30) comes back from the monitor at its level.
TEST(AlsaWaveDevices, PlayerAndRecorderCarryTheTone) {
    CAlsaWaveSystem system;
    const int out = IndexOf(system, true, "pulse");
    const int in = IndexOf(system, false, "pulse");
    ASSERT_GT(out, 0);
    ASSERT_GT(in, 0);
    CWavePlay play(system);
    ASSERT_TRUE(play.Init(10, true));
    play.SetDevice(out);
    play.SetFormat(48000, 20);
    play.SetSmoothing(30, 0);
    CWaveRecord record(system);
    ASSERT_TRUE(record.Init(10, 10, true));
    record.SetDevice(in);
    record.SetFormat(48000, 20);
    record.SetSmoothing(1);  // no corrections
    ASSERT_TRUE(record.Open()) << record.GetLastError();
    ASSERT_TRUE(play.Start()) << play.GetLastError();

    const double peak = 16384;
    const std::vector<int16_t> tone = test::MakeSine(1000, peak, 48000, 2, 48000 * 8);
    size_t sent = 0;  // samples
    std::vector<int16_t> recorded;
    std::vector<int16_t> buffer(4096);
    auto heard = [&] { return recorded.size() / 2 >= test::FirstSound(recorded, 2) + 48000 * 3 / 2; };
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!heard() && std::chrono::steady_clock::now() < until) {
        if (sent < tone.size()) {
            const int bytes = static_cast<int>(std::min<size_t>(4096, tone.size() - sent) * 2);
            sent += static_cast<size_t>(play.AddData(tone.data() + sent, bytes) / 2);
        }
        play.Poll();
        const int n = record.Read(buffer.data(), 8192);
        recorded.insert(recorded.end(), buffer.begin(), buffer.begin() + n / 2);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(heard()) << recorded.size() / 2 << " frames recorded";
    const size_t first = test::FirstSound(recorded, 2);
    for (int channel = 0; channel < 2; ++channel) {
        const test::ToneWindows w = test::MeasureToneWindows(
            recorded, 2, channel, first + 12000, recorded.size() / 2 - first - 12000, 1000, 48000);
        EXPECT_NEAR(w.MedianFrequency(), 1000, 2) << channel;
        EXPECT_NEAR(w.MedianPeak(), peak, peak * 0.05) << channel;
    }
    play.Stop();
    record.Stop();
}

// Adaptive playout on the pulse device: audio handed over as a call's
// decoder would, 5 ms at a time on the clock, comes back at its level and
// at most as far off its pitch as the resampling may move it; no sample
// frame is corrected. (The sound server takes in several hundred ms at the
// start of a stream before it plays any, so the fill is not judged here.)
TEST(AlsaWaveDevices, AdaptivePlayoutCarriesTheTone) {
    CAlsaWaveSystem system;
    const int out = IndexOf(system, true, "pulse");
    const int in = IndexOf(system, false, "pulse");
    ASSERT_GT(out, 0);
    ASSERT_GT(in, 0);
    CWavePlay play(system);
    ASSERT_TRUE(play.Init(0, true));
    play.SetDevice(out);
    play.SetFormat(48000, 20);
    play.SetSmoothing(0, 0);
    play.SetAdaptive(true);
    CWaveRecord record(system);
    ASSERT_TRUE(record.Init(10, 10, true));
    record.SetDevice(in);
    record.SetFormat(48000, 20);
    record.SetSmoothing(1);
    ASSERT_TRUE(record.Open()) << record.GetLastError();
    ASSERT_TRUE(play.Start()) << play.GetLastError();
    ASSERT_TRUE(play.Adaptive());

    const double peak = 16384;
    const std::vector<int16_t> tone = test::MakeSine(1000, peak, 48000, 2, 48000 * 8);
    size_t sent = 0;  // samples
    std::vector<int16_t> recorded;
    std::vector<int16_t> buffer(4096);
    auto heard = [&] { return recorded.size() / 2 >= test::FirstSound(recorded, 2) + 48000 * 3; };
    const auto start = std::chrono::steady_clock::now();
    while (!heard() && std::chrono::steady_clock::now() < start + 10s) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        const size_t due = std::min<size_t>(tone.size(), static_cast<size_t>(ms / 5 * 5) * 96);
        while (sent < due) {
            const int taken = play.AddData(tone.data() + sent, static_cast<int>((due - sent) * 2));
            if (taken <= 0) break;
            sent += static_cast<size_t>(taken / 2);
        }
        play.Poll();
        const int n = record.Read(buffer.data(), 8192);
        recorded.insert(recorded.end(), buffer.begin(), buffer.begin() + n / 2);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(heard()) << recorded.size() / 2 << " frames recorded";
    const size_t sound = test::FirstSound(recorded, 2);
    for (int channel = 0; channel < 2; ++channel) {
        const test::ToneWindows w = test::MeasureToneWindows(
            recorded, 2, channel, sound + 12000, recorded.size() / 2 - sound - 12000, 1000, 48000);
        EXPECT_NEAR(w.MedianFrequency(), 1000, 1000 * CPlayoutController::kMoveBound + 1) << channel;
        EXPECT_NEAR(w.MedianPeak(), peak, peak * 0.05) << channel;
    }
    EXPECT_GT(play.Controller().Intervals(), 5);
    EXPECT_EQ(play.Correction(), 0);
    play.Stop();
    record.Stop();
}

TEST(AlsaMixer, ControlNamesOfThePcms) {
    const std::pair<const char*, const char*> cases[] = {{"hw:CARD=PCH,DEV=0", "hw:CARD=PCH"},
                                                         {"hw:CARD=USB,DEV=1", "hw:CARD=USB"},
                                                         {"pulse", "pulse"},
                                                         {"default", "default"}};
    for (const auto& [pcm, ctl] : cases) EXPECT_EQ(CAlsaMixerControls::ControlName(pcm), ctl);
}

// The sound server's mixer: its capture volume is the destination's volume,
// set and read back through the server.
TEST(AlsaMixer, TheSoundServersCaptureVolume) {
    CAlsaWaveSystem system;
    const int in = IndexOf(system, false, "pulse");
    ASSERT_GT(in, 0);
    CAlsaMixerControls controls(system);
    CMixer mixer(controls);
    ASSERT_TRUE(mixer.Open(in, true));
    uint32_t line = 0;
    std::string name;
    ASSERT_TRUE(mixer.GetLine(0, line, name, CMixer::kVolume));
    EXPECT_EQ(name, "Capture");
    long min = 0;
    long max = 0;
    ASSERT_TRUE(mixer.GetControlRange(line, CMixer::kVolume, min, max));
    ASSERT_LT(min, max);
    const long before = mixer.GetValue(line, CMixer::kVolume);
    const long middle = min + (max - min) / 2;
    ASSERT_TRUE(mixer.SetValue(line, CMixer::kVolume, middle));
    EXPECT_NEAR(mixer.GetValue(line, CMixer::kVolume), middle, (max - min) / 100 + 1);
    EXPECT_TRUE(mixer.SetValue(line, CMixer::kVolume, before));
}

// A change made through another handle (as another mixer program would) is
// reported: the descriptor becomes readable and the control is named.
TEST(AlsaMixer, ChangesMadeElsewhereAreReported) {
    CAlsaWaveSystem system;
    const int in = IndexOf(system, false, "pulse");
    ASSERT_GT(in, 0);
    CAlsaMixerControls watched(system);
    CMixer mixer(watched);
    ASSERT_TRUE(mixer.Open(in, true));
    uint32_t line = 0;
    std::string name;
    ASSERT_TRUE(mixer.GetLine(0, line, name, CMixer::kVolume));
    long min = 0;
    long max = 0;
    ASSERT_TRUE(mixer.GetControlRange(line, CMixer::kVolume, min, max));
    const int fd = mixer.ChangeDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(mixer.TakeChangedControls().empty());  // nothing yet, and no wait

    CAlsaMixerControls other(system);
    CMixer elsewhere(other);
    ASSERT_TRUE(elsewhere.Open(in, true));
    const long before = elsewhere.GetValue(line, CMixer::kVolume);
    const long next = before == min ? max : min;
    ASSERT_TRUE(elsewhere.SetValue(line, CMixer::kVolume, next));

    const int volume = mixer.GetControlId(line, CMixer::kVolume);
    bool reported = false;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!reported && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 100);
        const std::vector<int> changed = mixer.TakeChangedControls();
        reported = std::find(changed.begin(), changed.end(), volume) != changed.end();
    }
    EXPECT_TRUE(reported);
    EXPECT_NEAR(mixer.GetValue(line, CMixer::kVolume), next, (max - min) / 100 + 1);
    EXPECT_TRUE(elsewhere.SetValue(line, CMixer::kVolume, before));
}

// A card's own mixer, where the machine has a card.
TEST(AlsaMixer, ACardsRecordingLines) {
    CAlsaWaveSystem system;
    int card = -1;
    for (int i = 0; i < system.NumDevices(false) && card < 0; ++i) {
        if (system.Devices(false)[static_cast<size_t>(i)].pcm.rfind("hw:", 0) == 0) card = i;
    }
    if (card < 0) GTEST_SKIP() << "this machine has no sound card";
    CAlsaMixerControls controls(system);
    CMixer mixer(controls);
    ASSERT_TRUE(mixer.Open(card, true));
    EXPECT_GE(mixer.GetLineCount(), 1);
}

}  // namespace
}  // namespace kestrel
