// Tests of CCodecEngine's core: start with the registry step, the command slot, the worker's notices, states
// and getters.
#include "app/CodecEngine.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "store/AppState.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Settings and registry files of their own for each test.
class CodecEngineTest : public ::testing::Test {
protected:
    // Each test gets its own directory, named by process id and test name, so runs and tests never
    // share the settings or registry files. ResetAppState clears the global state that Start
    // fills, such as registeredCompany.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kestrel-engine-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        CSettings::SetDefaultPath((dir_ / "k.ini").string());
        CRegistryKey::SetStorePath((dir_ / "registry.ini").string());
        ResetAppState();
    }
    // The store paths are cleared before the directory is removed, so no later test starts with
    // paths into a folder that is gone.
    void TearDown() override {
        CSettings::SetDefaultPath("");
        CRegistryKey::SetStorePath("");
        fs::remove_all(dir_);
    }

    // Waits (bounded) for the next event.
    static bool NextEvent(CEngineEvents& events, EngineEvent& out, int timeoutMs = 5000) {
        // Take is tried before every poll, so a queued event returns at once. The poll on the
        // events' descriptor ends the 10 ms step early when something is posted, and its result is
        // ignored because Take decides. With the default of 5000 this gives up after 500 steps.
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            if (events.Take(out)) return true;
            pollfd p{events.Fd(), POLLIN, 0};
            poll(&p, 1, 10);
        }
        return false;
    }

    fs::path dir_;
};

// One row per state gives its scheduling policy, its busy flag and its name. Local pause is time
// critical but not busy, and streaming pause is busy.
TEST_F(CodecEngineTest, StateRulesForPriorityPowerWaitingAndNames) {
    using P = StatePolicy::Priority;
    using W = StatePolicy::Power;
    struct Case {
        int32_t state;
        StatePolicy policy;
        bool busy;
        const char* name;
    };
    const Case cases[] = {
        {StateNone, {P::kNormal, W::kRestore}, false, "none"},
        {StateIdle, {P::kNormal, W::kRestore}, false, "idle"},
        {StateCallFailed, {P::kNormal, W::kRestore}, false, "call-failed"},
        {StateLocalPlay, {P::kTimeCritical, W::kUnchanged}, true, "local-play"},
        {StateLocalPause, {P::kTimeCritical, W::kUnchanged}, false, "local-pause"},
        {StateCalling, {P::kUnchanged, W::kUnchanged}, false, "calling"},
        {StateConnected, {P::kUnchanged, W::kInhibit}, false, "connected"},
        {StateMeasuring, {P::kTimeCritical, W::kUnchanged}, true, "measuring"},
        {StateStreaming, {P::kTimeCritical, W::kUnchanged}, true, "streaming"},
        {StateStreamingPlay, {P::kTimeCritical, W::kUnchanged}, true, "streaming-play"},
        {StateStreamingPause, {P::kTimeCritical, W::kUnchanged}, true, "streaming-pause"},
    };
    for (const Case& c : cases) {
        // Failures are labelled with the state's number, since the table rows carry no label of
        // their own.
        SCOPED_TRACE(c.state);
        EXPECT_EQ(PolicyOfState(c.state), c.policy);
        EXPECT_EQ(IsBusyState(c.state), c.busy);
        EXPECT_STREQ(EngineStateName(c.state), c.name);
    }
    // Numbers that are no state must give an empty string, not a null pointer, because
    // EXPECT_STREQ against "" fails on null.
    for (int32_t unknown : {-1, 1, 23, 51, 60}) EXPECT_STREQ(EngineStateName(unknown), "") << unknown;
}

