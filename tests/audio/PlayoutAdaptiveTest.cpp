// Adaptive playout through the playout client on the simulated device: clock
// drift held by resampling for 30 simulated minutes (5 under the
// sanitizers), a jitter step followed
// both ways, and a queue that ran dry recovering; the output judged by the
// audio analyzer against the test signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "CoreTestRig.h"
#include "FakeAsioDriver.h"
#include "FakeWaveSystem.h"
#include "audio-analyze/AudioAnalyzer.h"
#include "audio-analyze/TestSignal.h"
#include "audio/AsioHost.h"
#include "audio/CorePlay.h"
#include "audio/WavePlay.h"
#include "codec/CodingParams.h"
#include "support/SanitizedBuild.h"

namespace kestrel {
namespace {

constexpr int kRate = 48000;
constexpr int kStepMs = 5;  // the sender's frame
constexpr int kStepFrames = kRate * kStepMs / 1000;
constexpr int kSignalSeconds = 2;  // one marker; the tone makes whole cycles

// The test signal, 2 s of tone with one marker, handed out again and again,
// so that any stretch of the output is the signal delayed by some lag.
class SignalSource {
public:
    SignalSource() {
        TestSignalParams p;
        p.seconds = kSignalSeconds;
        const AudioClip clip = MakeTestSignal(p);
        for (float v : clip.samples) cycle_.push_back(static_cast<int16_t>(std::lround(v * 32767)));
    }
    void Append(std::vector<int16_t>& out, int frames) {
        const int cycleFrames = static_cast<int>(cycle_.size() / 2);
        while (frames > 0) {
            const int n = std::min(frames, cycleFrames - at_);
            out.insert(out.end(), cycle_.begin() + 2 * at_, cycle_.begin() + 2 * (at_ + n));
            at_ = (at_ + n) % cycleFrames;
            frames -= n;
        }
    }

private:
    std::vector<int16_t> cycle_;
    int at_ = 0;
};

// The device's output from a given frame on, as the analyzer reads it.
class OutputRecorder {
public:
    OutputRecorder(int64_t from, int64_t frames) : from_(from), until_(from + frames) {
        clip.rate = kRate;
        clip.channels = 2;
    }
    void Feed(const int16_t* s, int frames) {
        for (int f = 0; f < frames; ++f, ++frame_) {
            if (frame_ < from_ || frame_ >= until_) continue;
            clip.samples.push_back(s[2 * f] / 32768.0f);
            clip.samples.push_back(s[2 * f + 1] / 32768.0f);
        }
    }
    AudioClip clip;

private:
    int64_t frame_ = 0;
    int64_t from_, until_;
};

// Judges a recorded stretch against the signal: every marker heard, no
// damaged 1 ms block (a phase jump of 0.2 rad or a level step of 10 % is one).
// The recording began about at frame `at` of the repeated signal; it is set
// against the reference so that its markers come about 1 s late, well within
// what the analyzer measures.
void ExpectClean(const AudioClip& recording, int64_t at) {
    const int64_t cycle = kSignalSeconds * kRate;
    const int64_t phase = at % cycle;
    TestSignalParams p;
    p.seconds = static_cast<double>(recording.Frames()) / kRate + 3 * kSignalSeconds;
    AnalyzerConfig config;
    config.settleS = kSignalSeconds;  // past the silence the offset puts in front
    config.offsetMs =
        static_cast<double>(phase >= cycle / 2 ? phase - cycle / 2 : phase + cycle / 2) * 1000 / kRate;
    AnalysisResult r;
    std::string error;
    ASSERT_TRUE(AnalyzeRecording(MakeTestSignal(p), recording, config, r, error)) << error;
    EXPECT_GT(r.markersExpected, 0u);
    EXPECT_EQ(r.markersFound, r.markersExpected);
    EXPECT_NEAR(r.latencyMs.value_or(0), 1000, 50);
    EXPECT_EQ(r.damagedBlocks, 0u);
    EXPECT_EQ(r.dropouts, 0u);
}

// One run of the client in adaptive playout on a simulated device whose
// clock is ppm off, the sender's frames arriving late by lateMs(step).
struct PlayoutRun {
    CVirtualComponent device;
    test::SimulatedTime time;
    CCorePlay play;
    SignalSource source;
    std::vector<int16_t> pending;
    size_t offset = 0;
    int64_t accepted = 0;  // frames taken by the client

