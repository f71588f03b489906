// Tests of the receive side's decode step: lost frames made up at the stream's pace, refused frames dropped
// and counted, garbage in the middle of a stream, and recovery from redundancy.
#include "codec/FrameDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codec/LosslessCodec.h"
#include "codec/OpusCodec.h"
#include "codec/TestSignals.h"
#include "support/Coding.h"

namespace kestrel {
namespace {

using test::Coding;

using test::kPi;

constexpr double kFreq = 1000;
constexpr double kPeak = 12000;

int ChannelsOf(const CodingParams& p) {
    return p.DeviceMode == DM_MONO ? 1 : 2;
}

// A sine on every channel.
std::vector<int16_t> Tone(const CodingParams& p, int frames) {
    const int ch = ChannelsOf(p);
    std::vector<int16_t> v(static_cast<size_t>(frames) * ch);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < ch; ++c)
            v[static_cast<size_t>(i) * ch + c] =
                test::Clip16(kPeak * std::sin(2 * kPi * kFreq * i / p.Samplerate));
    return v;
}

// The codec of a coding (none for PCM), both sides open.
struct Codecs {
    COpusCodec opus;
    CLosslessCodec lossless;
    CCodec* For(const CodingParams& p) {
        CCodec* c = p.CodingType == CT_LOSSLESS ? static_cast<CCodec*>(&lossless)
                    : p.CodingType == CT_PCM    ? nullptr
                                                : static_cast<CCodec*>(&opus);
        if (c != nullptr) {
            c->SetEncodeParams(p);
            c->SetDecodeParams(p);
            EXPECT_TRUE(c->OpenEncoder());
            EXPECT_TRUE(c->OpenDecoder());
        }
        return c;
    }
};

// The coded frames of pcm, one entry per frame.
std::vector<std::vector<uint8_t>> EncodeFrames(CCodec* codec, const CodingParams& p,
                                               const std::vector<int16_t>& pcm) {
    std::vector<std::vector<uint8_t>> frames;
    if (codec == nullptr) {
        for (size_t pos = 0; pos + p.FrameBytes / 2 <= pcm.size(); pos += p.FrameBytes / 2) {
            const auto* b = reinterpret_cast<const uint8_t*>(pcm.data() + pos);
            frames.emplace_back(b, b + p.FrameBytes);
        }
        return frames;
    }
    std::vector<uint8_t> out(6144);
    size_t pos = 0;
    while (true) {
        int consumed = 0;
        const int n = codec->Encode(pcm.data() + pos, static_cast<int>((pcm.size() - pos) * 2), &consumed,
                                    out.data(), static_cast<int>(out.size()));
        if (consumed == 0) break;
        pos += consumed / 2;
        if (n > 0) frames.emplace_back(out.begin(), out.begin() + n);
    }
    return frames;
}

// The session's decode pump in miniature: the input buffer offered whole
// (Lossless, PCM) or one coded frame at a time (Opus), consumed bytes
// removed, decoded PCM appended; it runs until a step makes no progress.
struct Pump {
    CFrameDecoder& decoder;
    int coded;  // bytes per coded frame, 0 when offered whole
    std::vector<uint8_t> input;
    std::vector<int16_t> output;

