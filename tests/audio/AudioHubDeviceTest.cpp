// Tests of the audio hub's device side: library playback idle and in a call, voice-over, the notify sound,
// levels, peaks and the metering sink.
#include <gtest/gtest.h>

#include <cmath>

#include "HubTestRig.h"
#include "audio/AudioDevices.h"
#include "audio/CoreCapture.h"
#include "audio/CorePlay.h"

namespace kestrel::test {
namespace {

class AudioHubDevice : public HubTest {
protected:
    // A library item of the given samples; mono items end in ".mpcm",
    // stereo ones in ".spcm".
    std::string WriteItem(const std::vector<int16_t>& samples, int channels) {
        const std::string path = PathOf(channels == 1 ? "0001.mpcm" : "0002.spcm");
        const std::vector<uint8_t> bytes = Bytes(samples);
        WriteAll(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return path;
    }

    // Samples of one channel of an interleaved recording.
    static std::vector<int16_t> Channel(const std::vector<int16_t>& interleaved, int channels, int channel) {
        std::vector<int16_t> out;
        for (size_t i = static_cast<size_t>(channel); i < interleaved.size();
             i += static_cast<size_t>(channels)) {
            out.push_back(interleaved[i]);
        }
        return out;
    }

    // The last count samples of a sequence.
    static std::vector<int16_t> Tail(const std::vector<uint8_t>& bytes, size_t count) {
        std::vector<int16_t> all = Samples(bytes.data(), bytes.size());
        if (all.size() > count) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(count));
        return all;
    }
    static std::vector<int16_t> Tail(std::vector<int16_t> all, size_t count) {
        if (all.size() > count) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(count));
        return all;
    }

    static void ExpectAll(const std::vector<int16_t>& samples, int value) {
        ASSERT_FALSE(samples.empty());
        size_t wrong = 0;
        for (int16_t s : samples) wrong += s != value;
        EXPECT_EQ(wrong, 0u) << "of " << samples.size() << " samples, first " << samples.front()
                             << ", expected " << value;
    }

    // Opens an item for the next StartPlayback and waits (generously: the
    // player's thread runs at a low priority on a busy machine) until the
    // player has it.
    void OpenItem(const std::string& path) {
        hub_->SetPlayFile(path);
        ASSERT_TRUE(hub_->Player().WaitIdle(10000));
    }

