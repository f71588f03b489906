// Tests of the engine's call work: two engines hold calls over in-memory stand-ins of the link and the audio
// hub on a hand-stepped clock.
#include "app/CallWorker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FakeCallParts.h"
#include "app/CodecEngine.h"
#include "platform/Clock.h"
#include "store/AppState.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::FakeHub;
using test::FakeLink;
using test::FakeNetwork;

// One engine with its worker over the stand-ins, stepped by the test.
struct Side {
    CCallWorker* worker = nullptr;
    // What the owner's parts have made, and the audio settings they read.
    int linksMade = 0;
    int hubsMade = 0;
    AudioHubSettings audioSettings;
    CAudioRecordingSink* recordingSink = nullptr;  // set before the start
    CCodecEngine engine{[this](EngineShared& shared) {
        shared.changeScheduling = false;
        CallWorkerParts parts = test::FakeCallParts();
        parts.makeLink = [this, make = parts.makeLink] {
            ++linksMade;
            return make();
        };
        parts.makeAudio = [this, make = parts.makeAudio] {
            ++hubsMade;
            return make();
        };
        parts.audioSettings = [this] { return audioSettings; };
        parts.recordingSink = recordingSink;
        auto w = std::make_unique<CCallWorker>(shared, std::move(parts));
        worker = w.get();
        return w;
    }};
    std::vector<EngineEvent> events;
    std::vector<int32_t> states;

    void Drain() {
        EngineEvent e;
        while (engine.Events().Take(e)) {
            events.push_back(e);
            if (e.message == WM_ENGINE_STATE && (states.empty() || states.back() != int32_t(e.wParam)))
                states.push_back(static_cast<int32_t>(e.wParam));
        }
    }
    FakeLink& Link() { return static_cast<FakeLink&>(*worker->Link()); }
    FakeHub& Hub() { return static_cast<FakeHub&>(*worker->Hub()); }
    // The messages 1036-1042 in order, without 1035.
    std::vector<EngineEvent> CallMessages() const {
        std::vector<EngineEvent> out;
        for (const EngineEvent& e : events)
            if (e.message >= WM_ENGINE_RX_CODING && e.message <= WM_ENGINE_MEASURED) out.push_back(e);
        return out;
    }
};

class CallWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kestrel-callworker-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        FakeNetwork::RefuseConnect() = 0;
        ResetAppState();
        UseSettings("caller", "[Main]\nIDString=Studio Caller\n");
    }
    void TearDown() override {
        CSettings::SetDefaultPath("");
        CRegistryKey::SetStorePath("");
        fs::remove_all(dir_);
    }

    // The engines read the process-wide settings file; each side gets its
    // own while it starts and answers.
    void UseSettings(const std::string& name, const std::string& text) {
        const fs::path ini = dir_ / (name + ".ini");
        if (!fs::exists(ini)) std::ofstream(ini) << text;
        CSettings::SetDefaultPath(ini.string());
        CRegistryKey::SetStorePath((dir_ / (name + "-registry.ini")).string());
    }

    void StartSide(Side& side, const std::string& name, const std::string& ini) {
        UseSettings(name, ini);
        ASSERT_TRUE(side.engine.Start("Kestrel", -1, false));
        ASSERT_TRUE(side.engine.AttachWindow(nullptr));
        Step(side);
    }

    void Step(Side& side) {
        side.engine.Pass(clock_.Now());
        side.Drain();
    }
    // Advances the clock in 5 ms steps, stepping both engines each time.
    void Run(uint32_t ms, std::function<bool()> until = nullptr) {
        for (uint32_t t = 0; t < ms; t += 5) {
            clock_.Advance(5);
            Step(caller_);
            Step(answerer_);
            if (until && until()) return;
        }
    }
    // Calls a queued operation that posts two commands while the engines run.
    bool WhileRunning(const std::function<bool()>& operation) {
        std::atomic<bool> done{false};
        bool result = false;
        std::thread t([&] {
            result = operation();
            done = true;
        });
        while (!done) {
            Step(caller_);
            Step(answerer_);
            SleepMs(1);
        }
        t.join();
        return result;
    }

    PhonebookEntry Destination(const char* coding, int32_t netType = NT_TYPE1, int32_t subType = 0,
                               int32_t fixedMs = 0, int32_t direction = DIR_BIDIRECTIONAL) {
        PhonebookEntry d = PhonebookEntry::Blank();
        PhonebookEntry::SetText(d.Name, "Answerer");
        d.Kind = DK_INTERNET;
        PhonebookEntry::SetText(d.InetAddress, "127.0.0.1");
        d.InetPort = answerer_.Link().Port();
        d.NetType = netType;
        d.NetSubType = subType;
        d.FixedDelayMs = fixedMs;
        d.Coding.Clear();
        std::string c = coding;
        if (c == "pcm48s") {
            d.Coding.CodingType = CT_PCM, d.Coding.Samplerate = 48000, d.Coding.DeviceMode = DM_STEREO;
        } else if (c == "opus128s") {
            d.Coding.CodingType = CT_OPUS_MUSIC, d.Coding.CodingRate = 128000, d.Coding.Samplerate = 48000;
            d.Coding.DeviceMode = DM_STEREO;
        } else if (c == "pcm8m") {
            d.Coding.CodingType = CT_PCM, d.Coding.Samplerate = 8000, d.Coding.DeviceMode = DM_MONO;
        } else if (c == "lossless44s") {
            d.Coding.CodingType = CT_LOSSLESS, d.Coding.Samplerate = 44100, d.Coding.DeviceMode = DM_STEREO;
        }
        d.Coding.Direction = direction;
        EXPECT_TRUE(d.Coding.Complete(true, false));
        return d;
    }

    void StartBoth(const std::string& answererIni = "[Main]\nIDString=Studio Answerer\n") {
        StartSide(caller_, "caller", "[Main]\nIDString=Studio Caller\n");
        StartSide(answerer_, "answerer", answererIni);
        Run(50);
        ASSERT_EQ(caller_.engine.GetState(), StateIdle);
        ASSERT_EQ(answerer_.engine.GetState(), StateIdle);
        // Both listen, as after start-up.
        ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Listen(); }));
        ASSERT_TRUE(WhileRunning([&] { return answerer_.engine.Listen(); }));
        Run(20);
        ASSERT_GT(answerer_.Link().Port(), 0);
    }

    bool Streaming() {
        return caller_.engine.GetState() == StateStreaming && answerer_.engine.GetState() == StateStreaming &&
               !caller_.CallMessages().empty() && answerer_.worker->ReceiveCoding().CodingType != CT_NONE &&
               caller_.worker->ReceiveCoding().CodingType != CT_NONE;
    }

    fs::path dir_;
    ManualClock clock_{100000};
    Side caller_;
    Side answerer_;
};