    void Feed(const std::vector<uint8_t>& bytes) {
        input.insert(input.end(), bytes.begin(), bytes.end());
        Run();
    }
    void Run() {
        std::vector<int16_t> out(decoder.FramePcmBytes() / 2 + 8);
        while (true) {
            const int inLen = coded > 0 ? (input.size() >= static_cast<size_t>(coded) ? coded : 0)
                                        : static_cast<int>(input.size());
            if (inLen == 0 && decoder.PendingLost() == 0) return;
            int consumed = -1;
            const int n = decoder.Decode(input.data(), inLen, &consumed, out.data(), decoder.FramePcmBytes());
            if (n == 0 && consumed == 0) return;
            input.erase(input.begin(), input.begin() + consumed);
            output.insert(output.end(), out.begin(), out.begin() + n / 2);
        }
    }
};

using test::BlockFit;

BlockFit FitBlock(const std::vector<int16_t>& pcm, int channels, int rate, size_t first, int len) {
    return test::FitBlock(pcm, channels, kFreq, rate, first, len);
}

std::vector<size_t> DamagedBlocks(const std::vector<int16_t>& pcm, int channels, int rate, size_t from,
                                  const BlockFit& reference) {
    return test::DamagedBlocks(pcm, channels, kFreq, rate, reference, from, pcm.size());
}

struct CodingCase {
    const char* name;
    int32_t type, rate, samplerate, mode;
};
const CodingCase kCodings[] = {
    {"PCM 48 kHz stereo", CT_PCM, 0, 48000, DM_STEREO},
    {"Lossless 48 kHz stereo", CT_LOSSLESS, 0, 48000, DM_STEREO},
    {"Lossless 44.1 kHz mono", CT_LOSSLESS, 0, 44100, DM_MONO},
    {"Opus 64 kbit/s", CT_OPUS_MUSIC, 64000, 48000, DM_STEREO},
    {"Opus 510 kbit/s", CT_OPUS_MUSIC, 510000, 48000, DM_STEREO},
};

CodingParams ParamsOf(const CodingCase& c) {
    CodingParams p = c.type == CT_PCM || c.type == CT_LOSSLESS ? CodingParams::Cleared()
                                                               : Coding(c.type, c.samplerate, c.mode, c.rate);
    if (c.type == CT_PCM || c.type == CT_LOSSLESS) {
        p.CodingType = c.type;
        p.Samplerate = c.samplerate;
        p.DeviceMode = c.mode;
        EXPECT_TRUE(p.Complete(true, false));
    }
    return p;
}

TEST(FrameDecoderLoss, GapsAreFilledAtTheStreamsPaceAndTheAudioIsCleanTwoFramesLater) {
    // Single frames and bursts go missing; the decoder is told before the
    // frame after each gap. The output keeps exactly the length of the
    // input, and from two frames after a gap on it is a clean sine again.
    const struct {
        const char* name;
        std::set<int> dropped;
    } gaps[] = {{"one frame", {20}}, {"two apart", {20, 23}}, {"burst of three", {20, 21, 22}}};
    for (const CodingCase& c : kCodings) {
        for (const auto& g : gaps) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << g.name);
            const CodingParams p = ParamsOf(c);
            Codecs codecs;
            CCodec* codec = codecs.For(p);
            const std::vector<int16_t> pcm = Tone(p, p.Samplerate);  // 1 s
            const auto frames = EncodeFrames(codec, p, pcm);
            ASSERT_GT(frames.size(), 30u);
            CFrameDecoder decoder;
            ASSERT_TRUE(decoder.Start(p, codec));
            Pump pump{decoder, c.type == CT_OPUS_MUSIC ? p.FrameBytes : 0, {}, {}};
            int missing = 0;
            std::vector<size_t> resumes;  // sample frames where audio resumes after a gap
            for (size_t i = 0; i < frames.size(); ++i) {
                if (g.dropped.count(static_cast<int>(i))) {
                    ++missing;
                    continue;
                }
                if (missing > 0) {
                    decoder.NoteLost(missing);
                    resumes.push_back(i);
                    missing = 0;
                }
                pump.Feed(frames[i]);
            }
            const int ch = ChannelsOf(p);
            const size_t frameSamples = decoder.FramePcmBytes() / (2 * ch);
            EXPECT_EQ(pump.output.size(), frames.size() * frameSamples * ch);
            EXPECT_TRUE(pump.input.empty());
            EXPECT_EQ(decoder.Counts().Lost, g.dropped.size());
            EXPECT_EQ(decoder.Counts().Concealed + decoder.Counts().Recovered, g.dropped.size());
            EXPECT_EQ(decoder.Counts().Refused, 0u);

            // Reference amplitude and phase: a block well before any gap.
            const size_t reference = 10 * frameSamples;
            const BlockFit ref = FitBlock(pump.output, ch, p.Samplerate, reference, p.Samplerate / 1000);
            ASSERT_NEAR(ref.amplitude, kPeak, 0.1 * kPeak);
            // Opus output lags its input by the codec's delay (6.5 ms).
            const size_t delay = c.type == CT_OPUS_MUSIC ? p.Samplerate * 65 / 10000 : 0;
            const size_t clean = (resumes.back() + 2) * frameSamples + delay;
            const auto damaged = DamagedBlocks(pump.output, ch, p.Samplerate, clean, ref);
            EXPECT_TRUE(damaged.empty()) << damaged.size() << " damaged blocks, first at " << damaged.front();
            if (c.type != CT_OPUS_MUSIC) {
                // Without codec state, what follows the crossfade is exact.
                const size_t exact =
                    resumes.back() * frameSamples + p.Samplerate * CLossConcealer::kCrossfadeMs / 1000;
                const auto diff = std::mismatch(pump.output.begin() + exact * ch, pump.output.end(),
                                                pcm.begin() + exact * ch);
                EXPECT_TRUE(diff.first == pump.output.end())
                    << "differs from sample " << (diff.first - pump.output.begin()) / ch << " (gap ends at "
                    << resumes.back() * frameSamples << ")";
            }
        }
    }
}

