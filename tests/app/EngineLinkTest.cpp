// Tests of the engine's call work over the real transport on loopback (audio hub stand-in): states, messages,
// version exchange, hang-up and the silent peer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FakeCallParts.h"
#include "app/CallWorker.h"
#include "app/CodecEngine.h"
#include "net/LinkManager.h"
#include "platform/Clock.h"
#include "platform/SocketApi.h"
#include "store/AppState.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using Worker = TCallWorker<CLinkManager, test::FakeHub>;

struct Side {
    Worker* worker = nullptr;
    CCodecEngine engine{[this](EngineShared& shared) {
        shared.changeScheduling = false;
        auto w = std::make_unique<Worker>(shared);
        worker = w.get();
        return w;
    }};
    std::vector<int32_t> states;
    std::vector<EngineEvent> events;
    void Drain() {
        EngineEvent e;
        while (engine.Events().Take(e)) {
            events.push_back(e);
            // The window's attach may be answered before the first pass
            // has seen the link (state 0); that report is left out.
            if (e.message == WM_ENGINE_STATE &&
                (states.empty() ? e.wParam != StateNone : states.back() != int32_t(e.wParam)))
                states.push_back(static_cast<int32_t>(e.wParam));
        }
    }
};

// A UDP port on loopback that nothing uses right now.
int FreeUdpPort() {
    for (int port = 20000 + getpid() % 20000; port < 65000; port += 7) {
        CSocket probe;
        if (probe.Create(false) && probe.Listen(port)) return port;
    }
    return 0;
}

class EngineLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kestrel-enginelink-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        ResetAppState();
        port_ = FreeUdpPort();
        ASSERT_GT(port_, 0);
    }
    void TearDown() override {
        caller_.engine.Shutdown();
        answerer_.engine.Shutdown();
        CSettings::SetDefaultPath("");
        CRegistryKey::SetStorePath("");
        fs::remove_all(dir_);
    }

    // Each side's settings and registry; port 0 lets the system choose.
    void Use(const std::string& name, int listenPort) {
        const fs::path ini = dir_ / (name + ".ini");
        std::ofstream(ini) << "[Main]\nIDString=" << name << "\n";
        CSettings::SetDefaultPath(ini.string());
        CRegistryKey::SetStorePath((dir_ / (name + "-registry.ini")).string());
        CRegistryKey key;
        ASSERT_TRUE(key.Open());
        ASSERT_TRUE(key.SetINetLastPortNumber(listenPort));
    }

    void Step() {
        caller_.engine.Pass(TimeGetTime());
        answerer_.engine.Pass(TimeGetTime());
        caller_.Drain();
        answerer_.Drain();
    }
    bool RunUntil(const std::function<bool()>& done, uint32_t limitMs = 20000) {
        const uint32_t start = TimeGetTime();
        while (TimeGetTime() - start < limitMs) {
            Step();
            if (done()) return true;
            SleepMs(2);
        }
        return false;
    }
    bool WhileRunning(const std::function<bool()>& operation) {
        std::atomic<bool> finished{false};
        bool result = false;
        std::thread t([&] {
            result = operation();
            finished = true;
        });
        while (!finished) {
            Step();
            SleepMs(1);
        }
        t.join();
        return result;
    }

    void StartBoth() {
        Use("Studio Answerer", port_);
        ASSERT_TRUE(answerer_.engine.Start("Kestrel", -1, false));
        Use("Studio Caller", 0);
        ASSERT_TRUE(caller_.engine.Start("Kestrel", -1, false));
        ASSERT_TRUE(WhileRunning([&] { return caller_.engine.AttachWindow(nullptr); }));
        ASSERT_TRUE(WhileRunning([&] { return answerer_.engine.AttachWindow(nullptr); }));
        ASSERT_TRUE(RunUntil([&] {
            return caller_.engine.GetState() == StateIdle && answerer_.engine.GetState() == StateIdle;
        }));
        ASSERT_TRUE(WhileRunning([&] { return answerer_.engine.Listen(); }));
        // The caller listens too (on a port the system chooses), as after
        // start-up; a call placed before any listening would take port 65535.
        ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Listen(); }));
        ASSERT_EQ(answerer_.engine.GetCapabilities(), DK_INTERNET);
    }

    PhonebookEntry Destination() {
        PhonebookEntry d = PhonebookEntry::Blank();
        PhonebookEntry::SetText(d.Name, "Answerer");
        d.Kind = DK_INTERNET;
        PhonebookEntry::SetText(d.InetAddress, "127.0.0.1");
        d.InetPort = port_;
        d.Coding.Clear();
        d.Coding.CodingType = CT_PCM;
        d.Coding.Samplerate = 16000;
        d.Coding.DeviceMode = DM_MONO;
        EXPECT_TRUE(d.Coding.Complete(true, false));
        return d;
    }

    bool BothStreamingWithVersions() {
        auto hasVersion = [](const Side& s) {
            for (const EngineEvent& e : s.events)
                if (e.message == WM_ENGINE_REMOTE_VERSION) return true;
            return false;
        };
        return caller_.engine.GetState() == StateStreaming && answerer_.engine.GetState() == StateStreaming &&
               hasVersion(caller_) && hasVersion(answerer_) &&
               caller_.engine.GetReceiveCoding().CodingType != CT_NONE;
    }

    fs::path dir_;
    int port_ = 0;
    Side caller_;
    Side answerer_;
};

