// Tests of the variable-ratio resampler: frames in and out follow the ratio,
// a ratio change keeps a tone continuous, and ratios are held near 1.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "codec/VariableResampler.h"

namespace kestrel {
namespace {

constexpr int kRate = 48000;
constexpr double kPeak = 16000;

std::vector<int16_t> Tone(int frames, double hz, int64_t& phase) {
    std::vector<int16_t> out;
    for (int f = 0; f < frames; ++f, ++phase) {
        const auto v = static_cast<int16_t>(
            std::lround(kPeak * std::sin(2 * std::numbers::pi * hz * static_cast<double>(phase) / kRate)));
        out.push_back(v);
        out.push_back(v);
    }
    return out;
}

// Runs seconds of a tone through in 5 ms pieces; returns the output frames
// and the largest step between neighbouring output samples after the first
// 100 ms.
struct Through {
    int64_t out = 0;
    int maxStep = 0;
};
Through Resample(CVariableResampler& r, double seconds, double ratioAfterHalf) {
    Through t;
    int64_t phase = 0;
    std::vector<int16_t> out(4096 * 2);
    int previous = 0;
    const int pieces = static_cast<int>(seconds * 200);
    for (int k = 0; k < pieces; ++k) {
        if (k == pieces / 2) r.SetRatio(ratioAfterHalf, kRate / 10);
        const std::vector<int16_t> in = Tone(240, 1000, phase);
        int used = 0;
        const int n = r.Process(in.data(), 240, &used, out.data(), 4096);
        EXPECT_EQ(used, 240);
        for (int f = 0; f < n; ++f, ++t.out) {
            if (t.out > kRate / 10) t.maxStep = std::max(t.maxStep, std::abs(out[2 * f] - previous));
            previous = out[2 * f];
        }
    }
    return t;
}

TEST(VariableResamplerTest, OutputFramesFollowTheRatioAndNothingElse) {
    for (double ratio : {1.0, 1.001, 0.999, 1.005, 0.995}) {
        SCOPED_TRACE(ratio);
        CVariableResampler r;
        ASSERT_TRUE(r.Init(2)) << r.ErrorText();
        r.SetRatio(ratio, 0);
        const Through t = Resample(r, 10, ratio);
        EXPECT_EQ(r.FramesIn(), 10 * kRate);
        EXPECT_EQ(r.FramesOut(), t.out);
        // What is not out yet is the filter's delay and at most the last
        // piece, which libsoxr holds until more comes.
        EXPECT_NEAR(static_cast<double>(t.out), 10 * kRate / ratio, r.Delay() + 240 + 16.0);
    }
}

TEST(VariableResamplerTest, AChangeOfRatioKeepsAToneContinuous) {
    // A sine's steepest step between samples, and a little for rounding.
    const int allowed =
        static_cast<int>(std::ceil(kPeak * 2 * std::sin(std::numbers::pi * 1005.0 / kRate))) + 4;
    CVariableResampler r;
    ASSERT_TRUE(r.Init(2)) << r.ErrorText();
    r.SetRatio(0.995, 0);
    const Through t = Resample(r, 4, 1.005);
    EXPECT_LE(t.maxStep, allowed);
}

TEST(VariableResamplerTest, RatiosAreHeldNearOne) {
    CVariableResampler r;
    ASSERT_TRUE(r.Init(1)) << r.ErrorText();
    r.SetRatio(2.0, 0);
    EXPECT_DOUBLE_EQ(r.Ratio(), 1 + CVariableResampler::kMaxDeviation);
    r.SetRatio(0.1, 0);
    EXPECT_DOUBLE_EQ(r.Ratio(), 1 - CVariableResampler::kMaxDeviation);
    r.SetRatio(std::nan(""), 0);
    EXPECT_DOUBLE_EQ(r.Ratio(), 1 - CVariableResampler::kMaxDeviation);
}

}  // namespace
}  // namespace kestrel