TEST(FrameDecoderLoss, ALongGapIsMadeUpOnlyToTheLimit) {
    const CodingParams p = ParamsOf(kCodings[3]);  // Opus, 20 ms frames
    Codecs codecs;
    CCodec* codec = codecs.For(p);
    const auto frames = EncodeFrames(codec, p, Tone(p, p.Samplerate / 5));
    CFrameDecoder decoder;
    ASSERT_TRUE(decoder.Start(p, codec));
    Pump pump{decoder, p.FrameBytes, {}, {}};
    pump.Feed(frames[0]);
    decoder.NoteLost(50);  // a second
    pump.Feed(frames[1]);
    const int limit = CFrameDecoder::kMaxConcealMs / 20;
    EXPECT_EQ(pump.output.size(), static_cast<size_t>(2 + limit) * 960 * 2);
    EXPECT_EQ(decoder.Counts().Lost, 50u);
    EXPECT_EQ(decoder.Counts().Concealed, static_cast<uint32_t>(limit));
}

TEST(FrameDecoderRefusal, GarbageInTheMiddleIsDroppedAndTheNextGoodFrameDecodes) {
    // Damage replaces or joins the stream at frame 15. Every byte is used up
    // (no stall), the damage is counted as refused, and two frames after it
    // the audio is a clean sine again (lossless: exactly the input).
    std::mt19937 gen(21);
    auto randomBytes = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = static_cast<uint8_t>(gen());
        return v;
    };
    const struct {
        const char* name;
        int coding;  // index into kCodings
        bool replace;
        std::function<std::vector<uint8_t>(const std::vector<uint8_t>& frame)> damage;
    } cases[] = {
        {"Opus 64: packet of no frames", 3, true,
         [](const std::vector<uint8_t>& f) {
             std::vector<uint8_t> v(f.size(), 0x44);
             v[0] = 0xFB;  // code 3
             v[1] = 0x00;  // with 0 frames
             return v;
         }},
        {"Opus 510: packet of no frames", 4, true,
         [](const std::vector<uint8_t>& f) {
             std::vector<uint8_t> v(f.size(), 0x44);
             v[0] = 0xFB;
             v[1] = 0x00;
             return v;
         }},
        {"Lossless: noise between frames", 1, false,
         [&](const std::vector<uint8_t>&) { return randomBytes(333); }},
        {"Lossless: a frame cut short", 1, true,
         [](const std::vector<uint8_t>& f) {
             return std::vector<uint8_t>(f.begin(), f.begin() + f.size() / 2);
         }},
        {"Lossless: a frame's tail without its start", 1, true,
         [](const std::vector<uint8_t>& f) {
             return std::vector<uint8_t>(f.begin() + f.size() / 3, f.end());
         }},
        {"Lossless: a damaged frame", 1, true,
         [](std::vector<uint8_t> f) {
             f[f.size() / 2] ^= 0x5A;
             return f;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CodingParams p = ParamsOf(kCodings[c.coding]);
        Codecs codecs;
        CCodec* codec = codecs.For(p);
        const std::vector<int16_t> pcm = Tone(p, p.Samplerate / 2);
        const auto frames = EncodeFrames(codec, p, pcm);
        CFrameDecoder decoder;
        ASSERT_TRUE(decoder.Start(p, codec));
        const bool opus = p.CodingType == CT_OPUS_MUSIC;
        Pump pump{decoder, opus ? p.FrameBytes : 0, {}, {}};
        for (size_t i = 0; i < frames.size(); ++i) {
            if (i == 15) {
                pump.Feed(c.damage(frames[i]));
                if (c.replace) continue;
            }
            pump.Feed(frames[i]);
        }
        EXPECT_TRUE(pump.input.empty()) << pump.input.size() << " bytes left";
        EXPECT_GE(decoder.Counts().Refused, 1u);
        const int ch = ChannelsOf(p);
        const size_t frameSamples = decoder.FramePcmBytes() / (2 * ch);
        // The first refusal of a run is made up, so the pace holds within a
        // frame (damage that hides a good frame costs one, junk between
        // frames adds one).
        const auto made = static_cast<long>(pump.output.size() / (frameSamples * ch));
        EXPECT_LE(std::abs(made - static_cast<long>(frames.size())), 1);
        const size_t clean = 17 * frameSamples;
        const BlockFit ref = FitBlock(pump.output, ch, p.Samplerate, 5 * frameSamples, p.Samplerate / 1000);
        const auto damaged = DamagedBlocks(pump.output, ch, p.Samplerate, clean, ref);
        EXPECT_TRUE(damaged.empty()) << damaged.size() << " damaged blocks";
        if (!opus) {
            // Lossless: from there on exactly the input (compared from the end).
            const size_t tail = pump.output.size() - clean * ch;
            EXPECT_TRUE(std::equal(pump.output.end() - tail, pump.output.end(), pcm.end() - tail));
        }
    }
}

TEST(FrameDecoderRedundancy, ALostPacketIsRebuiltFromTheNextOnlyWhenBothSidesUseIt) {
    // Opus voice at low rates codes a speech layer, which can carry the
    // previous packet again at a lower rate.
    const struct {
        const char* name;
        int32_t rate;
        bool protect;  // encoder adds redundancy
        bool decode;   // decoder uses it
        bool recovered;
    } cases[] = {
        {"24 kbit/s, both sides", 24000, true, true, true},
        {"18 kbit/s, both sides", 18000, true, true, true},
        {"32 kbit/s, both sides", 32000, true, true, true},
        {"24 kbit/s, encoder without", 24000, false, true, false},
        {"24 kbit/s, decoder without", 24000, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CodingParams p = Coding(CT_OPUS_VOICE, 16000, DM_MONO, c.rate);
        COpusCodec opus;
        opus.SetEncodeParams(p);
        opus.SetDecodeParams(p);
        ASSERT_TRUE(opus.SetLossProtection(c.protect, 20));
        ASSERT_TRUE(opus.OpenEncoder());
        ASSERT_TRUE(opus.OpenDecoder());
        const auto frames = EncodeFrames(&opus, p, Tone(p, p.Samplerate / 2));
        EXPECT_EQ(COpusCodec::CarriesRedundancy(frames[20].data(), static_cast<int>(frames[20].size())),
                  c.protect);
        CFrameDecoder decoder;
        ASSERT_TRUE(decoder.Start(p, &opus));
        decoder.SetRedundancyDecoding(c.decode);
        Pump pump{decoder, p.FrameBytes, {}, {}};
        for (size_t i = 0; i < frames.size(); ++i) {
            if (i == 19) {
                decoder.NoteLost(1);
                continue;
            }
            pump.Feed(frames[i]);
        }
        EXPECT_EQ(pump.output.size(), frames.size() * 320);
        EXPECT_EQ(decoder.Counts().Recovered, c.recovered ? 1u : 0u);
        EXPECT_EQ(decoder.Counts().Concealed, c.recovered ? 0u : 1u);
        if (c.recovered) {
            // The rebuilt frame carries the tone at about its level.
            const std::vector<double> x(pump.output.begin() + 19 * 320, pump.output.begin() + 20 * 320);
            EXPECT_NEAR(test::ToneAmplitude(x, kFreq, p.Samplerate), kPeak, 0.4 * kPeak);
        }
    }
}

TEST(FrameDecoderRedundancy, MusicPacketsCarryNoneAndAreConcealed) {
    const CodingParams p = Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 64000);
    COpusCodec opus;
    opus.SetEncodeParams(p);
    opus.SetDecodeParams(p);
    ASSERT_TRUE(opus.SetLossProtection(true, 20));
    ASSERT_TRUE(opus.OpenEncoder());
    ASSERT_TRUE(opus.OpenDecoder());
    const auto frames = EncodeFrames(&opus, p, Tone(p, p.Samplerate / 2));
    CFrameDecoder decoder;
    ASSERT_TRUE(decoder.Start(p, &opus));
    decoder.SetRedundancyDecoding(true);
    Pump pump{decoder, p.FrameBytes, {}, {}};
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i == 10) {
            decoder.NoteLost(1);
            continue;
        }
        pump.Feed(frames[i]);
    }
    EXPECT_EQ(decoder.Counts().Concealed + decoder.Counts().Recovered, 1u);
    EXPECT_EQ(pump.output.size(), frames.size() * 1920);
}