    explicit PlayoutRun(double ppm, int mode = 0) : device(Options(ppm)), time(device), play(device) {
        EXPECT_TRUE(play.Init(3));
        play.SetFormat(CT_PCM, kRate, kRate, DM_STEREO);
        play.SetSmoothing(mode, 0);
        play.SetAdaptive(true);
        EXPECT_TRUE(play.Start());
        EXPECT_TRUE(play.Adaptive());
    }
    static VirtualComponentOptions Options(double ppm) {
        VirtualComponentOptions o = test::SimulatedDevice(ppm);
        o.recordLimitSamples = 0;
        return o;
    }
    // One millisecond: the device plays, and what the sender sent by now
    // arrives.
    void Feed(int64_t due) {
        while (static_cast<int64_t>((pending.size() - offset) / 2) + accepted < due)
            source.Append(pending, kStepFrames);
        while (offset < pending.size()) {
            const int n =
                play.AddData(pending.data() + offset, static_cast<int>((pending.size() - offset) * 2));
            if (n == 0) break;
            accepted += n / 4;
            offset += static_cast<size_t>(n) / 2;
        }
        if (offset > 48000) {
            pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(offset));
            offset = 0;
        }
    }
    EndpointStreamStats Stats() { return device.ClientStats(play.ClientHandle()); }
};

struct DriftCase {
    double ppm;
};

class AdaptiveDrift : public testing::TestWithParam<DriftCase> {};

TEST_P(AdaptiveDrift, HoldsTheTargetByResamplingWithoutTouchingASampleFrame) {
    const double ppm = GetParam().ppm;
    constexpr int kMinutes = test::kSanitizedBuild ? 5 : 30;
    PlayoutRun run(ppm);
    // The last minute of output, judged by the analyzer.
    const auto deviceFrames = static_cast<int64_t>(kRate * (1 + ppm * 1e-6) * 60);
    OutputRecorder recorder((kMinutes - 1) * deviceFrames, deviceFrames);
    run.device.SetRenderSink([&](int, const int16_t* s, int frames, int) { recorder.Feed(s, frames); });

    uint64_t underrunAtOneMinute = 0;
    int64_t recordedFrom = -1;  // the signal's frame playing as the recording began
    double lowestFill = 1e9, highestFill = 0;
    const int steps = kMinutes * 60 * 1000 / kStepMs;
    for (int step = 0; step < steps; ++step) {
        run.time.AdvanceMs(kStepMs);
        run.Feed(static_cast<int64_t>(step + 1) * kStepFrames);
        if (recordedFrom < 0 && !recorder.clip.samples.empty())
            recordedFrom = run.accepted - run.play.Buffered() / 4;
        if (step == 60 * 1000 / kStepMs) underrunAtOneMinute = run.Stats().underrunBytes;
        if (step > 60 * 1000 / kStepMs) {
            lowestFill = std::min(lowestFill, run.play.Buffered() / 4.0);
            highestFill = std::max(highestFill, run.play.Buffered() / 4.0);
        }
    }
    const CPlayoutController& c = run.play.Controller();
    // Once settled, the queue never ran dry and stayed near its target.
    EXPECT_EQ(run.Stats().underrunBytes, underrunAtOneMinute);
    EXPECT_EQ(underrunAtOneMinute, 0u);
    EXPECT_GT(lowestFill, 0);
    EXPECT_LT(highestFill, static_cast<double>(c.TargetFrames()) + 10 * kRate / 1000);
    EXPECT_LT(c.MeanFillMs(), 15);
    // The ratio carries the drift: the device takes 1 + ppm frames for each
    // frame sent.
    EXPECT_NEAR(run.play.PlayoutRatio(), 1 - ppm * 1e-6, 500e-6);
    // Not one frame dropped or inserted.
    EXPECT_EQ(run.play.InsertedFrames(), 0);
    EXPECT_EQ(run.play.RemovedFrames(), 0);
    ExpectClean(recorder.clip, recordedFrom);
}

INSTANTIATE_TEST_SUITE_P(SimulatedDrift, AdaptiveDrift,
                         testing::Values(DriftCase{150}, DriftCase{-150}, DriftCase{1000}, DriftCase{-1000}),
                         [](const testing::TestParamInfo<DriftCase>& p) {
                             return std::string(p.param.ppm > 0 ? "Fast" : "Slow") +
                                    std::to_string(static_cast<int>(std::abs(p.param.ppm))) + "ppm";
                         });

// The sender's 5 ms frames as they arrive: frame k is sent at k x 5 ms and
// arrives up to jitter ms later, never before the frame ahead of it.
class Arrivals {
public:
    // Sample frames arrived by nowMs, with frames sent from now on late by
    // up to jitterMs.
    int64_t Due(int64_t nowMs, double jitterMs) {
        for (;;) {
            if (next_ < 0) {
                const double late =
                    jitterMs > 0 ? std::uniform_real_distribution<double>(0, jitterMs)(random_) : 0;
                next_ = std::max(last_, static_cast<double>(sent_ * kStepMs) + late);
            }
            if (next_ > static_cast<double>(nowMs)) return arrived_;
            arrived_ += kStepFrames;
            last_ = next_;
            next_ = -1;
            ++sent_;
        }
    }

private:
    std::mt19937 random_{5};
    int64_t sent_ = 0;
    int64_t arrived_ = 0;
    double last_ = 0;
    double next_ = -1;
};

TEST(AdaptivePlayout, FollowsAJitterStepUpWithinASecondAndDownWithinTheWindow) {
    PlayoutRun run(0);
    // 0 ms of jitter for 20 s, 30 ms for 20 s, 0 ms for 30 s; the last 10 s
    // of the jitter and the last 10 s of the call are judged.
    const int64_t second = kRate;
    OutputRecorder during(30 * second, 10 * second);
    OutputRecorder after(60 * second, 10 * second);
    run.device.SetRenderSink([&](int, const int16_t* s, int frames, int) {
        during.Feed(s, frames);
        after.Feed(s, frames);
    });
    Arrivals arrivals;
    int64_t duringFrom = -1, afterFrom = -1;
    double before = 0, early = 0, raised = 0, settled = 0;
    uint64_t underrunsBefore = 0, underrunsSettled = 0;
    for (int64_t ms = 1; ms <= 70000; ++ms) {
        run.time.AdvanceMs(1);
        run.Feed(arrivals.Due(ms, ms > 20000 && ms <= 40000 ? 30 : 0));
        const CPlayoutController& c = run.play.Controller();
        if (duringFrom < 0 && !during.clip.samples.empty())
            duringFrom = run.accepted - run.play.Buffered() / 4;
        if (afterFrom < 0 && !after.clip.samples.empty()) afterFrom = run.accepted - run.play.Buffered() / 4;
        if (ms == 20000) {
            before = c.MeanFillMs();
            underrunsBefore = run.Stats().underrunBytes;
        }
        if (ms == 21000) early = c.MeanFillMs();
        if (ms == 30000) underrunsSettled = run.Stats().underrunBytes;
        if (ms == 40000) raised = c.MeanFillMs();
        if (ms == 55000) settled = c.MeanFillMs();
    }
    EXPECT_EQ(underrunsBefore, 0u);
    // Within a second of the first late audio the delay rose, and the queue
    // came to hold the new jitter: no underrun once it had.
    EXPECT_GT(early, before + 8);
    EXPECT_GT(raised, before + 8);
    EXPECT_EQ(run.Stats().underrunBytes, underrunsSettled);
    // Within the 10 s window and the few seconds to drain it, the delay is
    // back.
    EXPECT_LT(settled, before + 3);
    EXPECT_NEAR(run.play.Controller().MeanFillMs(), before, 3);
    EXPECT_EQ(run.play.InsertedFrames() + run.play.RemovedFrames(), 0);
    ExpectClean(during.clip, duringFrom);
    ExpectClean(after.clip, afterFrom);
}

TEST(AdaptivePlayout, AQueueThatRanDryFadesInAndDrainsTheBurstThatFollows) {
    PlayoutRun run(0);
    const int64_t second = kRate;
    OutputRecorder gap(19 * second, 2 * second);
    OutputRecorder after(36 * second, 10 * second);
    run.device.SetRenderSink([&](int, const int16_t* s, int frames, int) {
        gap.Feed(s, frames);
        after.Feed(s, frames);
    });
    int64_t afterFrom = -1;
    double before = 0;
    // The sender stalls for 100 ms at 20 s; what it sent then arrives at once.
    // The queue drains that burst by resampling, 5 ms a second.
    for (int64_t ms = 1; ms <= 46000; ++ms) {
        run.time.AdvanceMs(1);
        if (ms < 20000 || ms >= 20100) run.Feed(ms * kStepFrames / kStepMs);
        if (ms == 19900) before = run.play.Controller().MeanFillMs();
        if (afterFrom < 0 && !after.clip.samples.empty()) afterFrom = run.accepted - run.play.Buffered() / 4;
    }
    EXPECT_GT(run.Stats().underrunBytes, 0u);
    // The output fell silent, then came back rising from silence over the
    // first 2 ms rather than at full level.
    const std::vector<float>& s = gap.clip.samples;
    size_t silentEnd = 0;
    for (size_t i = 0; i + 2 * 480 < s.size(); i += 2) {
        bool silent = true;
        for (size_t j = i; j < i + 2 * 480; ++j) silent = silent && s[j] == 0.0f;
        if (silent) {
            silentEnd = i + 2 * 480;
            while (silentEnd < s.size() && s[silentEnd] == 0.0f) ++silentEnd;
            break;
        }
    }
    ASSERT_GT(silentEnd, 0u) << "no gap in the output";
    ASSERT_LT(silentEnd + 2 * 96, s.size());
    float early = 0;
    for (size_t j = silentEnd; j < silentEnd + 2 * 24; ++j) early = std::max(early, std::abs(s[j]));
    EXPECT_LT(early, 0.3f * kToneAmplitude);
    // Later the queue holds what it held before, and plays cleanly; nothing
    // was dropped to get there.
    EXPECT_EQ(run.play.InsertedFrames() + run.play.RemovedFrames(), 0);
    EXPECT_NEAR(run.play.Controller().MeanFillMs(), before, 3);
    ExpectClean(after.clip, afterFrom);
}

TEST(AdaptivePlayout, ATypeThreeCorrectionResamplesTheFramesItAsksFor) {
    // Mode 20 holds a fixed delay and corrects only when told: one frame
    // more for each of block-bytes blocks, here gained by resampling.
    PlayoutRun run(0, 20);
    const int64_t second = kRate;
    OutputRecorder judged(6 * second, 12 * second);
    run.device.SetRenderSink([&](int, const int16_t* s, int frames, int) { judged.Feed(s, frames); });
    int64_t judgedFrom = -1;
    // Frames played or queued beyond those taken in.
    auto surplus = [&] {
        return static_cast<int64_t>(run.Stats().deviceBytes / 4) + run.play.Buffered() / 4 - run.accepted;
    };
    int64_t before = 0;
    for (int64_t ms = 1; ms <= 20000; ++ms) {
        run.time.AdvanceMs(1);
        run.Feed(ms * kStepFrames / kStepMs);
        if (judgedFrom < 0 && !judged.clip.samples.empty())
            judgedFrom = run.accepted - run.play.Buffered() / 4;
        if (ms == 5000) {
            before = surplus();
            run.play.SetSmoothing(20, 1);
        }
    }
    EXPECT_NEAR(static_cast<double>(surplus() - before), run.play.BlockBytes(), 16);
    EXPECT_EQ(run.play.InsertedFrames() + run.play.RemovedFrames(), 0);
    ExpectClean(judged.clip, judgedFrom);
}

// The WAVE output in adaptive playout on the fake WAVE device, whose clock
// is ppm off: it plays one block (returns the oldest header) each block time
// of its own clock. The sender's 5 ms frames arrive on time.
struct WaveRun {
    static constexpr int kBlockTime = 0;  // 12 ms blocks