    // Runs idle passes until the hub reports the end of the item (at most
    // limitMs of simulated time); returns the progress then.
    bool RunIdleToEnd(int limitMs, int32_t& position, int32_t& length) {
        for (int ms = 0; ms < limitMs; ++ms) {
            if (hub_->GetPlaybackProgress(position, length)) return true;
            RunIdle(1);
        }
        return hub_->GetPlaybackProgress(position, length);
    }
};

// Idle, an item plays through the output at 48000 Hz in its own channel
// count, sample for sample, and its end and length are reported.
TEST_F(AudioHubDevice, IdlePlaybackPlaysTheItemWholeAndReportsItsEnd) {
    struct Case {
        const char* name;
        int channels;
    };
    const Case cases[] = {{"mono", 1}, {"stereo", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeHub();
        // 1.5 s of a pattern without zeros, so the start of the item can be
        // found in the recording.
        const size_t frames = 72000;
        std::vector<int16_t> item(frames * static_cast<size_t>(c.channels));
        for (size_t i = 0; i < item.size(); ++i) item[i] = static_cast<int16_t>(1000 + (i * 37) % 20000);
        OpenItem(WriteItem(item, c.channels));
        ASSERT_TRUE(hub_->StartPlayback());
        ASSERT_TRUE(hub_->Playing());
        ASSERT_NE(hub_->SharedOutput(), nullptr);
        EXPECT_NE(hub_->SharedOutput()->ClientHandle(), 0u);
        // Local playback: no start-up hold, no muting, no corrections.
        EXPECT_EQ(hub_->SharedOutput()->SmoothingMode(), 30);

        int32_t position = -1;
        int32_t length = -1;
        ASSERT_TRUE(RunIdleToEnd(4000, position, length));
        // The player ends an item with one read block (8192 bytes) of
        // silence, which counts as taken.
        EXPECT_EQ(length, 1500);
        EXPECT_GE(position, 1500);
        EXPECT_LE(position, 1500 + 8192 / (96 * c.channels) + 1);
        RunIdle(200);  // what is queued in the device plays out

        const std::vector<int16_t> played = Played();
        ASSERT_EQ(device_->RecordingChannels(0), 2);
        for (int ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(ch);
            const std::vector<int16_t> out = Channel(played, 2, ch);
            const std::vector<int16_t> in = Channel(item, c.channels, c.channels == 1 ? 0 : ch);
            auto start = std::find_if(out.begin(), out.end(), [](int16_t s) { return s != 0; });
            ASSERT_GE(out.end() - start, static_cast<std::ptrdiff_t>(in.size()));
            EXPECT_TRUE(std::equal(in.begin(), in.end(), start));
            EXPECT_TRUE(std::all_of(start + static_cast<std::ptrdiff_t>(in.size()), out.end(),
                                    [](int16_t s) { return s == 0; }));
        }

        ASSERT_TRUE(hub_->StopPlayback());
        EXPECT_FALSE(hub_->Playing());
        EXPECT_EQ(hub_->SharedOutput()->ClientHandle(), 0u);
        EXPECT_FALSE(hub_->GetPlaybackProgress(position, length));
        EXPECT_EQ(position, 0);
        // Nothing to stop, pause or resume any more.
        EXPECT_FALSE(hub_->StopPlayback());
        EXPECT_FALSE(hub_->PausePlayback());
        EXPECT_FALSE(hub_->ResumePlayback());
    }
}

// The position counts the bytes taken from the player: 96000 bytes of mono
// at 48000 Hz are one second.
TEST_F(AudioHubDevice, ProgressCountsTheAudioTakenFromThePlayer) {
    MakeHub();
    OpenItem(WriteItem(std::vector<int16_t>(48000 * 3, 5000), 1));
    ASSERT_TRUE(hub_->StartPlayback());
    int32_t position = -1;
    int32_t length = -1;
    EXPECT_FALSE(hub_->GetPlaybackProgress(position, length));
    EXPECT_EQ(length, 3000);
    EXPECT_EQ(position, 0);
    RunIdle(1000);
    EXPECT_FALSE(hub_->GetPlaybackProgress(position, length));
    // The hub reads ahead of the device by at most its decoded-audio buffer
    // (18432 bytes, 192 ms of mono) and what the output client queues (50
    // blocks of 3 ms).
    const int readAheadMs = 192 + 50 * 3;
    EXPECT_GE(position, 1000);
    EXPECT_LE(position, 1000 + readAheadMs);
}

TEST_F(AudioHubDevice, PlaybackNeedsAnOpenItemAndAnOutput) {
    MakeHub();
    EXPECT_FALSE(hub_->StartPlayback());
    OpenItem(PathOf("missing.mpcm"));
    EXPECT_FALSE(hub_->StartPlayback());
    EXPECT_FALSE(hub_->Playing());

    SetInt("CoreAudio", "Output", 4);
    MakeHub();
    OpenItem(WriteItem(std::vector<int16_t>(48000, 5000), 1));
    EXPECT_FALSE(hub_->StartPlayback());
    EXPECT_FALSE(hub_->Playing());
    std::string text;
    ASSERT_TRUE(hub_->TakeErrorText(text));
    EXPECT_EQ(text, "Output device error: render endpoint 4 does not exist (there are 1)");
}

// Idle, pausing holds the output where it is and resuming goes on from there.
TEST_F(AudioHubDevice, IdlePausePausesTheOutput) {
    MakeHub();
    OpenItem(WriteItem(std::vector<int16_t>(48000 * 3, 5000), 1));
    ASSERT_TRUE(hub_->StartPlayback());
    RunIdle(300);
    ASSERT_TRUE(hub_->PausePlayback());
    EXPECT_TRUE(hub_->PlaybackPaused());
    EXPECT_TRUE(hub_->SharedOutput()->Paused());
    int32_t before = 0;
    int32_t length = 0;
    hub_->GetPlaybackProgress(before, length);
    const size_t playedBefore = Played().size();
    RunIdle(300);
    int32_t after = 0;
    hub_->GetPlaybackProgress(after, length);
    // The hub's own buffer may top up once; the device plays nothing.
    EXPECT_LE(after - before, 200);
    const std::vector<int16_t> all = Played();
    const std::vector<int16_t> pausedOut(all.begin() + static_cast<std::ptrdiff_t>(playedBefore), all.end());
    EXPECT_TRUE(std::none_of(pausedOut.begin(), pausedOut.end(), [](int16_t s) { return s == 5000; }));
    ASSERT_TRUE(hub_->ResumePlayback());
    EXPECT_FALSE(hub_->SharedOutput()->Paused());
    RunIdle(300);
    hub_->GetPlaybackProgress(after, length);
    EXPECT_GE(after - before, 250);
}

// In a call the item goes into the sent audio, at the encoder's format:
// without voice-over it replaces the microphone, with voice-over it is added
// to it and clipped (30000 + 10000 gives 32767). The output plays the item
// alone so the operator hears what is mixed in.
TEST_F(AudioHubDevice, InACallTheItemReplacesOrJoinsTheMicrophone) {
    struct Case {
        const char* name;
        CodingParams coding;
        bool voiceOver;
        int microphone;
        int library;
        int sent;
    };
    const Case cases[] = {
        {"replaces, mono", Coding(CT_PCM, 48000, DM_MONO), false, 30000, 10000, 10000},
        {"voice-over clips, mono", Coding(CT_PCM, 48000, DM_MONO), true, 30000, 10000, 32767},
        {"voice-over clips below, stereo", Coding(CT_PCM, 48000, DM_STEREO), true, -30000, -10000, -32768},
        {"voice-over adds, stereo", Coding(CT_PCM, 48000, DM_STEREO), true, 3000, -1000, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options_ = SimulatedDevice();
        CaptureSamples(std::vector<int16_t>(4800, static_cast<int16_t>(c.microphone)), 1);
        loopback_ = false;  // the decoder plays silence: the output carries only the mix
        sent_.clear();
        link_.clear();
        MakeHub();
        StartCall(c.coding);
        Run(300, c.coding, c.coding);
        const int channels = ChannelsOfMode(c.coding.DeviceMode);
        OpenItem(WriteItem(
            std::vector<int16_t>(48000 * 5 * static_cast<size_t>(channels), static_cast<int16_t>(c.library)),
            channels));
        hub_->SetVoiceOver(c.voiceOver);
        ASSERT_TRUE(hub_->StartPlayback());
        sent_.clear();
        Run(1000, c.coding, c.coding);
        ExpectAll(Tail(sent_, 9600), c.sent);
        ExpectAll(Tail(Played(), 9600), c.library);
        // The meter sees the sent (mixed) audio.
        EXPECT_EQ(hub_->Meter().Get(CLevelMeterSink::kSent).rate, 48000);
        int left = 0;
        int right = 0;
        hub_->Meter().TakePeaks(CLevelMeterSink::kSent, left, right);
        EXPECT_GE(left, std::abs(c.sent));
        EXPECT_GE(right, std::abs(c.sent));
        int32_t position = 0;
        int32_t length = 0;
        EXPECT_FALSE(hub_->GetPlaybackProgress(position, length));
        EXPECT_EQ(length, 5000);
        // The capture client may hand over one block (6 ms) captured before
        // the playback started.
        EXPECT_GT(position, 900);
        EXPECT_LE(position, 1000 + 6);
    }
}

// Pausing in a call leaves the output running; only the library audio stops,
// and the microphone is sent again. Resuming brings the item back.
TEST_F(AudioHubDevice, PauseInACallStopsOnlyTheLibraryAudio) {
    const CodingParams c = Coding(CT_PCM, 48000, DM_MONO);
    CaptureSamples(std::vector<int16_t>(4800, 20000), 1);
    loopback_ = false;
    MakeHub();
    StartCall(c);
    Run(300, c, c);
    OpenItem(WriteItem(std::vector<int16_t>(48000 * 5, 7000), 1));
    ASSERT_TRUE(hub_->StartPlayback());
    Run(500, c, c);
    ExpectAll(Tail(sent_, 4800), 7000);
    const uint32_t output = hub_->SharedOutput()->ClientHandle();

    ASSERT_TRUE(hub_->PausePlayback());
    int32_t before = 0;
    int32_t length = 0;
    hub_->GetPlaybackProgress(before, length);
    Run(500, c, c);
    EXPECT_EQ(hub_->SharedOutput()->ClientHandle(), output);
    EXPECT_FALSE(hub_->SharedOutput()->Paused());
    ExpectAll(Tail(sent_, 4800), 20000);
    int32_t after = 0;
    hub_->GetPlaybackProgress(after, length);
    EXPECT_EQ(after, before);

    ASSERT_TRUE(hub_->ResumePlayback());
    Run(500, c, c);
    ExpectAll(Tail(sent_, 4800), 7000);

    // Stopping in a call leaves the output to the call as well.
    ASSERT_TRUE(hub_->StopPlayback());
    EXPECT_EQ(hub_->SharedOutput()->ClientHandle(), output);
    Run(300, c, c);
    ExpectAll(Tail(sent_, 4800), 20000);
}

// An item that ends in a call is reported as ended, and what follows is the
// microphone again only after the engine stops the playback; meanwhile the
// sent audio is silence where the item has run out.
TEST_F(AudioHubDevice, AnItemThatEndsInACallIsReportedAndFollowedBySilence) {
    const CodingParams c = Coding(CT_PCM, 48000, DM_MONO);
    CaptureSamples(std::vector<int16_t>(4800, 20000), 1);
    MakeHub();
    StartCall(c);
    Run(300, c, c);
    OpenItem(WriteItem(std::vector<int16_t>(48000 / 2, 7000), 1));
    ASSERT_TRUE(hub_->StartPlayback());
    int32_t position = 0;
    int32_t length = 0;
    bool ended = false;
    for (int ms = 0; ms < 2000 && !ended; ++ms) {
        Run(1, c, c);
        ended = hub_->GetPlaybackProgress(position, length);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(length, 500);
    EXPECT_GE(position, 500);
    EXPECT_LE(position, 500 + 8192 / 96 + 1);
    Run(200, c, c);
    ExpectAll(Tail(sent_, 4800), 0);
}

// The notify sound joins the output of a running call once, at its level of
// 6 (x e^-0.6), and never while a library item plays, before a call, or when
// there is no sound.
TEST_F(AudioHubDevice, TheNotifySoundPlaysIntoTheOutputOfACall) {
    struct Case {
        const char* name;
        bool loaded;
        bool inCall;
        bool libraryPlays;
        bool plays;
    };
    const Case cases[] = {
        {"in a call", true, true, false, true},
        {"before a call", true, false, false, false},
        {"while an item plays", true, true, true, false},
        {"no sound", false, true, false, false},
    };
    const CodingParams c = Coding(CT_PCM, 48000, DM_STEREO);
    const int16_t sample = 10000;
    const int expected = static_cast<int>(sample * std::exp(-0.6));
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        options_ = SimulatedDevice();
        loopback_ = false;
        notify_->opens = t.loaded;
        notify_->params = Coding(CT_PCM, 48000, DM_MONO);
        notify_->pcm = Bytes(std::vector<int16_t>(12000, sample));  // 250 ms
        MakeHub();
        EXPECT_EQ(*openedPath_, (fs::current_path() / "Notify.Wav").string());
        EXPECT_EQ(hub_->Notify().IsLoaded(), t.loaded);
        if (t.inCall) {
            StartCall(c);
            Run(300, c, c);
        }
        if (t.libraryPlays) {
            OpenItem(WriteItem(std::vector<int16_t>(48000 * 3, 0), 1));
            ASSERT_TRUE(hub_->StartPlayback());
        }
        hub_->PlayNotifySound();
        EXPECT_EQ(hub_->NotifyPlaying(), t.plays);
        if (t.inCall) {
            Run(2000, c, c);
        } else {
            RunIdle(2000);
        }
        // The sound and the second of silence behind it are used up.
        EXPECT_FALSE(hub_->NotifyPlaying());
        const std::vector<int16_t> played = Played();
        const auto heard = std::count(played.begin(), played.end(), static_cast<int16_t>(expected));
        EXPECT_EQ(heard, t.plays ? 2 * 12000 : 0);
    }
}

// The output level and the output boost add up; the level divides by
// e^(-0.1 x level).
TEST_F(AudioHubDevice, OutputLevelAddsTheBoost) {
    struct Case {
        int boost;
        int level;
    };
    const Case cases[] = {{0, -10}, {3, -10}, {0, 0}, {-5, 2}};
    const CodingParams c = Coding(CT_PCM, 48000, DM_MONO);
    for (const Case& t : cases) {
        SCOPED_TRACE(t.boost);
        SCOPED_TRACE(t.level);
        options_ = SimulatedDevice();
        SetInt("Audio", "OutputBoost", t.boost);
        CaptureSamples(std::vector<int16_t>(4800, 20000), 1);
        loopback_ = true;
        MakeHub();
        StartCall(c);
        hub_->SetOutputLevel(t.level);
        Run(800, c, c);
        const double expected = 20000 * std::exp(0.1 * (t.level + t.boost));
        for (int16_t s : Tail(Played(), 4800)) ASSERT_NEAR(s, expected, 1.0);
    }
}

// Peaks of the sent side follow what is sent: the input, the item while it
// plays, both added with voice-over, the input again while it is paused.
// Each read only raises the caller's values.
TEST_F(AudioHubDevice, SentPeaksFollowTheSentSource) {
    const CodingParams c = Coding(CT_PCM, 48000, DM_STEREO);
    CaptureSamples(std::vector<int16_t>(4800, 20000), 1);
    loopback_ = false;
    MakeHub();
    StartCall(c);
    Run(300, c, c);
    OpenItem(WriteItem(std::vector<int16_t>(48000 * 2 * 5, 6000), 2));

    struct Step {
        const char* name;
        int action;  // 0 none, 1 start playback, 2 voice-over on, 3 pause
        int peak;
    };
    const Step steps[] = {
        {"microphone", 0, 20000},
        {"item", 1, 6000},
        {"item over the microphone", 2, 26000},
        {"paused", 3, 20000},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.action == 1) {
            ASSERT_TRUE(hub_->StartPlayback());
        } else if (s.action == 2) {
            hub_->SetVoiceOver(true);
        } else if (s.action == 3) {
            ASSERT_TRUE(hub_->PausePlayback());
        }
        Run(200, c, c);
        int32_t left = 0;
        int32_t right = 0;
        hub_->GetPeakLevels(0, left, right);  // the receive side is separate
        left = right = 0;
        hub_->GetPeakLevels(1, left, right);  // drops the peaks of the change
        Run(100, c, c);
        left = right = 0;
        hub_->GetPeakLevels(1, left, right);
        EXPECT_EQ(left, s.peak);
        EXPECT_EQ(right, s.peak);
        left = right = 32000;
        hub_->GetPeakLevels(1, left, right);
        EXPECT_EQ(left, 32000);
        EXPECT_EQ(right, 32000);
    }
}

// The receive side's peaks are the output's, and the metering sink hears
// both directions in their formats.
TEST_F(AudioHubDevice, ReceivePeaksAndTheMeterFollowTheCall) {
    const CodingParams c = Coding(CT_PCM, 32000, DM_MONO);
    CaptureSamples(std::vector<int16_t>(4800, 12000), 1);
    MakeHub();
    StartCall(c);
    Run(600, c, c);
    int32_t left = 0;
    int32_t right = 0;
    hub_->GetPeakLevels(0, left, right);
    left = right = 0;
    Run(100, c, c);
    hub_->GetPeakLevels(0, left, right);
    // A constant passes the rate converters at their gain each way.
    const double level = 12000 * CRateConverter::Gain * CRateConverter::Gain;
    EXPECT_NEAR(left, level, 0.02 * level);
    EXPECT_NEAR(right, level, 0.02 * level);

    const CLevelMeterSink& meter = hub_->Meter();
    for (auto side : {CLevelMeterSink::kSent, CLevelMeterSink::kReceived}) {
        SCOPED_TRACE(side);
        EXPECT_EQ(meter.Get(side).rate, 32000);
        EXPECT_EQ(meter.Get(side).deviceMode, DM_MONO);
        EXPECT_GT(meter.Get(side).bytes, 32000);
    }
    int l = 0;
    int r = 0;
    hub_->Meter().TakePeaks(CLevelMeterSink::kSent, l, r);
    EXPECT_NEAR(l, 12000 * CRateConverter::Gain, 0.02 * 12000);
}

// Smoothing, mute and pause reach the shared-mode clients.
TEST_F(AudioHubDevice, SmoothingMuteAndPauseReachTheClients) {
    const CodingParams c = Coding(CT_PCM, 48000, DM_STEREO);
    CaptureSamples(std::vector<int16_t>(4800, 12000), 1);
    MakeHub();
    StartCall(c);
    hub_->SetSmoothing(0, 100, 0);
    EXPECT_EQ(hub_->SharedOutput()->SmoothingMode(), 100);
    hub_->SetSmoothing(10, 20, 1);
    EXPECT_EQ(hub_->SharedOutput()->SmoothingMode(), 20);
    EXPECT_GT(hub_->SharedOutput()->Correction(), 0);
    hub_->SetSmoothing(10, 20, 0);
    Run(600, c, c);
    ASSERT_NE(Tail(Played(), 960).back(), 0);

    hub_->SetOutputMute(true);
    Run(200, c, c);
    ExpectAll(Tail(Played(), 960), 0);
    hub_->SetOutputMute(false);
    Run(400, c, c);
    ExpectAll(Tail(Played(), 960), 12000);

    hub_->SetOutputPaused(true);
    EXPECT_TRUE(hub_->SharedOutput()->Paused());
    hub_->SetOutputPaused(false);
    EXPECT_FALSE(hub_->SharedOutput()->Paused());
}

// A change of interface kind during a call must not leave the shared-mode
// clients running when the call's directions stop.
TEST_F(AudioHubDevice, StoppingAfterAChangeOfKindStillStopsTheClients) {
    const CodingParams c = Coding(CT_PCM, 48000, DM_STEREO);
    MakeHub();
    StartCall(c);
    Run(100, c, c);
    CCorePlay* play = hub_->SharedOutput();
    CCoreCapture* capture = hub_->SharedInput();
    ASSERT_NE(play->ClientHandle(), 0u);
    ASSERT_NE(capture->ClientHandle(), 0u);
    SetInt("Audio", "Interface", AIK_WAVE);
    hub_->ApplyAudioSettings(Settings());
    EXPECT_EQ(hub_->InterfaceKind(), AIK_WAVE);
    hub_->StopDecoder();
    hub_->StopEncoder();
    EXPECT_EQ(play->ClientHandle(), 0u);
    EXPECT_EQ(capture->ClientHandle(), 0u);
}

// Shared-mode endpoints count only when the sound server answers when the hub
// starts: without one the shared-mode kind runs on WAVE devices (also after
// the settings are applied again); the other kinds stay as set.
TEST_F(AudioHubDevice, SharedModeWithoutASoundServerFallsBackToWave) {
    struct Case {
        int kind;
        bool server;
        int used;
    };
    const Case cases[] = {{AIK_SHARED, true, AIK_SHARED},
                          {AIK_SHARED, false, AIK_WAVE},
                          {AIK_WAVE, true, AIK_WAVE},
                          {AIK_ASIO, false, AIK_ASIO}};
    for (const Case& c : cases) {
        SetInt("Audio", "Interface", c.kind);
        options_.available = c.server;
        MakeHub();
        EXPECT_EQ(hub_->InterfaceKind(), c.used) << c.kind << " " << c.server;
        hub_->ApplyAudioSettings(Settings());
        EXPECT_EQ(hub_->InterfaceKind(), c.used) << c.kind << " " << c.server;
    }
    // The fallen-back kind fails with the WAVE texts, not the shared-mode ones.
    SetInt("Audio", "Interface", AIK_SHARED);
    options_.available = false;
    MakeHub();
    EXPECT_EQ(hub_->SharedOutput(), nullptr);
    hub_->StoreEncoderCoding(Coding(CT_PCM, 48000, DM_STEREO));
    EXPECT_FALSE(hub_->StartEncoder());
    std::string text;
    ASSERT_TRUE(hub_->TakeErrorText(text));
    EXPECT_EQ(text, WaveDeviceErrorText(2, false));
}

}  // namespace
}  // namespace kestrel::test