TEST_F(EngineLinkTest, CallOverLoopbackReachesStreamingWithVersionsAndAudio) {
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination()); }));
    ASSERT_TRUE(RunUntil([&] { return BothStreamingWithVersions(); }));
    EXPECT_EQ(caller_.states,
              (std::vector<int32_t>{StateIdle, StateCalling, StateConnected, StateStreaming}));
    EXPECT_EQ(answerer_.states, (std::vector<int32_t>{StateIdle, StateConnected, StateStreaming}));
    EXPECT_EQ(caller_.engine.GetRemoteVersion().UserNameText(), "Studio Answerer");
    EXPECT_EQ(answerer_.engine.GetRemoteVersion().UserNameText(), "Studio Caller");
    EXPECT_EQ(answerer_.engine.GetReceiveCoding().Samplerate, 16000);
    EXPECT_EQ(answerer_.engine.GetTransmitCoding().CodingType, CT_PCM);
    // Audio arrives in both directions.
    ASSERT_TRUE(RunUntil([&] {
        return caller_.worker->Hub()->played.size() > 3200 && answerer_.worker->Hub()->played.size() > 3200;
    }));
}

TEST_F(EngineLinkTest, HangUpEndsBothSides) {
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination()); }));
    ASSERT_TRUE(RunUntil([&] { return BothStreamingWithVersions(); }));
    ASSERT_TRUE(WhileRunning([&] { return answerer_.engine.Disconnect(); }));
    ASSERT_TRUE(RunUntil(
        [&] { return caller_.engine.GetState() == StateIdle && answerer_.engine.GetState() == StateIdle; }));
    EXPECT_FALSE(caller_.engine.IsInCall());
    EXPECT_FALSE(answerer_.engine.IsInCall());
    EXPECT_EQ(caller_.engine.GetTransmitCoding().CodingType, CT_NONE);
}

TEST_F(EngineLinkTest, SilentPeerEndsTheCallWith10054) {
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination()); }));
    ASSERT_TRUE(RunUntil([&] { return BothStreamingWithVersions(); }));
    answerer_.engine.Shutdown();
    const uint32_t start = TimeGetTime();
    ASSERT_TRUE(RunUntil([&] { return caller_.engine.GetState() == StateIdle; }));
    EXPECT_GE(TimeGetTime() - start, 5900u);
    int32_t code = 0;
    ASSERT_TRUE(caller_.engine.TakeErrorCode(code));
    EXPECT_EQ(code, 10054);
}

}  // namespace
}  // namespace kestrel