TEST_F(CallWorkerTest, CallComesUpThroughTheStatesAndMessagesOfEachSide) {
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination("pcm48s")); }));
    Run(5000, [&] { return Streaming(); });
    Run(1500);  // the first-audio timer sends the versions
    ASSERT_TRUE(Streaming());

    EXPECT_EQ(caller_.states,
              (std::vector<int32_t>{StateNone, StateIdle, StateCalling, StateConnected, StateStreaming}));
    EXPECT_EQ(answerer_.states, (std::vector<int32_t>{StateNone, StateIdle, StateConnected, StateStreaming}));

    const uint32_t k = DK_INTERNET;
    const std::vector<EngineEvent> callerWant = {
        {WM_ENGINE_TX_CODING, 0, 0}, {WM_ENGINE_TX_STATUS, 32, k}, {WM_ENGINE_RX_STATUS, 16, k},
        {WM_ENGINE_RX_CODING, 0, k}, {WM_ENGINE_RX_STATUS, 32, k}, {WM_ENGINE_REMOTE_VERSION, 0, 0},
    };
    std::vector<EngineEvent> callerGot = caller_.CallMessages();
    EXPECT_EQ(callerGot, callerWant);
    const std::vector<EngineEvent> answererWant = {
        {WM_ENGINE_RX_STATUS, 16, k},     {WM_ENGINE_TX_STATUS, 16, k}, {WM_ENGINE_TX_CODING, 0, k},
        {WM_ENGINE_TX_STATUS, 32, k},     {WM_ENGINE_RX_CODING, 0, k},  {WM_ENGINE_RX_STATUS, 32, k},
        {WM_ENGINE_REMOTE_VERSION, 0, 0},
    };
    EXPECT_EQ(answerer_.CallMessages(), answererWant);

    // Each side holds the other's version record and connection parameters.
    EXPECT_EQ(caller_.engine.GetRemoteVersion().UserNameText(), "Studio Answerer");
    EXPECT_EQ(answerer_.engine.GetRemoteVersion().UserNameText(), "Studio Caller");
    EXPECT_EQ(caller_.engine.GetRemoteInfo().InetPort, caller_.Link().Peer()->Port());

    // The answerer answers with the caller's own coding (same settings).
    EXPECT_EQ(answerer_.engine.GetTransmitCoding().CodingType, CT_PCM);
    EXPECT_EQ(answerer_.engine.GetReceiveCoding().DeviceMode, DM_STEREO);
    EXPECT_TRUE(caller_.engine.IsInCall());
    EXPECT_TRUE(answerer_.engine.IsInCall());
}

TEST_F(CallWorkerTest, AudioCrossesFrameByFrameInBothDirectionsUnchanged) {
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination("pcm48s")); }));
    Run(5000, [&] { return Streaming(); });
    Run(3000);
    // What one side's encoder produced and the link carried is what the
    // other side's decoder was given, byte for byte, after the start.
    for (Side* s : {&caller_, &answerer_}) {
        FakeLink& link = s->Link();
        FakeHub& remoteHub = s == &caller_ ? answerer_.Hub() : caller_.Hub();
        const std::vector<uint8_t>& sent = link.Written();
        const std::vector<uint8_t>& got = remoteHub.played;
        ASSERT_GT(got.size(), 9600u);
        // The receiver drops what arrived before it knew the coding; the rest
        // is a contiguous run of what was sent, whole frames at a time.
        auto at = std::search(sent.begin(), sent.end(), got.begin(), got.begin() + 960);
        ASSERT_NE(at, sent.end());
        EXPECT_EQ((at - sent.begin()) % 960, 0);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), at));
        // The link was given exactly what the encoder produced, in order.
        const std::vector<uint8_t>& produced = s->Hub().produced;
        ASSERT_LE(sent.size(), produced.size());
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), produced.begin()));
    }
    // Rates are measured every two seconds: 960 bytes per 5 ms pass.
    int32_t rx = -1, tx = -1;
    caller_.engine.GetLinkStatistics(&rx, &tx, nullptr, nullptr);
    EXPECT_EQ(tx, 960 * 8 * 200);
    EXPECT_GT(rx, 0);
    // The output was unmuted once audio flowed.
    EXPECT_FALSE(answerer_.Hub().muted);
}