    FakeWaveSystem system;
    CWavePlay play{system};
    SignalSource source;
    std::vector<int16_t> pending;
    size_t offset = 0;
    int64_t accepted = 0;      // frames taken by the player
    double deviceClock = 0;    // frames the device's clock has run
    int64_t devicePlayed = 0;  // frames the device has played
    int64_t underruns = 0;     // blocks the device found nothing to play for
    double ppm;

    explicit WaveRun(double ppm, int mode = 0) : ppm(ppm) {
        EXPECT_TRUE(play.Init(kBlockTime, false));
        play.SetDevice(0);
        play.SetFormat(kRate, DM_STEREO);
        play.SetSmoothing(mode, 0);
        play.SetAdaptive(true);
        EXPECT_TRUE(play.Start());
        EXPECT_TRUE(play.Adaptive());
    }
    int BlockFrames() const { return play.BlockBytes() / 4; }
    // One millisecond: the device plays what its clock calls for (each
    // block it plays goes to sink), then the frames sent by now arrive.
    template <typename Sink>
    void Step(int64_t due, Sink&& sink) {
        deviceClock += kRate / 1000.0 * (1 + ppm * 1e-6);
        FakeWaveDevice* device = system.lastOutput;
        while (device && deviceClock >= static_cast<double>(devicePlayed + BlockFrames())) {
            devicePlayed += BlockFrames();
            if (!play.Started() || device->queue.empty()) {
                if (play.Started()) ++underruns;
                continue;
            }
            const WaveHeader* h = device->queue.front();
            sink(reinterpret_cast<const int16_t*>(h->data), h->bytes / 4);
            device->Return(1);
        }
        play.Poll();
        while (static_cast<int64_t>((pending.size() - offset) / 2) + accepted < due)
            source.Append(pending, kStepFrames);
        while (offset < pending.size()) {
            const int n =
                play.AddData(pending.data() + offset, static_cast<int>((pending.size() - offset) * 2));
            if (n == 0) break;
            accepted += n / 4;
            offset += static_cast<size_t>(n) / 2;
        }
        if (offset > 48000) {
            pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(offset));
            offset = 0;
        }
        if (device) device->played.clear();
    }
};

