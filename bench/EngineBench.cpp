// Cost of the engine's own work per pass while a call streams, over in-memory stand-ins of the link and the
// audio hub (no codec, no device, no socket): what the engine adds to a call. One iteration is one pass of
// each of two engines, 5 ms of call; a minute of call is 12000 iterations, so the time per iteration in
// microseconds times 0.006 is the CPU seconds per minute of call for the two sides together.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/CallWorker.h"
#include "app/CodecEngine.h"
#include "app/FakeCallParts.h"
#include "platform/Clock.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

struct Side {
    CCallWorker* worker = nullptr;
    CCodecEngine engine{[this](EngineShared& shared) {
        shared.changeScheduling = false;
        auto w = std::make_unique<CCallWorker>(shared, test::FakeCallParts());
        worker = w.get();
        return w;
    }};
};

test::FakeLink& Link(Side& side) {
    return static_cast<test::FakeLink&>(*side.worker->Link());
}
test::FakeHub& Hub(Side& side) {
    return static_cast<test::FakeHub&>(*side.worker->Hub());
}

// Posts a command while both engines keep passing (the slot is emptied by a pass).
bool WhilePassing(Side& a, Side& b, ManualClock& clock, const std::function<bool()>& op) {
    std::atomic<bool> done{false};
    bool result = false;
    std::thread t([&] {
        result = op();
        done = true;
    });
    while (!done) {
        a.engine.Pass(clock.Now());
        b.engine.Pass(clock.Now());
        SleepMs(1);
    }
    t.join();
    return result;
}

void BM_StreamingPass(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kestrel-engine-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    CSettings::SetDefaultPath((dir / "k.ini").string());
    CRegistryKey::SetStorePath((dir / "registry.ini").string());
    {
        ManualClock clock(1000);
        Side caller, answerer;
        caller.engine.Start("Kestrel", -1, false);
        answerer.engine.Start("Kestrel", -1, false);
        caller.engine.AttachWindow(nullptr);
        answerer.engine.AttachWindow(nullptr);
        auto step = [&] {
            clock.Advance(5);
            caller.engine.Pass(clock.Now());
            answerer.engine.Pass(clock.Now());
            EngineEvent e;
            while (caller.engine.Events().Take(e)) {
            }
            while (answerer.engine.Events().Take(e)) {
            }
        };
        for (int i = 0; i < 10; ++i) step();
        WhilePassing(caller, answerer, clock, [&] { return answerer.engine.Listen(); });
        step();
        PhonebookEntry d = PhonebookEntry::Blank();
        d.Kind = DK_INTERNET;
        d.InetPort = Link(answerer).Port();
        d.Coding.Clear();
        d.Coding.CodingType = CT_PCM;
        d.Coding.Samplerate = 48000;
        d.Coding.DeviceMode = DM_STEREO;
        d.Coding.Complete(true, false);
        WhilePassing(caller, answerer, clock, [&] { return caller.engine.Connect(d); });
        for (int i = 0; i < 2000; ++i) step();
        if (caller.engine.GetState() != StateStreaming || answerer.engine.GetState() != StateStreaming)
            state.SkipWithError("the call did not come up");
        for (auto _ : state) {
            step();
            // Keep the recordings of the stand-ins from growing without end.
            Hub(caller).played.clear();
            Hub(caller).produced.clear();
            Hub(answerer).played.clear();
            Hub(answerer).produced.clear();
            Link(caller).ClearWritten();
            Link(answerer).ClearWritten();
        }
    }
    CSettings::SetDefaultPath("");
    CRegistryKey::SetStorePath("");
    fs::remove_all(dir);
}
BENCHMARK(BM_StreamingPass);

}  // namespace
}  // namespace kestrel

BENCHMARK_MAIN();