TEST_F(CallWorkerTest, DisconnectEndsBothSidesWithTheCleanUp) {
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination("opus128s")); }));
    Run(5000, [&] { return Streaming(); });
    const int oldAnswererPort = answerer_.Link().Port();
    caller_.events.clear();
    answerer_.events.clear();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Disconnect(); }));
    Run(200,
        [&] { return caller_.engine.GetState() == StateIdle && answerer_.engine.GetState() == StateIdle; });
    for (Side* s : {&caller_, &answerer_}) {
        SCOPED_TRACE(s == &caller_ ? "caller" : "answerer");
        EXPECT_EQ(s->engine.GetState(), StateIdle);
        EXPECT_FALSE(s->engine.IsInCall());
        EXPECT_EQ(s->engine.GetTransmitCoding().CodingType, CT_NONE);
        EXPECT_EQ(s->engine.GetReceiveCoding().CodingType, CT_NONE);
        const std::vector<EngineEvent> want = {{WM_ENGINE_TX_CODING, 0, 0}, {WM_ENGINE_RX_CODING, 0, 0}};
        EXPECT_EQ(s->CallMessages(), want);
        ASSERT_FALSE(s->events.empty());
        EXPECT_EQ(s->events.back().message, WM_ENGINE_STATE);
        EXPECT_EQ(s->events.back().wParam, uint32_t(StateIdle));
        // A fresh link listens for the next call; no error is left.
        EXPECT_GT(s->Link().Port(), 0);
        int32_t code = 0;
        EXPECT_FALSE(s->engine.TakeErrorCode(code));
    }
    EXPECT_NE(answerer_.Link().Port(), oldAnswererPort);

    // A second call works on the fresh parts.
    caller_.states.clear();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination("pcm48s")); }));
    Run(5000, [&] { return Streaming(); });
    EXPECT_TRUE(Streaming());
}

TEST_F(CallWorkerTest, SilentPeerEndsTheCallWith10054AfterSixSeconds) {
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination("pcm48s")); }));
    Run(5000, [&] { return Streaming(); });
    // The answerer vanishes without a word.
    answerer_.engine.Shutdown();
    const uint32_t start = clock_.Now();
    for (int i = 0; i < 2000 && caller_.engine.GetState() != StateIdle; ++i) {
        clock_.Advance(5);
        Step(caller_);
    }
    EXPECT_EQ(caller_.engine.GetState(), StateIdle);
    EXPECT_GE(clock_.Now() - start, 6000u);
    EXPECT_LT(clock_.Now() - start, 6100u);
    int32_t code = 0;
    ASSERT_TRUE(caller_.engine.TakeErrorCode(code));
    EXPECT_EQ(code, 10054);
}

TEST_F(CallWorkerTest, RefusedCallPassesThroughCallFailedWithItsCode) {
    StartBoth();
    FakeNetwork::RefuseConnect() = 10065;
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination("pcm48s")); }));
    Run(100);
    EXPECT_EQ(caller_.states, (std::vector<int32_t>{StateNone, StateIdle, StateCallFailed, StateIdle}));
    int32_t code = 0;
    ASSERT_TRUE(caller_.engine.TakeErrorCode(code));
    EXPECT_EQ(code, 10065);
    EXPECT_FALSE(caller_.engine.IsInCall());
}

TEST_F(CallWorkerTest, AnswerSettingsChooseTheAnswerersCoding) {
    StartBoth(
        "[Main]\nIDString=Studio Answerer\n[INet]\nAnswerSameSettings=0\nAnswer-CodingType=96\n"
        "Answer-CodingRate=24000\nAnswer-Samplerate=48000\nAnswer-DeviceMode=10\n");
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination("lossless44s")); }));
    Run(5000, [&] { return Streaming(); });
    ASSERT_TRUE(Streaming());
    CodingParams answer = answerer_.engine.GetTransmitCoding();
    EXPECT_EQ(answer.CodingType, CT_OPUS_VOICE);
    EXPECT_EQ(answer.CodingRate, 24000);
    EXPECT_EQ(answer.DeviceMode, DM_MONO);
    // The caller decodes what the answerer sends.
    EXPECT_EQ(caller_.engine.GetReceiveCoding().CodingType, CT_OPUS_VOICE);
    EXPECT_EQ(caller_.Hub().decoder.CodingType, CT_OPUS_VOICE);
    EXPECT_EQ(answerer_.Hub().decoder.CodingType, CT_LOSSLESS);
}

