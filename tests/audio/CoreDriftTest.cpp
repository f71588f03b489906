// Clock drift between the sender and the sound device, over 30 simulated
// minutes: the playout and capture clients hold their fill by inserting or
// dropping single frames, without underruns, losses or audible steps. The
// capture runs 5 simulated minutes under the sanitizers, which run the same
// code six times as slowly and need no half hour to find a memory fault; the
// playout needs the half hour to drift across the band between its marks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "CoreTestRig.h"
#include "audio/CoreCapture.h"
#include "audio/CorePlay.h"
#include "codec/CodingParams.h"
#include "support/SanitizedBuild.h"

namespace kestrel {
namespace {

constexpr int kMinutes = 30;
constexpr int kCaptureMinutes = test::kSanitizedBuild ? 5 : kMinutes;
constexpr int kStepMs = 5;  // the sender's frame: 240 frames at 48 kHz
constexpr int kStepFrames = 240;
constexpr double kToneHz = 1234;  // 5 ms and 3 ms are no whole number of periods, so a lost block shows
constexpr double kTonePeak = 16384;

// The largest step between neighbouring samples that a smoothed sine may
// show: dropping a frame joins samples two steps apart; an inserted frame
// lies between its neighbours.
int AllowedStep() {
    return static_cast<int>(std::ceil(2 * kTonePeak * std::sin(2 * std::numbers::pi * kToneHz / 48000))) + 2;
}

// A continuous sine, handed out in pieces. 1234 Hz repeats exactly every
// 24000 frames at 48 kHz, so one cycle is computed once.
class SineSource {
public:
    SineSource() {
        for (int f = 0; f < kCycle; ++f) {
            auto v = static_cast<int16_t>(
                std::lround(kTonePeak * std::sin(2 * std::numbers::pi * kToneHz * f / 48000)));
            cycle_.push_back(v);
            cycle_.push_back(v);
        }
    }
    void Append(std::vector<int16_t>& out, int frames) {
        while (frames > 0) {
            int n = std::min(frames, kCycle - at_);
            out.insert(out.end(), cycle_.begin() + 2 * at_, cycle_.begin() + 2 * (at_ + n));
            at_ = (at_ + n) % kCycle;
            frames -= n;
        }
    }

private:
    static constexpr int kCycle = 24000;
    std::vector<int16_t> cycle_;
    int at_ = 0;
};

// Largest step between neighbouring frames of a stereo stream, counted from
// 100 ms after its first sound.
class StepMeter {
public:
    void Feed(const int16_t* s, int frames) {
        for (int f = 0; f < frames; ++f, ++frame_) {
            int left = s[2 * f];
            int right = s[2 * f + 1];
            if (firstSound_ < 0 && left != 0) firstSound_ = frame_;
            if (firstSound_ >= 0 && frame_ > firstSound_ + 4800) {
                int dl = left > prevLeft_ ? left - prevLeft_ : prevLeft_ - left;
                int dr = right > prevRight_ ? right - prevRight_ : prevRight_ - right;
                if (dl > maxStep) maxStep = dl;
                if (dr > maxStep) maxStep = dr;
            }
            prevLeft_ = left;
            prevRight_ = right;
        }
    }
    int maxStep = 0;

private:
    int64_t frame_ = 0;
    int64_t firstSound_ = -1;
    int prevLeft_ = 0;
    int prevRight_ = 0;
};

struct DriftCase {
    int mode;
    double ppm;
};

std::string CaseName(const testing::TestParamInfo<DriftCase>& info) {
    return "Mode" + std::to_string(info.param.mode) + (info.param.ppm > 0 ? "Fast" : "Slow") +
           std::to_string(static_cast<int>(std::abs(info.param.ppm))) + "ppm";
}

class PlayoutDrift : public testing::TestWithParam<DriftCase> {};

TEST_P(PlayoutDrift, HoldsTheFillBetweenTheMarksWithoutUnderrunsOrClicks) {
    const DriftCase c = GetParam();
    test::TraceLines trace;
    VirtualComponentOptions o = test::SimulatedDevice(c.ppm);
    o.recordLimitSamples = 0;
    CVirtualComponent device(o);
    StepMeter meter;
    device.SetRenderSink([&](int, const int16_t* s, int frames, int) { meter.Feed(s, frames); });
    test::SimulatedTime time(device);
    CCorePlay play(device);
    ASSERT_TRUE(play.Init(3));
    play.SetFormat(CT_PCM, 48000, 48000, DM_STEREO);
    play.SetSmoothing(c.mode, 0);
    ASSERT_TRUE(play.Start());
    const uint32_t start = time.Now();
    const int low = play.LowMark();
    const int high = play.HighMark();
    const int block = play.BlockBytes();

    SineSource sine;
    std::vector<int16_t> pending;
    size_t offset = 0;
    int64_t accepted = 0;
    int64_t dropped = 0;  // during the start-up hold
    bool inBand = false;
    int minFill = 1 << 30;
    int maxFill = 0;
    const int steps = kMinutes * 60 * 1000 / kStepMs;
    for (int step = 0; step < steps; ++step) {
        time.AdvanceMs(kStepMs);
        // The fill the client steers by: what it finds when new audio comes.
        int fill = play.Buffered();
        if (play.Activated() && !inBand) inBand = fill >= low && fill <= high;
        if (inBand) {
            minFill = std::min(minFill, fill);
            maxFill = std::max(maxFill, fill);
        }
        sine.Append(pending, kStepFrames);
        while (offset < pending.size()) {
            int n = play.AddData(pending.data() + offset, static_cast<int>((pending.size() - offset) * 2));
            if (n == 0) break;
            (time.Now() - start < 20 ? dropped : accepted) += n;
            offset += static_cast<size_t>(n) / 2;
        }
        if (offset > 48000) {
            pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(offset));
            offset = 0;
        }
    }

