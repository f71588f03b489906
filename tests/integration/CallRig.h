// The rig of the call tests: two headless Kestrels on loopback with virtual sound devices, each in folders
// of its own, an impairment relay between them when a test wants one, and their recordings read back.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Process.h"
#include "codec/CodingParams.h"
#include "media/WaveFile.h"
#include "media/WaveReader.h"
#include "support/FreePort.h"
#include "support/SanitizedBuild.h"
#include "support/TempFolder.h"

namespace kestrel::calltest {

using test::FreeUdpPort;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ReadFile;
using testing::WaitUntil;

// Generous limits: the machine may be loaded. A passing run never waits them out.
inline constexpr auto kLimit = 40s;

// ---- audio ------------------------------------------------------------------

struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;
    size_t Frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }
};

inline Audio ReadWav(const std::string& path) {
    Audio a;
    CWaveReader reader;
    if (!reader.Open(path, CWaveReader::kModeRead)) return a;
    CodingParams p;
    reader.GetParams(p);
    a.rate = p.Samplerate;
    a.channels = p.DeviceMode == DM_MONO ? 1 : 2;
    std::vector<int16_t> block(16384);
    for (;;) {
        uint32_t got = reader.Read(block.data(), static_cast<uint32_t>(block.size() * 2));
        if (got == 0) break;
        a.samples.insert(a.samples.end(), block.begin(), block.begin() + got / 2);
    }
    return a;
}

inline bool WriteWav(const std::string& path, const Audio& a) {
    CWaveFile f;
    CodingParams p = CodingParams::Cleared();
    p.CodingType = CT_PCM;
    p.Samplerate = a.rate;
    p.DeviceMode = a.channels == 1 ? DM_MONO : DM_STEREO;
    f.SetParams(p);
    f.WriteHeader = 1;
    return f.Open(path, CWaveFile::kModeWrite) &&
           f.Write(a.samples.data(), static_cast<uint32_t>(a.samples.size() * 2)) && f.Close();
}

// A stretch of silence in an output: its first frame and its length.
struct Gap {
    size_t at = 0;
    size_t frames = 0;
};

// The stretches of silence (every channel exactly 0, at least 1 ms long)
// in the output between its first and its last sound, leaving out the first
// `settle` frames after the first sound. A sine never holds 0 that long, so
// each is audio that did not come in time.
inline std::vector<Gap> Gaps(const Audio& a, size_t settle) {
    const size_t ch = static_cast<size_t>(a.channels);
    const size_t shortest = static_cast<size_t>(a.rate) / 1000;
    auto silent = [&](size_t f) {
        for (size_t c = 0; c < ch; ++c)
            if (a.samples[f * ch + c] != 0) return false;
        return true;
    };
    size_t first = 0, last = a.Frames();
    while (first < a.Frames() && silent(first)) ++first;
    while (last > first && silent(last - 1)) --last;
    std::vector<Gap> gaps;
    size_t run = 0;
    for (size_t f = first + settle; f < last; ++f) {
        if (silent(f)) {
            ++run;
            continue;
        }
        if (run >= shortest) gaps.push_back({f - run, run});
        run = 0;
    }
    return gaps;
}

// Under the sanitizers audio comes late for reasons that are not the
// program's, so whether the output ran dry is judged in the optimised build
// only.
constexpr bool kRealTime = !test::kSanitizedBuild;

// ---- the processes ------------------------------------------------------

// The call's processes run in real time beside whatever else the machine
// does (builds, other tests). Where it may, a test gives them a head start
// in the scheduler, so that a busy machine does not starve their device
// threads; the program itself is the same.
inline bool MayRaisePriority() {
    return geteuid() == 0;
}
inline std::string Program(const char* program = KESTREL_EXE) {
    return MayRaisePriority() ? "/usr/bin/nice" : program;
}
inline std::vector<std::string> WithProgram(std::vector<std::string> args,
                                            const char* program = KESTREL_EXE) {
    if (MayRaisePriority()) args.insert(args.begin(), {"-n", "-10", program});
    return args;
}

struct Event {
    uint32_t message = 0;
    int64_t wParam = 0;
    int64_t lParam = 0;
};