TEST(FrameDecoderLoss, AGapBehindInputStillHeldIsFilledAfterThatInput) {
    // Two PCM frames wait in the decoder's input when the loss after them
    // is reported: they come out first, then the made-up frame.
    const CodingParams p = ParamsOf(kCodings[0]);
    CFrameDecoder decoder;
    ASSERT_TRUE(decoder.Start(p, nullptr));
    const std::vector<int16_t> pcm = Tone(p, 240 * 6);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    Pump pump{decoder, 0, {}, {}};
    pump.input.assign(bytes, bytes + 3 * 960);
    decoder.NoteLost(1, 2 * 960);
    // Room for all three frames at once: the copy still stops at the gap.
    std::vector<int16_t> out(3 * 480);
    int consumed = 0;
    ASSERT_EQ(decoder.Decode(pump.input.data(), 3 * 960, &consumed, out.data(), 3 * 960), 2 * 960);
    ASSERT_EQ(consumed, 2 * 960);
    pump.input.erase(pump.input.begin(), pump.input.begin() + consumed);
    pump.output.assign(out.begin(), out.begin() + 960);
    pump.Run();
    ASSERT_EQ(pump.output.size(), 4u * 480);
    // Frames 0 and 1 exactly, then the made-up one, then frame 2 (faded in).
    EXPECT_TRUE(std::equal(pump.output.begin(), pump.output.begin() + 960, pcm.begin()));
    EXPECT_FALSE(std::equal(pump.output.begin() + 960, pump.output.begin() + 1440, pcm.begin() + 960));
    EXPECT_TRUE(std::equal(pump.output.begin() + 1440 + 200, pump.output.end(), pcm.begin() + 960 + 200));
    EXPECT_EQ(decoder.Counts().Concealed, 1u);
}