class WaveAdaptiveDrift : public testing::TestWithParam<DriftCase> {};

// The WAVE output holds its fill by resampling, far below the marks' 12
// blocks, and plays the tone without a damaged block.
TEST_P(WaveAdaptiveDrift, HoldsTheTargetByResampling) {
    const double ppm = GetParam().ppm;
    // The controller itself runs half an hour above; here the back end's
    // fill is steered across more than its target by the drift.
    constexpr int kMinutes = test::kSanitizedBuild ? 2 : 4;
    WaveRun run(ppm);
    const auto deviceFrames = static_cast<int64_t>(kRate * (1 + ppm * 1e-6) * 60);
    OutputRecorder recorder((kMinutes - 1) * deviceFrames, deviceFrames);
    int64_t recordedFrom = -1;
    int64_t underrunsAtOneMinute = -1;
    double highestFill = 0;
    for (int64_t ms = 1; ms <= kMinutes * 60 * 1000; ++ms) {
        run.Step(ms * kStepFrames / kStepMs, [&](const int16_t* s, int frames) { recorder.Feed(s, frames); });
        if (recordedFrom < 0 && !recorder.clip.samples.empty())
            recordedFrom = run.accepted - run.play.DeviceFill() / 4;
        if (ms == 60 * 1000) underrunsAtOneMinute = run.underruns;
        if (ms > 60 * 1000) highestFill = std::max(highestFill, run.play.DeviceFill() / 4.0);
    }
    const CPlayoutController& c = run.play.Controller();
    EXPECT_EQ(underrunsAtOneMinute, 0);
    EXPECT_EQ(run.underruns, 0);
    // A block with the device and the one being played out, the margin, and
    // the block steps of the fill as jitter: far below the 12 blocks (144
    // ms) the marks hold.
    EXPECT_LT(highestFill, static_cast<double>(c.TargetFrames() + 2 * run.BlockFrames()));
    EXPECT_LT(c.MeanFillMs(), 40);
    EXPECT_NEAR(run.play.PlayoutRatio(), 1 - ppm * 1e-6, 500e-6);
    EXPECT_EQ(run.play.Correction(), 0);
    ExpectClean(recorder.clip, recordedFrom);
}