// One headless Kestrel with its own folders, settings and output files.
class Side {
public:
    Side(fs::path dir, std::string name) : dir_(std::move(dir) / name), name_(std::move(name)) {
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all);
        fs::create_directories(dir_ / "work");
    }

    std::string Path(const std::string& file) const { return (dir_ / file).string(); }
    // Lines added to the settings file before the start.
    void Ini(const std::string& text) { ini_ += text; }
    // Runs the program inside this network namespace (ip netns exec).
    void InNamespace(std::string ns) { ns_ = std::move(ns); }

    void Start(const std::vector<std::string>& extra) {
        std::ofstream(Path("KestrelFree.Ini")) << "[Main]\nIDString=" << name_ << "\nNoSplash=1\n" << ini_;
        std::vector<std::string> args = {"--headless",
                                         "--ini",
                                         Path("KestrelFree.Ini"),
                                         "--registry",
                                         Path("registry.ini"),
                                         "--record-call",
                                         Path("call"),
                                         "--record",
                                         Path("output.wav")};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + Path("run"), "HOME=" + Path("work"),
                                        "XDG_CONFIG_HOME=" + Path("work/config")};
        std::string program = Program();
        args = WithProgram(args);
        if (!ns_.empty()) {
            args.insert(args.begin(), {"netns", "exec", ns_, program});
            program = "/usr/sbin/ip";
        }
        ASSERT_TRUE(child_.Start(program, args, Path("work"), env, Path("out"), Path("err")));
    }

    std::string Out() const { return ReadFile(Path("out")); }
    std::string Err() const { return ReadFile(Path("err")); }
    std::string Report() const {
        return "--- " + name_ + " stdout:\n" + Out() + "--- " + name_ + " stderr:\n" + Err();
    }

    std::vector<Event> Events() const {
        std::vector<Event> events;
        std::istringstream in(Out());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind, time, name;
            Event e;
            if (words >> kind >> time >> e.message >> name >> e.wParam >> e.lParam && kind == "event")
                events.push_back(e);
        }
        return events;
    }
    // The states the engine announced, without repeats and without the 0
    // of a report before the engine's first pass.
    std::vector<int64_t> States() const {
        std::vector<int64_t> states;
        for (const Event& e : Events())
            if (e.message == 1035 && (states.empty() ? e.wParam != 0 : states.back() != e.wParam))
                states.push_back(e.wParam);
        return states;
    }
    // The monotonic time (µs) of a recording's first sample, from its line.
    uint64_t RecordingStart(const std::string& file) const {
        const std::string out = Out();
        const std::string key = "\nrecording " + Path(file) + " ";
        const size_t at = out.find(key);
        return at == std::string::npos ? 0 : std::stoull(out.substr(at + key.size()));
    }
    // The monotonic time (µs) at which the virtual device's default capture
    // endpoint last started, its signal's first frame, from its line.
    uint64_t InputStart() const {
        const std::string out = Out();
        const std::string key = "\ninput 0 ";
        const size_t at = out.rfind(key);
        return at == std::string::npos ? 0 : std::stoull(out.substr(at + key.size()));
    }
    bool HasLine(const std::string& prefix) const { return Out().find("\n" + prefix) != std::string::npos; }
    // The call is up in both directions: the remote coding has been taken.
    bool Receiving() const {
        for (const Event& e : Events())
            if (e.message == 1038 && e.wParam == 32) return true;
        return false;
    }
    bool InState(int64_t state) const {
        auto s = States();
        return !s.empty() && s.back() == state;
    }

    bool Stop() {
        if (child_.Pid() <= 0 || child_.HasEnded()) return true;
        kill(child_.Pid(), SIGTERM);
        return child_.WaitFor(kLimit).has_value();
    }
    void Kill() {
        if (child_.Pid() <= 0) return;
        kill(child_.Pid(), SIGKILL);
        child_.WaitFor(kLimit);
    }
    ChildProcess& Child() { return child_; }

private:
    fs::path dir_;
    std::string name_;
    std::string ini_;
    std::string ns_;
    ChildProcess child_;
};