    EndpointStreamStats stats = device.ClientStats(play.ClientHandle());
    ASSERT_TRUE(inBand) << "the fill never reached the band between the marks";
    // Sampled between device blocks, the fill moves by up to one block and
    // one sender frame around the marks.
    EXPECT_GE(minFill, low - block - kStepFrames * 4);
    EXPECT_LE(maxFill, high + block + kStepFrames * 4);
    // The sender was never held back for long.
    EXPECT_LT(pending.size() - offset, 4u * kStepFrames * 2);
    EXPECT_EQ(stats.underrunBytes, 0u);
    EXPECT_LE(meter.maxStep, AllowedStep());
    // Nothing lost: what was taken, with the corrections, was played or is queued.
    EXPECT_EQ(static_cast<int64_t>(stats.deviceBytes) + play.Buffered(),
              accepted + 4 * (play.InsertedFrames() - play.RemovedFrames()));
    // The corrections follow the drift (7.2 frames a second), each episode
    // block-bytes / 2 insertions or block-bytes / 4 removals.
    const int adding = trace.Count("Smooth ADDING - sync: " + std::to_string(block / 2) + "!");
    const int removing = trace.Count("Smooth REMOVING - sync: " + std::to_string(-(block / 4)) + "!");
    EXPECT_EQ(trace.Count("Smooth ADDING"), adding);
    EXPECT_EQ(trace.Count("Smooth REMOVING"), removing);
    EXPECT_EQ(play.InsertedFrames(), int64_t{adding} * (block / 2) - std::max(play.Correction(), 0));
    EXPECT_EQ(play.RemovedFrames(), int64_t{removing} * (block / 4) - std::max(-play.Correction(), 0));
    const double drift = c.ppm * 1e-6 * 48000 * kMinutes * 60;
    const double net = static_cast<double>(play.InsertedFrames() - play.RemovedFrames());
    EXPECT_NEAR(net, drift, (high - low) / 4.0 + 2 * block);
    if (c.ppm > 0) {
        EXPECT_GT(adding, 0);
    } else {
        EXPECT_GT(removing, 0);
        EXPECT_EQ(adding, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(SimulatedDrift, PlayoutDrift,
                         testing::Values(DriftCase{0, 150}, DriftCase{0, -150}, DriftCase{10, 150},
                                         DriftCase{10, -150}, DriftCase{100, 150}, DriftCase{100, -150},
                                         DriftCase{110, 150}, DriftCase{110, -150}),
                         CaseName);

// Capture: the device produces at its own rate. With corrections on (input
// parameter 0) a reader at the sender's nominal rate gets the audio with
// frames dropped where it piles up beyond the low mark; with them off the
// reader takes whatever has arrived. Either way nothing overflows, nothing is
// lost or invented, and no step exceeds what a dropped frame allows.
class CaptureDrift : public testing::TestWithParam<DriftCase> {};

std::string CaptureCaseName(const testing::TestParamInfo<DriftCase>& info) {
    return std::string(info.param.mode == 0 ? "CorrectionsOnNominalReader" : "CorrectionsOffGreedyReader") +
           (info.param.ppm > 0 ? "Fast" : "Slow");
}

TEST_P(CaptureDrift, KeepsTheCaptureShortWithoutLossesOrClicks) {
    const DriftCase c = GetParam();
    test::TraceLines trace;
    VirtualComponentOptions o = test::SimulatedDevice(c.ppm);
    o.captureEndpoints = {{"Tone", CVirtualSignal::Sine(kToneHz, 20 * std::log10(kTonePeak / 32767))}};
    CVirtualComponent device(o);
    test::SimulatedTime time(device);
    CCoreCapture capture(device);
    ASSERT_TRUE(capture.Init(6, 15));
    capture.SetFormat(48000, 48000, DM_STEREO);
    capture.SetSmoothing(c.mode);
    ASSERT_TRUE(capture.Start());
    const bool nominalReader = c.mode == 0;

    StepMeter meter;
    std::vector<int16_t> buffer(18432 / 2);
    int64_t owed = 0;
    int64_t read = 0;
    int maxFill = 0;
    const int steps = kCaptureMinutes * 60 * 1000 / kStepMs;
    for (int step = 0; step < steps; ++step) {
        time.AdvanceMs(kStepMs);
        owed += kStepFrames * 4;
        // The nominal reader takes what the sender's clock says is due; the
        // other reader, like the hub, takes what is there once per pass.
        do {
            int want = nominalReader ? static_cast<int>(std::min<int64_t>(owed, 18432)) : 18432;
            if (want == 0) break;
            int n = capture.Read(buffer.data(), want);
            maxFill = std::max(maxFill, capture.Fill() + n);
            if (n == 0) break;
            owed -= n;
            read += n;
            meter.Feed(buffer.data(), n / 4);
        } while (nominalReader);
    }

    EndpointStreamStats stats = device.ClientStats(capture.ClientHandle());
    EXPECT_EQ(stats.overrunBytes, 0u);
    EXPECT_LE(maxFill, capture.HighMark());
    EXPECT_LE(meter.maxStep, AllowedStep());
    // Everything the device delivered reached the reader, less the dropped
    // frames, behind the high-mark bytes of silence the stream starts with.
    const int64_t delivered =
        static_cast<int64_t>(stats.deviceBytes) - device.ClientGetBytesDone(capture.ClientHandle());
    EXPECT_EQ(read + capture.Fill(),
              capture.HighMark() + delivered + 4 * (capture.InsertedFrames() - capture.RemovedFrames()));
    EXPECT_EQ(capture.InsertedFrames(), 0);
    if (nominalReader && c.ppm > 0) {
        // The surplus of 7.2 frames a second is trimmed.
        EXPECT_GT(capture.RemovedFrames(), static_cast<int64_t>(c.ppm * 1e-6 * 48000 * kCaptureMinutes * 60));
    }
    if (!nominalReader) {
        EXPECT_EQ(capture.RemovedFrames(), 0);
    }
}

// The engine passes 0 (corrections on) for Type 1 calls of kind 32 and 10
// (off) otherwise.
INSTANTIATE_TEST_SUITE_P(SimulatedDrift, CaptureDrift,
                         testing::Values(DriftCase{0, 150}, DriftCase{0, -150}, DriftCase{10, 150},
                                         DriftCase{10, -150}),
                         CaptureCaseName);

}  // namespace
}  // namespace kestrel