TEST_F(CallWorkerTest, TransmitOnlyDestination) {
    StartBoth();
    ASSERT_TRUE(WhileRunning(
        [&] { return caller_.engine.Connect(Destination("pcm48s", NT_TYPE1, 0, 0, DIR_TRANSMIT_ONLY)); }));
    Run(5000,
        [&] { return answerer_.engine.GetState() == StateStreaming && !answerer_.Hub().played.empty(); });
    EXPECT_EQ(answerer_.engine.GetState(), StateStreaming);
    EXPECT_FALSE(answerer_.Hub().played.empty());
    // The caller's coding says what it does; the stream's parameters carry
    // no direction, so the answerer answers as for any call.
    EXPECT_EQ(caller_.engine.GetTransmitCoding().Direction, DIR_TRANSMIT_ONLY);
    EXPECT_EQ(answerer_.engine.GetReceiveCoding().Direction, DIR_BIDIRECTIONAL);
    EXPECT_TRUE(caller_.Hub().encoderRunning);
}

TEST_F(CallWorkerTest, FixedDelayCallBuffersAndHoldsTheOutputUntilTheBufferFills) {
    StartBoth();
    ASSERT_TRUE(WhileRunning(
        [&] { return caller_.engine.Connect(Destination("pcm48s", NT_TYPE3, NST_FIXED_DELAY, 500)); }));
    Run(5000, [&] { return Streaming(); });
    ASSERT_TRUE(Streaming());
    int32_t rxFill = -2, txFree = -2;
    answerer_.engine.GetBufferFill(rxFill, txFree);
    // Held while the buffer fills (48 kHz stereo PCM: 960-byte frames).
    EXPECT_GE(rxFill, 0);
    EXPECT_LT(rxFill, 90);
    EXPECT_TRUE(answerer_.Hub().paused);
    EXPECT_TRUE(answerer_.Hub().played.empty());
    EXPECT_EQ(answerer_.worker->NetSubType(), NST_FIXED_DELAY);
    EXPECT_EQ(answerer_.worker->FixedDelayMs(), 500);
    EXPECT_EQ(answerer_.Hub().smoothing[1], 20);
    // After the delay the buffer has filled and the output runs.
    Run(2000);
    answerer_.engine.GetBufferFill(rxFill, txFree);
    EXPECT_GE(rxFill, 90);
    EXPECT_FALSE(answerer_.Hub().paused);
    EXPECT_FALSE(answerer_.Hub().played.empty());
}

TEST_F(CallWorkerTest, LocalLibraryPlaybackStates) {
    StartBoth();
    struct Step {
        int32_t command;
        int32_t state;
    };
    const Step steps[] = {{CmdPlay, StateLocalPlay},   {CmdPause, StateLocalPause}, {CmdPlay, StateLocalPlay},
                          {CmdPause, StateLocalPause}, {CmdPause, StateLocalPlay},  {CmdStopPlay, StateIdle}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        ASSERT_TRUE(WhileRunning([&] { return caller_.engine.PostCommand(s.command); }));
        Run(10);
        EXPECT_EQ(caller_.engine.GetState(), s.state);
    }
    // The end of the file stops playback.
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Play(); }));
    Run(10);
    ASSERT_EQ(caller_.engine.GetState(), StateLocalPlay);
    caller_.Hub().fileEnded = true;
    Run(10);
    EXPECT_EQ(caller_.engine.GetState(), StateIdle);
    EXPECT_FALSE(caller_.Hub().playing);
    int32_t position = 0, length = 0;
    caller_.engine.GetFileProgress(position, length);
    EXPECT_EQ(length, 5000);
}

TEST_F(CallWorkerTest, CallWhileAFilePlaysLocallyStopsPlaybackFirst) {
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Play(); }));
    Run(10);
    ASSERT_EQ(caller_.engine.GetState(), StateLocalPlay);
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination("pcm48s")); }));
    Run(5000, [&] { return Streaming(); });
    EXPECT_TRUE(Streaming());
    EXPECT_FALSE(caller_.Hub().playing);
}