// The output of `side` played without running dry. A loaded machine that
// stalls both processes at once leaves a gap in both outputs at the same
// moment (on the monotonic clock both recordings are timed by); such a gap
// is the machine's and is left out. Of the others the machine may cause one
// in a long run (a stall of one process); more than one, or a long one, is
// the buffer's fault. Returns the frames of the side's output that the
// machine's stalls left empty.
inline size_t ExpectNoUnderrun(const Side& side, const Side& other, const std::string& report) {
    if (!kRealTime) return 0;
    const std::string file = "output.wav";
    const Audio out = ReadWav(side.Path(file));
    const Audio theirs = ReadWav(other.Path(file));
    auto seconds = [](const Audio& a, uint64_t startMicros, size_t frame) {
        return static_cast<double>(startMicros) / 1e6 + static_cast<double>(frame) / a.rate;
    };
    std::vector<double> theirGaps;
    for (const Gap& g : Gaps(theirs, static_cast<size_t>(theirs.rate)))
        theirGaps.push_back(seconds(theirs, other.RecordingStart(file), g.at));
    std::vector<Gap> own;
    size_t stalled = 0;
    for (const Gap& g : Gaps(out, static_cast<size_t>(out.rate))) {
        const double at = seconds(out, side.RecordingStart(file), g.at);
        // The two outputs run dry a little apart, as their fills differ.
        const bool shared = std::any_of(theirGaps.begin(), theirGaps.end(),
                                        [&](double t) { return std::abs(t - at) < 0.25; });
        if (shared) {
            std::printf("a gap of %.0f ms at %.3f s in both processes' outputs: the machine stalled\n",
                        1000.0 * static_cast<double>(g.frames) / out.rate,
                        static_cast<double>(g.at) / out.rate);
            stalled += g.frames;
        } else {
            own.push_back(g);
        }
    }
    size_t longest = 0;
    for (const Gap& g : own) longest = std::max(longest, g.frames);
    EXPECT_LE(own.size(), 1u) << report;
    EXPECT_LT(longest, static_cast<size_t>(out.rate) / 10) << report;
    return stalled;
}

class CallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Made());
        dir_ = folder_.Path();
        port_ = FreeUdpPort();
        ASSERT_GT(port_, 0);
    }
    // A failed call's files stay for the reader.
    void TearDown() override {
        if (HasFailure()) folder_.Keep();
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Starts the answerer, waits until it listens, then starts the caller.
    void StartCall(Side& answerer, std::vector<std::string> answererArgs, Side& caller,
                   std::vector<std::string> callerArgs) {
        answererArgs.insert(answererArgs.begin(), {"--listen", std::to_string(port_)});
        answerer.Start(answererArgs);
        ASSERT_TRUE(WaitUntil([&] { return answerer.InState(16) || answerer.Child().HasEnded(); }, kLimit))
            << answerer.Report();
        callerArgs.insert(callerArgs.begin(), {"--call", "127.0.0.1:" + std::to_string(port_)});
        caller.Start(callerArgs);
    }

    // Waits until both sides receive, then lets the call run for ms.
    void RunCall(Side& a, Side& b, std::chrono::milliseconds ms) {
        ASSERT_TRUE(WaitUntil(
            [&] { return (a.Receiving() && b.Receiving()) || a.Child().HasEnded() || b.Child().HasEnded(); },
            kLimit))
            << a.Report() << b.Report();
        ASSERT_TRUE(a.Receiving() && b.Receiving()) << a.Report() << b.Report();
        std::this_thread::sleep_for(ms);
    }

    // Hangs up on `first` (it stops, which hangs up), waits for the other
    // to fall back to idle, then stops it.
    void HangUp(Side& first, Side& other) {
        EXPECT_TRUE(first.Stop());
        EXPECT_TRUE(WaitUntil([&] { return other.InState(16); }, kLimit)) << other.Report();
        EXPECT_TRUE(other.Stop());
    }

    test::TempFolder folder_{"kestrel-call"};
    fs::path dir_;
    int port_ = 0;
};

// A kestrel-netsim relay in front of a port.
class Relay {
public:
    bool Start(const fs::path& dir, int target, const std::vector<std::string>& impairments) {
        std::vector<std::string> args = {"--listen", "0", "--target", std::to_string(target), "--seed", "7"};
        args.insert(args.end(), impairments.begin(), impairments.end());
        out_ = (dir / "netsim.out").string();
        if (!child_.Start(Program(KESTREL_NETSIM_EXE), WithProgram(args, KESTREL_NETSIM_EXE), dir.string(),
                          {}, out_, (dir / "netsim.err").string()))
            return false;
        return WaitUntil(
            [&] {
                const std::string out = ReadFile(out_);
                if (out.find('\n') == std::string::npos) return false;
                port_ = std::atoi(out.c_str());
                return true;
            },
            10s);
    }
    int Port() const { return port_; }
    ~Relay() {
        if (child_.Pid() <= 0) return;
        kill(child_.Pid(), SIGTERM);
        child_.WaitFor(10s);
    }

private:
    ChildProcess child_;
    std::string out_;
    int port_ = 0;
};

}  // namespace kestrel::calltest