TEST(FrameDecoderLoss, ALosslessFrameStillHeldWhenAGapIsReportedDecodesAndSoDoesTheOneAfterTheGap) {
    const CodingParams p = ParamsOf(kCodings[1]);  // Lossless, 10 ms
    Codecs codecs;
    CCodec* codec = codecs.For(p);
    const std::vector<int16_t> pcm = Tone(p, 4800);
    const auto frames = EncodeFrames(codec, p, pcm);
    CFrameDecoder decoder;
    ASSERT_TRUE(decoder.Start(p, codec));
    Pump pump{decoder, 0, {}, {}};
    for (int i = 0; i < 4; ++i) pump.Feed(frames[i]);
    // Frame 4 waits in the input when the loss of frame 5 is reported.
    pump.input.insert(pump.input.end(), frames[4].begin(), frames[4].end());
    decoder.NoteLost(1, static_cast<int>(frames[4].size()));
    pump.input.insert(pump.input.end(), frames[6].begin(), frames[6].end());
    pump.Run();
    ASSERT_EQ(pump.output.size(), 7u * 960);
    EXPECT_TRUE(std::equal(pump.output.begin(), pump.output.begin() + 5 * 960, pcm.begin()));
    // After the made-up frame and its crossfade, frame 6 exactly.
    EXPECT_TRUE(
        std::equal(pump.output.begin() + 6 * 960 + 200, pump.output.end(), pcm.begin() + 6 * 960 + 200));
    EXPECT_EQ(decoder.Counts().Refused, 0u);
}

TEST(FrameDecoderLifecycle, NothingHappensUntilStartedAndAStopForgetsPendingLosses) {
    const CodingParams p = ParamsOf(kCodings[0]);  // PCM
    CFrameDecoder decoder;
    std::vector<int16_t> out(960);
    std::vector<uint8_t> in(960, 1);
    int consumed = -1;
    EXPECT_EQ(decoder.Decode(in.data(), 960, &consumed, out.data(), 1920), 0);
    EXPECT_EQ(consumed, 0);
    decoder.NoteLost(2);  // counted, but nothing to make up
    EXPECT_EQ(decoder.PendingLost(), 0);
    ASSERT_TRUE(decoder.Start(p, nullptr));
    decoder.NoteLost(2);
    EXPECT_EQ(decoder.PendingLost(), 2);
    // Room for less than a frame: nothing, not even a made-up frame.
    EXPECT_EQ(decoder.Decode(in.data(), 960, &consumed, out.data(), p.FrameBytes - 1), 0);
    EXPECT_EQ(decoder.PendingLost(), 2);
    decoder.Stop();
    EXPECT_EQ(decoder.PendingLost(), 0);
    EXPECT_EQ(decoder.Counts().Lost, 4u);
    EXPECT_FALSE(decoder.Start(CodingParams::Cleared(), nullptr));
}

}  // namespace
}  // namespace kestrel