TEST_F(CallWorkerTest, EncoderBacklogIsFlushedOnceAtEightKilohertz) {
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination("pcm8m")); }));
    Run(5000, [&] { return caller_.engine.GetState() == StateStreaming; });
    ASSERT_EQ(caller_.engine.GetState(), StateStreaming);
    Run(500);
    EXPECT_EQ(caller_.Hub().flushes, 0);
    Run(1500);
    EXPECT_EQ(caller_.Hub().flushes, 1);
    // The answer is the same coding; the answerer learns it when the caller
    // repeats its parameters (every 2 s until it has the answerer's).
    Run(2000);
    EXPECT_EQ(caller_.Hub().flushes, 1);
    EXPECT_EQ(answerer_.Hub().flushes, 1);
}

TEST_F(CallWorkerTest, EncoderBacklogIsKeptAtOtherRates) {
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination("pcm48s")); }));
    Run(5000, [&] { return Streaming(); });
    Run(2000);
    EXPECT_EQ(caller_.Hub().flushes, 0);
    EXPECT_EQ(answerer_.Hub().flushes, 0);
}

TEST_F(CallWorkerTest, CommandsThatDoNotFitTheStateDoNothing) {
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination("pcm48s")); }));
    Run(200, [&] { return caller_.engine.GetState() == StateCalling; });
    ASSERT_EQ(caller_.engine.GetState(), StateCalling);
    // Play while calling.
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Play(); }));
    Run(10);
    EXPECT_EQ(caller_.engine.GetState(), StateCalling);
    EXPECT_FALSE(caller_.Hub().playing);
    Run(5000, [&] { return Streaming(); });
    ASSERT_TRUE(Streaming());
    // Connect while streaming is accepted and changes nothing.
    const int port = caller_.Link().Peer()->Port();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination("opus128s")); }));
    Run(100);
    EXPECT_EQ(caller_.engine.GetState(), StateStreaming);
    EXPECT_EQ(caller_.Link().Peer()->Port(), port);
    EXPECT_EQ(caller_.Hub().encoder.CodingType, CT_PCM);
    // Measurement commands outside the measurement.
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.AcceptMeasurement(); }));
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.RepeatMeasurement(); }));
    Run(10);
    EXPECT_EQ(caller_.engine.GetState(), StateStreaming);
}

// The recording sink's side of the live-recording switch.
struct SwitchedSink final : CAudioRecordingSink {
    void SetReceiveFormat(int, int) override {}
    void SetSendFormat(int, int) override {}
    int PutReceived(const int16_t*, int bytes) override { return bytes; }
    int PutSent(const int16_t*, int bytes) override { return bytes; }
    void SetRecording(bool on) override {
        switches.push_back(on);
        recording = on;
    }
    bool IsRecording() const override { return recording; }
    std::vector<bool> switches;
    bool recording = false;
};

TEST_F(CallWorkerTest, TheLiveRecordingSwitchReachesTheRecordingSinkAndItsStateIsReported) {
    SwitchedSink sink;
    caller_.recordingSink = &sink;
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination("pcm48s")); }));
    Run(5000, [&] { return Streaming(); });
    ASSERT_TRUE(Streaming());
    EXPECT_FALSE(caller_.engine.IsLiveRecording());

    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.SetLiveRecording(true); }));
    Run(10);
    EXPECT_EQ(sink.switches, std::vector<bool>{true});
    EXPECT_TRUE(caller_.engine.IsLiveRecording());
    // A recording that ends by itself (its files lost) is told as ended.
    sink.recording = false;
    Run(10);
    EXPECT_FALSE(caller_.engine.IsLiveRecording());
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.SetLiveRecording(true); }));
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.SetLiveRecording(false); }));
    Run(10);
    EXPECT_EQ(sink.switches, (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(caller_.engine.IsLiveRecording());
    // The answerer has no sink: the switch is taken and changes nothing.
    ASSERT_TRUE(WhileRunning([&] { return answerer_.engine.SetLiveRecording(true); }));
    Run(10);
    EXPECT_FALSE(answerer_.engine.IsLiveRecording());
    EXPECT_EQ(answerer_.engine.GetState(), StateStreaming);
}

TEST_F(CallWorkerTest, IncomingCallStopsLocalPlaybackFirst) {
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return answerer_.engine.Play(); }));
    Run(10);
    ASSERT_EQ(answerer_.engine.GetState(), StateLocalPlay);
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination("pcm48s")); }));
    Run(5000, [&] { return Streaming(); });
    EXPECT_TRUE(Streaming());
    EXPECT_FALSE(answerer_.Hub().playing);
    // The answerer went from playing to idle before the call came up.
    const std::vector<int32_t> tail(answerer_.states.end() - 4, answerer_.states.end());
    EXPECT_EQ(tail, (std::vector<int32_t>{StateLocalPlay, StateIdle, StateConnected, StateStreaming}));
}

