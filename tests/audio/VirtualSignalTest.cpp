/*
 * Tests CVirtualSignal, the generator given to virtual capture endpoints: a sine at a frequency
 * and level, periodic full-scale clicks, stored samples mapped to the device channel count and
 * then looped or ended in silence, silence itself, and Parse, which builds these kinds from text.
 * A signal is started with the rate and channel count before Generate writes interleaved frames,
 * and it must keep its place across calls of any size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/backends/virtual/VirtualSignal.h"

namespace kestrel {
namespace {

// Taken by value, so each call generates from its own copy; the output is prefilled with 7 so a
// frame Generate skipped would show. Pieces grow by 37 frames (37, 74, 111, ...) and the last is
// cut to what remains, so piece edges fall at uneven points of each period.
std::vector<int16_t> Generated(CVirtualSignal s, int rate, int channels, int frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames * channels), 7);
    s.Start(rate, channels);
    // In uneven pieces: the signal must continue across calls.
    int done = 0;
    for (int piece = 1; done < frames; ++piece) {
        int n = std::min(piece * 37, frames - done);
        s.Generate(out.data() + static_cast<size_t>(done * channels), n);
        done += n;
    }
    return out;
}

TEST(VirtualSignal, SineHasItsFrequencyAndLevel) {
    std::vector<int16_t> out = Generated(CVirtualSignal::Sine(997, -10), 48000, 2, 48000);
    int peak = 0;
    int crossings = 0;
    for (size_t f = 0; f < out.size() / 2; ++f) {
        ASSERT_EQ(out[2 * f], out[2 * f + 1]);
        peak = std::max(peak, std::abs(static_cast<int>(out[2 * f])));
        // Only rising crossings are counted, from a negative sample to a nonnegative one, so each
        // period counts once.
        if (f > 0 && out[2 * f - 2] < 0 && out[2 * f] >= 0) ++crossings;
    }
    EXPECT_NEAR(peak, 32767 * std::pow(10, -0.5), 2);  // -10 dBFS
    EXPECT_NEAR(crossings, 997, 1);                    // one rising crossing per period
}

// At 8000 Hz a 5 ms interval is 40 frames, so 200 mono frames hold clicks at 0, 40, 80, 120 and
// 160 and zeros elsewhere.
TEST(VirtualSignal, ClicksComeAtTheirInterval) {
    std::vector<int16_t> out = Generated(CVirtualSignal::Clicks(5, 0), 8000, 1, 200);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i % 40 == 0 ? 32767 : 0) << i;
}

TEST(VirtualSignal, SamplesFollowTheDeviceChannelsThenLoopOrFallSilent) {
    auto mono = std::make_shared<const std::vector<int16_t>>(std::vector<int16_t>{1, 2, 3});
    auto stereo = std::make_shared<const std::vector<int16_t>>(std::vector<int16_t>{10, 20, -5, -8});
    // A mono source is copied to both device channels, and looping starts again at its first frame
    // after the third.
    EXPECT_EQ(Generated(CVirtualSignal::Samples(mono, 1, true), 48000, 2, 4),
              (std::vector<int16_t>{1, 1, 2, 2, 3, 3, 1, 1}));
    EXPECT_EQ(Generated(CVirtualSignal::Samples(mono, 1, false), 48000, 1, 5),
              (std::vector<int16_t>{1, 2, 3, 0, 0}));
    // Without looping the source runs out into zeros; a stereo pair played to one channel becomes
    // its mean, (10 + 20) / 2 = 15 and (-5 - 8) / 2 = -6.5, which comes out as -6.
    EXPECT_EQ(Generated(CVirtualSignal::Samples(stereo, 2, false), 48000, 1, 3),
              (std::vector<int16_t>{15, -6, 0}));
    // A null sample set gives silence even with looping on.
    EXPECT_EQ(Generated(CVirtualSignal::Samples(nullptr, 2, true), 48000, 2, 1),
              (std::vector<int16_t>{0, 0}));
    EXPECT_EQ(Generated(CVirtualSignal::Silence(), 48000, 2, 2), (std::vector<int16_t>{0, 0, 0, 0}));
}

TEST(VirtualSignal, ParsesTheSignalTexts) {
    struct ParseCase {
        const char* text;
        bool ok;
        CVirtualSignal::Kind kind;
    };
    const ParseCase cases[] = {
        {"silence", true, CVirtualSignal::Kind::kSilence},
        {"sine:997:-10", true, CVirtualSignal::Kind::kSine},
        {"sine:440", true, CVirtualSignal::Kind::kSine},
        {"clicks:500:-6", true, CVirtualSignal::Kind::kClicks},
        {"clicks:250", true, CVirtualSignal::Kind::kClicks},
        {"sine", false, {}},
        {"sine:abc", false, {}},
        {"sine:997:3", false, {}},  // above full scale
        {"sine:0", false, {}},
        {"clicks:0", false, {}},
        {"sine:997:-10:x", false, {}},
        {"silence:1", false, {}},
        {"noise", false, {}},
        {"", false, {}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.text);
        // Starts as a clicks signal, so a matching kind proves Parse replaced it; refused texts
        // include a zero rate, a level above 0 dB, a fourth field, a field after silence, unknown
        // names and empty text.
        CVirtualSignal s = CVirtualSignal::Clicks(1, 0);
        std::string error;
        EXPECT_EQ(CVirtualSignal::Parse(t.text, s, error), t.ok);
        if (t.ok) {
            EXPECT_EQ(s.kind(), t.kind);
        } else {
            EXPECT_NE(error.find("unknown test signal"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kestrel