INSTANTIATE_TEST_SUITE_P(SimulatedDrift, WaveAdaptiveDrift,
                         testing::Values(DriftCase{1000}, DriftCase{-1000}),
                         [](const testing::TestParamInfo<DriftCase>& p) {
                             return std::string(p.param.ppm > 0 ? "Fast" : "Slow") +
                                    std::to_string(static_cast<int>(std::abs(p.param.ppm))) + "ppm";
                         });

// A WAVE output in marks mode keeps its marks: nothing resamples.
TEST(WaveAdaptivePlayout, MarksModeAndLibraryPlaybackDoNotSteer) {
    FakeWaveSystem system;
    CWavePlay play(system);
    ASSERT_TRUE(play.Init(0, false));
    play.SetDevice(0);
    play.SetFormat(kRate, DM_STEREO);
    play.SetSmoothing(0, 0);
    ASSERT_TRUE(play.Start());
    EXPECT_FALSE(play.Adaptive());
    play.Stop();
    play.SetAdaptive(true);
    play.SetSmoothing(30, 0);
    ASSERT_TRUE(play.Start());
    EXPECT_FALSE(play.Adaptive());  // library audio plays as it comes
    EXPECT_DOUBLE_EQ(play.PlayoutRatio(), 1.0);
}

// The sender stalls for 200 ms with part of a block queued: the WAVE output
// sees the gap coming once the device has nothing left, and the last audio
// before it falls to silence rather than stopping at full level; after the
// gap the audio fades in.
TEST(WaveAdaptivePlayout, AGapIsFadedOutBeforeAndInAfter) {
    WaveRun run(0);
    std::vector<int16_t> played;  // the left channel
    auto sink = [&](const int16_t* s, int frames) {
        for (int f = 0; f < frames; ++f) played.push_back(s[2 * f]);
    };
    int64_t ms = 1;
    for (; ms <= 5000; ++ms) run.Step(ms * kStepFrames / kStepMs, sink);
    // Stall where the queue holds more than the fade's length but less than
    // a block (the rest is with the device).
    while (run.play.Fill() / 4 < 150) {
        run.Step(ms * kStepFrames / kStepMs, sink);
        ++ms;
    }
    const size_t stalledAt = played.size();
    const int64_t stall = ms;
    for (; ms < stall + 200; ++ms) run.Step((stall - 1) * kStepFrames / kStepMs, sink);
    for (int64_t end = ms + 1000; ms <= end; ++ms) run.Step((ms - 200) * kStepFrames / kStepMs, sink);
    // The gap: the first stretch of 5 ms of silence after the stall.
    size_t gap = 0;
    for (size_t i = stalledAt; i + 240 < played.size() && gap == 0; ++i) {
        if (std::all_of(played.begin() + static_cast<ptrdiff_t>(i),
                        played.begin() + static_cast<ptrdiff_t>(i + 240), [](int16_t v) { return v == 0; }))
            gap = i;
    }
    ASSERT_GT(gap, stalledAt + 96) << "no gap after the stall";
    auto loudest = [&](size_t from, size_t to) {
        int peak = 0;
        for (size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(static_cast<int>(played[i])));
        return peak / 32768.0f;
    };
    // Full level 3 ms before the gap, falling to nothing in its last 0.5 ms.
    EXPECT_GT(loudest(gap - 240, gap - 144), 0.6f * kToneAmplitude);
    EXPECT_LT(loudest(gap - 24, gap), 0.3f * kToneAmplitude);
    size_t back = gap;
    while (back < played.size() && played[back] == 0) ++back;
    ASSERT_LT(back + 96, played.size()) << "the audio did not come back";
    EXPECT_LT(loudest(back, back + 24), 0.3f * kToneAmplitude);
    EXPECT_EQ(run.play.Correction(), 0);
}