// Every command in the list must have a non-empty name, and no two may share one. The two fixed
// names check the spelling style.
TEST_F(CodecEngineTest, EveryCommandHasItsOwnName) {
    const int32_t commands[] = {CmdNone,
                                CmdConnectCoding,
                                CmdAttachWindow,
                                CmdApplyAudioSettings,
                                CmdSetOutputLevel,
                                CmdRestartAudio,
                                CmdReinitialise,
                                CmdRestartLink,
                                CmdConnect,
                                CmdListen,
                                CmdAcceptMeasurement,
                                CmdRepeatMeasurement,
                                CmdDisconnect,
                                CmdPlay,
                                CmdPause,
                                CmdStopPlay,
                                CmdSetPlayFile,
                                CmdSetLibraryLevel,
                                CmdVoiceOverOn,
                                CmdVoiceOverOff,
                                CmdLiveRecordOn,
                                CmdLiveRecordOff,
                                CmdSuspendLinkOn,
                                CmdSuspendLinkOff};
    std::set<std::string> seen;
    for (int32_t command : commands) {
        const std::string name = EngineCommandName(command);
        EXPECT_FALSE(name.empty()) << command;
        // insert reports false in second when the name is already in the set, which exposes a
        // repeated name.
        EXPECT_TRUE(seen.insert(name).second) << command << " repeats " << name;
    }
    EXPECT_STREQ(EngineCommandName(CmdConnect), "connect");
    EXPECT_STREQ(EngineCommandName(CmdApplyAudioSettings), "apply-audio-settings");
    // Numbers between or beyond the commands give an empty name.
    for (int32_t unknown : {-1, 13, 104, 503}) EXPECT_STREQ(EngineCommandName(unknown), "") << unknown;
}

// The inner scope destroys the first key before the engine opens the store. Start with an empty
// name is refused. A stored Version of 66000 is raised to 67590. The 46-character Name is copied
// whole into the empty IDString, but the version record keeps only its first 39 characters, ending
// at "Name".
TEST_F(CodecEngineTest, StartRunsTheRegistryStep) {
    {
        CRegistryKey key;
        ASSERT_TRUE(key.Open());
        ASSERT_TRUE(key.SetDword("Version", 66000));
        ASSERT_TRUE(key.SetString("Name", "Radio North Studio Two With A Long Name Indeed"));
        ASSERT_TRUE(key.SetString("Company", "Radio North"));
    }
    CCodecEngine engine;
    EXPECT_FALSE(engine.Start("", -1, false));
    ASSERT_TRUE(engine.Start("Kestrel", -1, false));
    CRegistryKey key;
    ASSERT_TRUE(key.Open(true));
    EXPECT_EQ(key.GetDword("Version"), 67590);
    // The empty IDString took the name; the version record carries it cut.
    EXPECT_EQ(CSettings().GetMainIDString(), "Radio North Studio Two With A Long Name Indeed");
    EXPECT_EQ(engine.OwnVersion().UserNameText(), "Radio North Studio Two With A Long Name");
    EXPECT_EQ(engine.OwnVersion().ProtocolVersion, 67590);
    EXPECT_STREQ(GetAppState().registeredCompany, "Radio North");
    engine.Shutdown();
}

// A stored Version above the engine's own, 70000, is not lowered. An IDString set before Start
// wins over the registry's Name.
TEST_F(CodecEngineTest, HigherVersionAndOwnIdStringAreKept) {
    {
        CRegistryKey key;
        ASSERT_TRUE(key.Open());
        ASSERT_TRUE(key.SetDword("Version", 70000));
        ASSERT_TRUE(key.SetString("Name", "Registry Name"));
    }
    ASSERT_TRUE(CSettings().SetMainIDString("Desk 3"));
    CCodecEngine engine;
    ASSERT_TRUE(engine.Start("Kestrel", -1, false));
    CRegistryKey key;
    ASSERT_TRUE(key.Open(true));
    EXPECT_EQ(key.GetDword("Version"), 70000);
    EXPECT_EQ(engine.OwnVersion().UserNameText(), "Desk 3");
}

