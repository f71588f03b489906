// Tests of the loss concealer on sines: the gap continues the tone in phase, fades to silence in bounded
// time, and neither edge of the gap jumps.
#include "codec/LossConcealer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "codec/TestSignals.h"

namespace kestrel {
namespace {

using test::kPi;

struct Tone {
    int samplerate;
    int channels;
    double freq;
};

// A sine of peak amplitude `peak` on every channel from sample frame `from`.
std::vector<int16_t> SineFrames(const Tone& t, double peak, int from, int frames) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * t.channels);
    for (int i = 0; i < frames; ++i) {
        const double s = peak * std::sin(2 * kPi * t.freq * (from + i) / t.samplerate);
        for (int c = 0; c < t.channels; ++c) v[static_cast<size_t>(i) * t.channels + c] = test::Clip16(s);
    }
    return v;
}

// Feeds 100 ms of tone in 10 ms blocks; returns the sample frames fed.
int FeedTone(CLossConcealer& concealer, const Tone& t, double peak) {
    const int block = t.samplerate / 100;
    for (int b = 0; b < 10; ++b) {
        std::vector<int16_t> pcm = SineFrames(t, peak, b * block, block);
        concealer.Accept(pcm.data(), block);
    }
    return 10 * block;
}

double Rms(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x * x;
    return v.empty() ? 0 : std::sqrt(sum / v.size());
}

const Tone kTones[] = {
    {48000, 2, 1000}, {48000, 1, 440}, {44100, 2, 1000}, {16000, 1, 300}, {8000, 1, 210}, {48000, 2, 97},
};

TEST(LossConcealment, TheGapContinuesTheToneInPhaseThenFadesToSilence) {
    const double peak = 10000;
    for (const Tone& t : kTones) {
        SCOPED_TRACE(testing::Message()
                     << t.samplerate << " Hz, " << t.channels << " ch, " << t.freq << " Hz");
        CLossConcealer concealer;
        ASSERT_TRUE(concealer.Configure(t.samplerate, t.channels));
        const int fed = FeedTone(concealer, t, peak);
        const int gap = t.samplerate * 80 / 1000;
        std::vector<int16_t> out(static_cast<size_t>(gap) * t.channels, 0x3333);
        concealer.Conceal(out.data(), gap);
        EXPECT_TRUE(concealer.Concealing());
        EXPECT_GT(concealer.Period(), 0);
        const std::vector<int16_t> truth = SineFrames(t, peak, fed, gap);

        // While at full level the concealment follows the tone the gap cut off.
        const int hold = t.samplerate * CLossConcealer::kHoldMs / 1000;
        for (int c = 0; c < t.channels; ++c) {
            std::vector<double> error(hold);
            for (int i = 0; i < hold; ++i)
                error[i] = out[static_cast<size_t>(i) * t.channels + c] -
                           truth[static_cast<size_t>(i) * t.channels + c];
            EXPECT_LT(Rms(error), 0.1 * peak / std::sqrt(2.0)) << "channel " << c;
        }
        // Then it fades: each 5 ms quarter of the fade is quieter than the
        // one before, and after hold and fade there is only silence.
        const int fade = t.samplerate * CLossConcealer::kFadeMs / 1000;
        const int quarter = fade / 4;
        double previous = peak;
        for (int q = 0; q < 4; ++q) {
            double level = 0;
            for (int i = hold + q * quarter; i < hold + (q + 1) * quarter; ++i)
                level =
                    std::max(level, std::abs(static_cast<double>(out[static_cast<size_t>(i) * t.channels])));
            EXPECT_LT(level, previous) << "quarter " << q;
            previous = level;
        }
        for (int i = hold + fade; i < gap; ++i) {
            for (int c = 0; c < t.channels; ++c)
                ASSERT_EQ(out[static_cast<size_t>(i) * t.channels + c], 0) << i;
        }
    }
}