// The ASIO host's output in adaptive playout on the fake driver, its clock
// ppm off: a buffer switch each period of its own clock, 128 frames as a
// JACK server runs. The sender's 5 ms frames arrive on time.
struct AsioRun {
    FakeAsioList list;
    CAsioHost host{list};
    SignalSource source;
    std::vector<int16_t> pending;
    size_t offset = 0;
    int64_t accepted = 0;
    double deviceClock = 0;
    int64_t switches = 0;
    double ppm;

    explicit AsioRun(double ppm, int mode = 10) : ppm(ppm) {
        list.setup.minimum = list.setup.maximum = list.setup.preferred = 128;
        list.setup.granularity = 0;
        EXPECT_TRUE(host.ReadDriverList());
        host.SelectDriver(0, 0, 0);
        EXPECT_TRUE(host.Open(kRate) && host.Start());
        host.SetAdaptive(true);
        host.SetOutputSmoothing(mode, 0);
        EXPECT_TRUE(host.SetOutputFormat(1, kRate, DM_STEREO));
        EXPECT_TRUE(host.Adaptive());
    }
    // One millisecond: the driver switches as its clock calls for (each
    // period played goes to sink), then the frames sent by now arrive.
    template <typename Sink>
    void Step(int64_t due, Sink&& sink) {
        const int n = host.BufferSize();
        deviceClock += kRate / 1000.0 * (1 + ppm * 1e-6);
        std::vector<int16_t> period(static_cast<size_t>(2 * n));
        while (deviceClock >= static_cast<double>((switches + 1) * n)) {
            const int half = static_cast<int>(switches++ & 1);
            host.BufferSwitch(half);
            for (int o = 0; o < 2; ++o) {
                const auto* b =
                    reinterpret_cast<const int32_t*>(list.last->Buffer(host.UsedInputs() + o, half));
                for (int i = 0; i < n; ++i)
                    period[static_cast<size_t>(2 * i + o)] = static_cast<int16_t>(b[i] >> 16);
            }
            sink(period.data(), n);
        }
        while (static_cast<int64_t>((pending.size() - offset) / 2) + accepted < due)
            source.Append(pending, kStepFrames);
        while (offset < pending.size()) {
            const int taken =
                host.AddData(pending.data() + offset, static_cast<int>((pending.size() - offset) * 2));
            if (taken == 0) break;
            accepted += taken / 4;
            offset += static_cast<size_t>(taken) / 2;
        }
        if (offset > 48000) {
            pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(offset));
            offset = 0;
        }
    }
};

