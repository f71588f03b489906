// Calls between two headless Kestrels through kestrel-netsim dropping chosen datagrams: the receiver stays
// aligned to the coded frames, makes up what was lost, keeps its pace, and works with a sender that cuts
// frames across datagrams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CallRig.h"
#include "codec/TestSignals.h"

namespace kestrel {
namespace {

using namespace calltest;

constexpr double kToneHz = 997;  // the virtual device's default input

// A run of damaged 1 ms blocks.
struct DamageRun {
    double startMs = 0;
    double lengthMs = 0;
};

// Judges channel 0 of a recording of the sine block by block from fromMs on,
// the way the link measurements do: a 1 ms block is damaged when the fitted
// sine leaves a residual above 5 % of its level, its level is more than 10 %
// off the recording's steady level, or its phase has jumped by more than
// 0.2 rad against the previous block. Phase is compared block to block, so a
// one-off shift (a sample frame inserted or dropped upstream) is one short
// run, while audio read from the wrong offset is damage that goes on.
// Damaged blocks closer than mergeMs make one run.
std::vector<DamageRun> DamageRuns(const Audio& a, double fromMs, double mergeMs) {
    using test::FitBlock;
    std::vector<DamageRun> runs;
    const int block = a.rate / 1000;
    const size_t frames = a.Frames();
    const size_t first = static_cast<size_t>(fromMs * a.rate / 1000);
    if (block <= 0 || frames < first + static_cast<size_t>(block)) return runs;
    std::vector<test::BlockFit> fits;
    for (size_t at = first; at + static_cast<size_t>(block) <= frames; at += static_cast<size_t>(block))
        fits.push_back(FitBlock(a.samples, a.channels, kToneHz, a.rate, at, block));
    std::vector<double> levels;
    for (const auto& f : fits) levels.push_back(f.amplitude);
    std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 2), levels.end());
    const double steady = levels[levels.size() / 2];
    // FitBlock's phase is that of the sine at the recording's first frame, so
    // blocks in step give the same phase.
    for (size_t i = 0; i < fits.size(); ++i) {
        double jump = 0;
        if (i > 0) {
            jump = std::abs(fits[i].phase - fits[i - 1].phase);
            jump = std::min(jump, 2 * test::kPi - jump);
        }
        const bool damaged =
            fits[i].residual > 0.05 || std::abs(fits[i].amplitude - steady) > 0.1 * steady || jump > 0.2;
        if (!damaged) continue;
        const double ms = fromMs + static_cast<double>(i);
        if (!runs.empty() && ms - (runs.back().startMs + runs.back().lengthMs) < mergeMs) {
            runs.back().lengthMs = ms + 1 - runs.back().startMs;
        } else {
            runs.push_back({ms, 1});
        }
    }
    return runs;
}

// How far the sine's phase has moved between a 20 ms window at fromMs and
// one half a second before the end (radians, -pi..pi). Audio that keeps its
// timing through a loss, the lost frames made up rather than left out,
// stays in phase; every 20 ms left out moves it by 0.38 rad.
double PhaseMoved(const Audio& a, double fromMs) {
    const int window = a.rate / 50;
    const size_t first = static_cast<size_t>(fromMs * a.rate / 1000);
    const size_t last = a.Frames() - static_cast<size_t>(a.rate / 2) - static_cast<size_t>(window);
    const double moved = test::FitBlock(a.samples, a.channels, kToneHz, a.rate, last, window).phase -
                         test::FitBlock(a.samples, a.channels, kToneHz, a.rate, first, window).phase;
    return std::remainder(moved, 2 * test::kPi);
}

std::string Describe(const std::vector<DamageRun>& runs) {
    std::string text;
    for (const DamageRun& r : runs)
        text += " [" + std::to_string(static_cast<int>(r.startMs)) + " ms, " +
                std::to_string(static_cast<int>(r.lengthMs)) + " ms]";
    return text.empty() ? " none" : text;
}

// The receiver's count of frames lost, from its last status line.
long LostFrames(const Side& side) {
    const std::string out = side.Out();
    const size_t at = out.rfind(" lost=");
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 6);
}

struct LossCase {
    const char* name;
    const char* coding;
    // Datagrams of the caller's stream that the relay drops, numbered from 1
    // as kestrel-netsim counts them: two single datagrams and a burst of
    // three, spread over seconds 2 to 6 of the call at the coding's datagram
    // rate (Opus 50, lossless about 100, PCM about 200 a second).
    const char* drops;
    int groups;           // single datagrams and bursts in drops
    double longestRunMs;  // the most damage one group may cause
    bool cuttingSender = false;
};

void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.name;
}

