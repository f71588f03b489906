// Tests of the audio hub's whole path: capture, encode, decode and play on a 48000 Hz device.
#include <gtest/gtest.h>

#include <cmath>

#include "HubTestRig.h"
#include "codec/RateConverter.h"
#include "support/Tone.h"

namespace kestrel::test {
namespace {

using AudioHubRoundTrip = HubTest;

// A 997 Hz tone captured at 48000 Hz, carried at the call's rate and played
// at 48000 Hz again comes out at its frequency and level: each change of
// rate scales by the converter's gain, and the short filters the clients use
// for 16000 Hz let about 3 % more go at 1 kHz on each of the two ways.
TEST_F(AudioHubRoundTrip, ASineKeepsItsFrequencyAndLevelAtTheCallsRate) {
    struct Case {
        const char* name;
        CodingParams coding;
        double levelTolerance;  // relative
    };
    const Case cases[] = {
        {"PCM 44100 stereo", Coding(CT_PCM, 44100, DM_STEREO), 0.01},
        {"PCM 16000 mono", Coding(CT_PCM, 16000, DM_MONO), 0.08},
        {"lossless 44100 stereo", Coding(CT_LOSSLESS, 44100, DM_STEREO), 0.01},
        {"lossless 48000 mono", Coding(CT_LOSSLESS, 48000, DM_MONO), 0.01},
        {"Opus music 48000 stereo", Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 192000), 0.02},
        {"Opus voice 16000 mono", Coding(CT_OPUS_VOICE, 16000, DM_MONO, 32000), 0.08},
    };
    const double peak = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options_ = SimulatedDevice();
        CaptureSamples(MakeSine(997, peak, 48000, 1, 48000), 1);
        MakeHub();
        StartCall(c.coding);
        Run(1500, c.coding, c.coding);
        EXPECT_GT(sent_.size(), 0u);
        const std::vector<int16_t> played = Played();
        const double expected = peak * std::pow(CRateConverter::Gain, c.coding.Samplerate == 48000 ? 0 : 2);
        const size_t frames = played.size() / 2;
        ASSERT_GT(frames, 48000u);
        for (int channel = 0; channel < 2; ++channel) {
            SCOPED_TRACE(channel);
            ToneWindows w = MeasureToneWindows(played, 2, channel, frames - 24000, 24000, 997, 48000);
            ASSERT_EQ(w.windows.size(), 10u);
            for (const ToneMeasure& m : w.windows) {
                EXPECT_NEAR(m.SinePeak(), expected, c.levelTolerance * expected);
                EXPECT_NEAR(m.frequency, 997, 0.5);
                EXPECT_GT(m.purity, 0.99);
            }
        }
    }
}

}  // namespace
}  // namespace kestrel::test