class AsioAdaptiveDrift : public testing::TestWithParam<DriftCase> {};

// On the Internet call's mode the marks hold about 280 ms in front of the
// driver; adaptive playout holds what the jitter calls for, by resampling,
// and the tone comes out without a damaged block.
TEST_P(AsioAdaptiveDrift, HoldsTheTargetByResampling) {
    const double ppm = GetParam().ppm;
    // The controller itself runs half an hour above; here the back end's
    // fill is steered across more than its target by the drift.
    constexpr int kMinutes = test::kSanitizedBuild ? 2 : 4;
    AsioRun run(ppm);
    const auto deviceFrames = static_cast<int64_t>(kRate * (1 + ppm * 1e-6) * 60);
    OutputRecorder recorder((kMinutes - 1) * deviceFrames, deviceFrames);
    int64_t recordedFrom = -1;
    int64_t underrunsAtOneMinute = -1;
    double highestFill = 0;
    for (int64_t ms = 1; ms <= kMinutes * 60 * 1000; ++ms) {
        run.Step(ms * kStepFrames / kStepMs, [&](const int16_t* s, int frames) { recorder.Feed(s, frames); });
        if (recordedFrom < 0 && !recorder.clip.samples.empty())
            recordedFrom = run.accepted - run.host.OutputQueued() / 4;
        if (ms == 60 * 1000) underrunsAtOneMinute = run.host.Underruns();
        if (ms > 60 * 1000) highestFill = std::max(highestFill, run.host.OutputQueued() / 4.0);
    }
    const CPlayoutController& c = run.host.Controller();
    EXPECT_EQ(run.host.Underruns(), underrunsAtOneMinute);
    EXPECT_LT(highestFill, static_cast<double>(c.TargetFrames() + 2 * run.host.BufferSize()));
    EXPECT_LT(c.MeanFillMs(), 15);
    EXPECT_NEAR(run.host.PlayoutRatio(), 1 - ppm * 1e-6, 500e-6);
    EXPECT_EQ(run.host.Correction(), 0);
    ExpectClean(recorder.clip, recordedFrom);
}

INSTANTIATE_TEST_SUITE_P(SimulatedDrift, AsioAdaptiveDrift,
                         testing::Values(DriftCase{1000}, DriftCase{-1000}),
                         [](const testing::TestParamInfo<DriftCase>& p) {
                             return std::string(p.param.ppm > 0 ? "Fast" : "Slow") +
                                    std::to_string(static_cast<int>(std::abs(p.param.ppm))) + "ppm";
                         });

}  // namespace
}  // namespace kestrel