// Pass returns the time to wait. While nobody is attached, no running notice is queued. After
// Attach, two passes still yield exactly one running notice, so it is posted once and not on every
// pass.
TEST_F(CodecEngineTest, RunningNoticeIsPostedOnceAReceiverExists) {
    CCodecEngine engine;
    ASSERT_TRUE(engine.Start("Kestrel", -1, false));
    EXPECT_EQ(engine.Pass(TimeGetTime()), kIdleWaitMs);
    EXPECT_EQ(engine.Events().Size(), 0u);
    engine.Events().Attach(true);
    engine.Pass(TimeGetTime());
    engine.Pass(TimeGetTime());
    EngineEvent e;
    ASSERT_TRUE(engine.Events().Take(e));
    EXPECT_EQ(e, (EngineEvent{WM_ENGINE_RUNNING, 0, 0}));
    EXPECT_FALSE(engine.Events().Take(e));
}

// The test drives Pass itself. The first attach-window command occupies the slot, so PostCommand
// blocks until the helper thread's pass takes it, about 150 ms later. The 100 ms lower bound
// proves it waited. In the expected events, the first pass answers the first command with a state
// notice and then posts the running notice, and the final pass answers the second command.
TEST_F(CodecEngineTest, CommandsAreTakenOneAtATimeByThePass) {
    CCodecEngine engine;
    ASSERT_TRUE(engine.Start("Kestrel", -1, false));
    ASSERT_TRUE(engine.AttachWindow(nullptr));
    // A second command waits for the pass that takes the first.
    std::thread passer([&] {
        SleepMs(150);
        engine.Pass(TimeGetTime());
    });
    const uint64_t start = MonotonicMicros();
    EXPECT_TRUE(engine.PostCommand(CmdAttachWindow));
    EXPECT_GE(MonotonicMicros() - start, 100000u);
    passer.join();
    engine.Pass(TimeGetTime());
    std::vector<EngineEvent> events;
    EngineEvent e;
    while (engine.Events().Take(e)) events.push_back(e);
    const std::vector<EngineEvent> want = {
        {WM_ENGINE_STATE, StateNone, 0}, {WM_ENGINE_RUNNING, 0, 0}, {WM_ENGINE_STATE, StateNone, 0}};
    EXPECT_EQ(events, want);
}

// No pass ever runs, so the listen command stays in the slot. The disconnect waits about two
// seconds and then returns false. The bound of 1.9 s leaves room for clock granularity.
TEST_F(CodecEngineTest, CommandNotTakenWithinTwoSecondsIsDropped) {
    CCodecEngine engine;
    ASSERT_TRUE(engine.Start("Kestrel", -1, false));
    ASSERT_TRUE(engine.PostCommand(CmdListen));
    const uint64_t start = MonotonicMicros();
    EXPECT_FALSE(engine.PostCommand(CmdDisconnect));
    EXPECT_GE(MonotonicMicros() - start, 1900000u);
}

// Start without the third argument runs the worker, which answers AttachWindow and fills the path.
// Shutdown must end the worker in under four seconds. Calling Shutdown a second time at the end
// must be harmless.
TEST_F(CodecEngineTest, WorkerAnswersTheWindowAndStopsOnShutdown) {
    CCodecEngine engine;
    ASSERT_TRUE(engine.Start("Kestrel", -1));
    std::string path;
    ASSERT_TRUE(engine.AttachWindow(&path));
    EXPECT_FALSE(path.empty());
    EngineEvent first, second;
    ASSERT_TRUE(NextEvent(engine.Events(), first));
    ASSERT_TRUE(NextEvent(engine.Events(), second));
    // Both notices arrive, in either order.
    EXPECT_EQ(first.message + second.message, uint32_t{WM_ENGINE_RUNNING + WM_ENGINE_STATE});
    const uint64_t start = MonotonicMicros();
    engine.Shutdown();
    EXPECT_LT(MonotonicMicros() - start, 4000000u);
    // After the worker has ended, a command can still be stored once, but
    // no second one is waited for.
    EXPECT_TRUE(engine.PostCommand(CmdListen));
    EXPECT_FALSE(engine.PostCommand(CmdListen));
    engine.Shutdown();
}

