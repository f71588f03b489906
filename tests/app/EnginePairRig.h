// Two engines in one process calling each other over the real transport on loopback, each with its own
// settings, registry and audio hub stand-in: the set-up the engine's transport tests share.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WhileStepping.h"
#include "app/CallWorker.h"
#include "app/CodecEngine.h"
#include "net/LinkConfig.h"
#include "net/LinkManager.h"
#include "platform/Clock.h"
#include "platform/SocketApi.h"
#include "store/AppState.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"
#include "support/FreePort.h"

namespace kestrel::test {

// One engine over the real connection manager and the hub stand-in Hub,
// with the events and the states it has reported. Each link is built with
// the configuration of the side's settings when it is made.
template <class Hub>
struct EngineSide {
    CCallWorker* worker = nullptr;
    CCodecEngine engine{[this](EngineShared& shared) {
        shared.changeScheduling = false;
        CallWorkerParts parts;
        parts.makeLink = [] { return std::make_unique<CLinkManager>(LinkConfig::Load()); };
        parts.makeAudio = [] { return std::make_unique<Hub>(); };
        auto w = std::make_unique<CCallWorker>(shared, std::move(parts));
        worker = w.get();
        return w;
    }};
    Hub* hub() const { return static_cast<Hub*>(worker->Hub()); }
    CLinkManager* link() const { return static_cast<CLinkManager*>(worker->Link()); }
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

// A caller and an answerer driven pass by pass from the test's thread.
template <class Hub>
class EnginePairTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kestrel-enginepair-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        ResetAppState();
        port_ = FreeUdpPort();
        ASSERT_GT(port_, 0);
    }
    void TearDown() override {
        caller_.engine.Shutdown();
        answerer_.engine.Shutdown();
        CSettings::SetDefaultPath("");
        CRegistryKey::SetStorePath("");
        std::filesystem::remove_all(dir_);
    }

    // Each side's settings and registry; port 0 lets the system choose.
    void Use(const std::string& name, int listenPort) {
        const std::filesystem::path ini = dir_ / (name + ".ini");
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
            SleepMs(1);
        }
        return false;
    }
    bool WhileRunning(const std::function<bool()>& operation) {
        return test::WhileStepping([this] { Step(); }, operation);
    }

    // Both engines started, attached and listening; the answerer on port_.
    // The answerer answers with the coding the caller sends (the default).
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
    }

    std::filesystem::path dir_;
    int port_ = 0;
    EngineSide<Hub> caller_;
    EngineSide<Hub> answerer_;
};

}  // namespace kestrel::test
