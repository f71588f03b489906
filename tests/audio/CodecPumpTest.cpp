// Tests of the hub's codec half on its own: a sine through encoder and decoder with no device, refused types.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "HubTestRig.h"
#include "audio/CodecPump.h"
#include "support/Tone.h"

namespace kestrel::test {
namespace {

// Feeds pcm through the send direction, hands every coded byte to the
// receive direction and returns what it decoded.
std::vector<int16_t> RoundTrip(CCodecPump& pump, const std::vector<int16_t>& pcm) {
    std::vector<int16_t> decoded;
    size_t fed = 0;
    const size_t total = pcm.size() * 2;
    std::vector<uint8_t> coded(CCodecPump::kBufferBytes);
    for (int step = 0; step < 100000 && (fed < total || pump.GetEncodedBytes() > 0); ++step) {
        CCodecPump::Buffer& in = pump.Captured();
        const int n =
            static_cast<int>(std::min<size_t>(static_cast<size_t>(in.Space()) & ~size_t{3}, total - fed));
        std::memcpy(in.data + in.fill, reinterpret_cast<const uint8_t*>(pcm.data()) + fed,
                    static_cast<size_t>(n));
        in.fill += n;
        fed += static_cast<size_t>(n);
        pump.Encode();
        const int room = pump.GetDecoderInputSpace();
        const int taken = pump.TakeEncoded(coded.data(), std::min(room, pump.GetEncodedBytes()));
        if (taken > 0) {
            EXPECT_TRUE(pump.AppendDecoderInput(coded.data(), taken));
        }
        pump.Decode();
        CCodecPump::Buffer& out = pump.Decoded();
        const auto* samples = reinterpret_cast<const int16_t*>(out.data);
        decoded.insert(decoded.end(), samples, samples + out.fill / 2);
        out.Consume(out.fill & ~1);
    }
    return decoded;
}

// Each coding carries a sine through the pump alone: linear PCM and
// lossless bit for bit, Opus at its level and pitch.
TEST(CodecPump, ASineCrossesEncoderAndDecoderWithoutADevice) {
    struct Case {
        const char* name;
        CodingParams coding;
        bool exact;
    };
    const Case cases[] = {
        {"PCM stereo 48000", Coding(CT_PCM, 48000, DM_STEREO), true},
        {"lossless stereo 48000", Coding(CT_LOSSLESS, 48000, DM_STEREO), true},
        {"Opus stereo 48000 at 128 kbit/s", Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 128000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCodecPump pump;
        ASSERT_TRUE(pump.Init());
        pump.SetEncoderCoding(c.coding);
        ASSERT_TRUE(pump.SetUpEncoder());
        pump.FinishEncoderStart();
        pump.SetDecoderCoding(c.coding);
        ASSERT_TRUE(pump.SetUpDecoder());
        pump.FinishDecoderStart();

        const std::vector<int16_t> sine = MakeSine(997, 10000, 48000, 2, 48000);
        const std::vector<int16_t> out = RoundTrip(pump, sine);
        // Whole frames leave the encoder: at most one frame stays behind.
        ASSERT_GT(out.size(), sine.size() * 9 / 10);
        if (c.exact) {
            EXPECT_TRUE(std::equal(out.begin(), out.end(), sine.begin()));
        } else {
            const ToneMeasure m = MeasureTone(out, 2, 0, 9600, 24000, 997, 48000);
            EXPECT_NEAR(m.amplitude, 10000, 1000);
            EXPECT_NEAR(m.frequency, 997, 1);
        }
        // Nothing was lost or refused on the way.
        EXPECT_EQ(pump.GetLossCounts(), LossCounts{});
    }
}

// A coding type the hub does not take sets up neither direction and leaves
// them stopped.
TEST(CodecPump, RefusedTypesLeaveBothDirectionsStopped) {
    CCodecPump pump;
    ASSERT_TRUE(pump.Init());
    CodingParams g722 = CodingParams::Cleared();
    g722.CodingType = CT_G722;
    g722.Samplerate = 16000;
    g722.DeviceMode = DM_MONO;
    pump.SetEncoderCoding(g722);
    pump.SetDecoderCoding(g722);
    EXPECT_FALSE(pump.SetUpEncoder());
    EXPECT_FALSE(pump.SetUpDecoder());
    EXPECT_EQ(pump.EncoderType(), 0);
    EXPECT_EQ(pump.DecoderType(), 0);
    EXPECT_EQ(pump.GetDecoderInputSpace(), 0);
}

}  // namespace
}  // namespace kestrel::test