TEST_F(CallWorkerTest, EachSideAnnouncesWhatItDoesAgainstLossAndLearnsThePeers) {
    // Message 60 goes out when streaming starts; each side that hears it
    // knows that the other decodes in-band redundancy.
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination("opus128s")); }));
    Run(5000, [&] { return Streaming(); });
    ASSERT_TRUE(Streaming());
    Run(5000, [&] {
        return caller_.worker->LossNegotiation().PeerKnown() &&
               answerer_.worker->LossNegotiation().PeerKnown();
    });
    for (Side* side : {&caller_, &answerer_}) {
        const auto& sent = side->Link().SentControl();
        EXPECT_NE(std::find(sent.begin(), sent.end(), MSG_LOSS_PROTECTION), sent.end());
        EXPECT_TRUE(side->worker->LossNegotiation().PeerKnown());
        EXPECT_TRUE(side->worker->LossNegotiation().Encoder().redundancy);
        // The peer decodes redundancy, so this side's encoder is told to send it.
        EXPECT_TRUE(side->Hub().protection);
        EXPECT_EQ(side->engine.GetLossCounts(), LossCounts{});
    }
}

// The worker takes every link and hub from its owner's parts: at start,
// after each call and on a restart; the audio settings the owner reads at
// that moment go to the hub on a settings change and before a call.
TEST_F(CallWorkerTest, LinksHubsAndAudioSettingsComeFromTheOwnersParts) {
    StartBoth();
    EXPECT_EQ(caller_.linksMade, 1);
    EXPECT_EQ(caller_.hubsMade, 1);

    caller_.audioSettings.interfaceKind = 1;
    caller_.audioSettings.coreOutput = 4;
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.ApplyAudioSettings(); }));
    Run(10);
    EXPECT_EQ(caller_.Hub().applied.interfaceKind, 1);
    EXPECT_EQ(caller_.Hub().applied.coreOutput, 4);

    caller_.audioSettings.monoMix = 1;
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination("pcm48s")); }));
    Run(5000, [&] { return Streaming(); });
    ASSERT_TRUE(Streaming());
    EXPECT_EQ(caller_.Hub().prepared, 1);
    EXPECT_EQ(caller_.Hub().applied.monoMix, 1);

    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Disconnect(); }));
    Run(200, [&] { return caller_.engine.GetState() == StateIdle; });
    ASSERT_EQ(caller_.engine.GetState(), StateIdle);
    EXPECT_EQ(caller_.linksMade, 2);
    EXPECT_EQ(caller_.hubsMade, 2);
    EXPECT_EQ(caller_.Hub().prepared, 0);  // a fresh hub

    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.RestartAudio(); }));
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.RestartLink(); }));
    Run(10);
    EXPECT_EQ(caller_.hubsMade, 3);
    EXPECT_EQ(caller_.linksMade, 3);
}

}  // namespace
}  // namespace kestrel