class CallLossTest : public CallTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(CallLossTest, LostDatagramsAreMadeUpAndTheStreamStaysAligned) {
    const LossCase& c = GetParam();
    Side answerer(dir_, "Answerer");
    Side caller(dir_, "Caller");
    if (c.cuttingSender) caller.Ini("[INet]\nAlignFrames=0\n");
    answerer.Start({"--listen", std::to_string(port_)});
    ASSERT_TRUE(WaitUntil([&] { return answerer.InState(16) || answerer.Child().HasEnded(); }, kLimit));
    Relay relay;
    ASSERT_TRUE(relay.Start(dir_, port_, {"--up-drop", c.drops}));
    caller.Start({"--call", "127.0.0.1:" + std::to_string(relay.Port()), "--coding", c.coding});
    RunCall(caller, answerer, 7s);
    HangUp(caller, answerer);

    // What the answerer's decoder gave, against what the caller's encoder
    // was given: damage that was already in the sent audio (a capture
    // correction on a loaded machine) is not the link's.
    const Audio sent = ReadWav(caller.Path("call-sent.wav"));
    const Audio received = ReadWav(answerer.Path("call-received.wav"));
    ASSERT_GT(received.Frames(), static_cast<size_t>(received.rate) * 5) << answerer.Report();
    // Damage within two frames of a loss belongs to it.
    const auto sentRuns = DamageRuns(sent, 500, 45);
    const auto runs = DamageRuns(received, 500, 45);
    const std::string report = "received damage:" + Describe(runs) + "\nsent damage:" + Describe(sentRuns) +
                               "\n" + caller.Report() + answerer.Report();
    EXPECT_LE(runs.size(), static_cast<size_t>(c.groups) + sentRuns.size()) << report;
    for (const DamageRun& r : runs) EXPECT_LE(r.lengthMs, c.longestRunMs) << report;
    // Lost frames were made up, not left out: the decoder's output kept its
    // timing (unless the sent audio itself moved).
    if (std::abs(PhaseMoved(sent, 500)) < 0.05) {
        EXPECT_LT(std::abs(PhaseMoved(received, 500)), 0.2) << report;
    }
    // The drops did reach the receiver as losses.
    EXPECT_GE(LostFrames(answerer), c.groups) << report;
    // The output kept its pace: it never ran dry after the losses.
    ExpectNoUnderrun(answerer, caller, report);
}

// Bounds: the damage of one drop lasts no longer than the audio lost plus
// the frames made up around it: 160 ms holds a burst of three 20 ms frames
// with three frames before it and two after. A cutting sender is realigned
// at its next short datagram, which may take up to half a second.
INSTANTIATE_TEST_SUITE_P(
    Codings, CallLossTest,
    ::testing::Values(LossCase{"Opus64k", "opus-music:48000:stereo:64000", "150,225-227,300", 3, 160},
                      LossCase{"Opus510k", "opus-music:48000:stereo:510000", "150,225-227,300", 3, 160},
                      LossCase{"Pcm", "pcm:48000:stereo", "600,900-902,1200", 3, 160},
                      LossCase{"Lossless", "lossless:44100:stereo", "300,450-452,600", 3, 160},
                      LossCase{"CuttingSenderOpus510k", "opus-music:48000:stereo:510000", "150,225-227,300",
                               3, 600, true},
                      LossCase{"CuttingSenderPcm", "pcm:48000:stereo", "600,900-902,1200", 3, 600, true}),
    [](const auto& row) { return std::string(row.param.name); });

using CallAnnouncementTest = CallTest;

// The answerer's first datagrams are lost, its coding announcement among
// them: the caller learns the coding from the next announcement, two seconds
// later, and plays the answerer's audio from then on.
TEST_F(CallAnnouncementTest, ALostCodingAnnouncementIsRepeated) {
    Side answerer(dir_, "Answerer");
    Side caller(dir_, "Caller");
    answerer.Start({"--listen", std::to_string(port_)});
    ASSERT_TRUE(WaitUntil([&] { return answerer.InState(16) || answerer.Child().HasEnded(); }, kLimit));
    Relay relay;
    ASSERT_TRUE(relay.Start(dir_, port_, {"--down-drop", "1-5"}));
    caller.Start(
        {"--call", "127.0.0.1:" + std::to_string(relay.Port()), "--coding", "opus-music:48000:stereo:64000"});
    RunCall(caller, answerer, 4s);
    HangUp(caller, answerer);
    const Audio received = ReadWav(caller.Path("call-received.wav"));
    EXPECT_GT(received.Frames(), static_cast<size_t>(received.rate) * 2) << caller.Report();
}

}  // namespace
}  // namespace kestrel