// With no call made, the counters keep the caller's values and both event flags are cleared. Null
// pointers are accepted. Buffer fill reports -1 for unknown, no error is queued, the remote
// version is empty and the receive coding is CT_NONE.
TEST_F(CodecEngineTest, GettersBeforeAnyCallLeaveUnknownValuesAlone) {
    CCodecEngine engine;
    ASSERT_TRUE(engine.Start("Kestrel", -1, false));
    int32_t rx = 1234, tx = 5678;
    bool rxEvent = true, txEvent = true;
    engine.GetLinkStatistics(&rx, &tx, &rxEvent, &txEvent);
    EXPECT_EQ(rx, 1234);
    EXPECT_EQ(tx, 5678);
    EXPECT_FALSE(rxEvent);
    EXPECT_FALSE(txEvent);
    engine.GetLinkStatistics(nullptr, nullptr, nullptr, nullptr);
    int32_t rxFill = 0, txFree = 0;
    engine.GetBufferFill(rxFill, txFree);
    EXPECT_EQ(rxFill, -1);
    EXPECT_EQ(txFree, -1);
    std::string text;
    int32_t code = 0;
    EXPECT_FALSE(engine.TakeErrorText(text));
    EXPECT_FALSE(engine.TakeErrorCode(code));
    EXPECT_TRUE(engine.GetRemoteVersion().IsEmpty());
    EXPECT_EQ(engine.GetReceiveCoding().CodingType, CT_NONE);
}

// An Internet destination is refused before anything is queued. The next pass still returns the
// idle wait.
TEST_F(CodecEngineTest, ConnectRefusesKindsWithoutATransport) {
    CCodecEngine engine;
    ASSERT_TRUE(engine.Start("Kestrel", -1, false));
    PhonebookEntry d = PhonebookEntry::Blank();
    d.Kind = DK_INTERNET;
    d.Coding.CodingType = CT_PCM;
    d.Coding.Samplerate = 48000;
    d.Coding.DeviceMode = DM_STEREO;
    EXPECT_FALSE(engine.Connect(d));
    EXPECT_EQ(engine.Pass(TimeGetTime()), kIdleWaitMs);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// A worker that only counts passes and holds the state it is told.
struct CountingWorker : CEngineWorker {
    explicit CountingWorker(EngineShared& s, std::atomic<int>& passes) : shared(s), count(passes) {}
    bool Create() override { return true; }
    void ExecuteCommand(int32_t code) override {
        if (code == CmdPlay) shared.state = StateStreaming;
        if (code == CmdStopPlay) shared.state = StateIdle;
    }
    void Pass(uint32_t) override { ++count; }
    int32_t Kind() const override { return 0; }
    void Destroy() override {}
    EngineShared& shared;
    std::atomic<int>& count;
};

// The factory turns scheduling changes off so the test leaves thread priority alone. In 500 ms of
// idle at 24 ms per wait, about 20 passes are expected, and the bound allows 10 more. In streaming
// at 2 ms, about 250 passes are expected, and the bound allows 50 more.
TEST_F(CodecEngineTest, WorkerWaitsBetweenPassesInEveryState) {
    std::atomic<int> passes{0};
    CCodecEngine engine([&](EngineShared& s) {
        s.changeScheduling = false;
        return std::make_unique<CountingWorker>(s, passes);
    });
    ASSERT_TRUE(engine.Start("Kestrel", -1));
    // Idle: one pass per 24 ms wait; a spinning loop would make millions.
    SleepMs(500);
    // exchange reads and resets the counter in one atomic step, so no pass is lost between the
    // read and the reset.
    const int idle = passes.exchange(0);
    EXPECT_GT(idle, 0);
    EXPECT_LT(idle, 500 / kIdleWaitMs + 10);
    // Streaming: at most 2 ms between passes without events, still bounded.
    ASSERT_TRUE(engine.Play());
    // The short sleep lets the worker run the play command and switch state before counting
    // restarts.
    SleepMs(20);
    passes = 0;
    SleepMs(500);
    const int busy = passes.exchange(0);
    EXPECT_GT(busy, 0);
    EXPECT_LT(busy, 500 / kBusyWaitMs + 50);
    ASSERT_TRUE(engine.StopPlay());
    engine.Shutdown();
}

}  // namespace
}  // namespace kestrel