TEST(LossConcealment, ConcealingInPiecesGivesTheSameAsInOneGo) {
    const Tone t{48000, 2, 440};
    CLossConcealer whole, pieces;
    ASSERT_TRUE(whole.Configure(t.samplerate, t.channels));
    ASSERT_TRUE(pieces.Configure(t.samplerate, t.channels));
    FeedTone(whole, t, 8000);
    FeedTone(pieces, t, 8000);
    const int gap = 2400;
    std::vector<int16_t> a(gap * 2), b(gap * 2);
    whole.Conceal(a.data(), gap);
    for (int done = 0; done < gap; done += 240) pieces.Conceal(b.data() + done * 2, 240);
    EXPECT_EQ(a, b);
}

// The largest change between neighbouring samples of channel 0.
double LargestStep(const std::vector<int16_t>& v, int channels) {
    double step = 0;
    for (size_t i = channels; i < v.size(); i += channels)
        step = std::max(step, std::abs(double(v[i]) - v[i - channels]));
    return step;
}

TEST(LossConcealment, TheAudioAfterTheGapComesInWithoutAJump) {
    // The gap is concealed for `gapMs`, then the tone resumes in its true
    // phase. Across both edges no step may be much larger than the tone's
    // own largest step; after a gap that has faded out, the audio fades in.
    const Tone t{48000, 1, 440};
    const double peak = 12000;
    const double toneStep = 2 * kPi * t.freq / t.samplerate * peak;
    for (int gapMs : {5, 10, 15, 25, 35, 60}) {
        SCOPED_TRACE(testing::Message() << gapMs << " ms gap");
        CLossConcealer concealer;
        ASSERT_TRUE(concealer.Configure(t.samplerate, t.channels));
        const int fed = FeedTone(concealer, t, peak);
        std::vector<int16_t> last = SineFrames(t, peak, fed - 1, 1);
        const int gap = t.samplerate * gapMs / 1000;
        std::vector<int16_t> out(gap);
        concealer.Conceal(out.data(), gap);
        std::vector<int16_t> after = SineFrames(t, peak, fed + gap, 480);
        concealer.Accept(after.data(), 480);
        EXPECT_FALSE(concealer.Concealing());
        std::vector<int16_t> joined = last;
        joined.insert(joined.end(), out.begin(), out.end());
        joined.insert(joined.end(), after.begin(), after.end());
        EXPECT_LT(LargestStep(joined, 1), 2.0 * toneStep);
        if (gapMs >= CLossConcealer::kHoldMs + CLossConcealer::kFadeMs) {
            EXPECT_LT(std::abs(after[0]), 0.1 * peak);
        }
        // Past the crossfade the audio is passed unchanged.
        const std::vector<int16_t> truth = SineFrames(t, peak, fed + gap, 480);
        const int crossfade = t.samplerate * CLossConcealer::kCrossfadeMs / 1000;
        EXPECT_TRUE(std::equal(after.begin() + crossfade, after.end(), truth.begin() + crossfade));
    }
}

TEST(LossConcealment, WithoutEnoughAudioBeforeTheGapItGivesSilence) {
    const struct {
        const char* name;
        int fedFrames;
    } cases[] = {{"nothing heard yet", 0}, {"5 ms heard", 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLossConcealer concealer;
        ASSERT_TRUE(concealer.Configure(48000, 2));
        std::vector<int16_t> pcm = SineFrames({48000, 2, 1000}, 9000, 0, c.fedFrames);
        concealer.Accept(pcm.data(), c.fedFrames);
        std::vector<int16_t> out(960 * 2, 0x4444);
        concealer.Conceal(out.data(), 960);
        for (int16_t s : out) ASSERT_EQ(s, 0);
    }
}

TEST(LossConcealment, RefusesFormatsItCannotHold) {
    const struct {
        int samplerate, channels;
        bool ok;
    } cases[] = {{48000, 1, true}, {8000, 2, true},   {192000, 2, true}, {0, 2, false},
                 {7999, 1, false}, {48000, 0, false}, {48000, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samplerate << " " << c.channels);
        CLossConcealer concealer;
        EXPECT_EQ(concealer.Configure(c.samplerate, c.channels), c.ok);
        // Unusable or not, without audio it gives only silence.
        std::vector<int16_t> out(16, 0x5555);
        concealer.Conceal(out.data(), 8);
        for (int i = 0; i < 8; ++i) ASSERT_EQ(out[i], 0);
    }
}

}  // namespace
}  // namespace kestrel
