// CRateConverter: set-up, sizes, channel conversion, the block contract, overflow and kernel agreement.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

#include "codec/RateConverter.h"
#include "codec/RateConverterTestSupport.h"

namespace kestrel {
namespace {

using ratetest::ConvertAll;

// Deterministic uniform samples in [-amplitude, amplitude - 1]; the default 32768 spans the whole
// 16-bit range. The same seed always gives the same vector, so two converters compared in one test
// see identical input.
std::vector<int16_t> Noise(size_t n, uint32_t seed, int amplitude = 32768) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude - 1);
    std::vector<int16_t> v(n);
    for (auto& s : v) s = static_cast<int16_t>(d(rng));
    return v;
}

// Bytes one output block takes: a mono filter feeding stereo writes each
// sample twice.
int BlockBytes(const CRateConverter& c) {
    // BlockSize() counts 16-bit samples, two bytes each. On the stereo path a block already
    // interleaves both channels, so only mono-to-stereo doubles it. Example: 8000 mono to 48000
    // stereo with 48 taps gives a BlockSize of 96 samples and 384 bytes.
    return c.BlockSize() * 2 * (c.OutChannels() == 2 && !c.StereoPath() ? 2 : 1);
}

// Output frames of the filter once `frames` input frames went in: output n
// needs input frame floor(n * M / L), so ceil(frames * L / M) outputs exist,
// of which only whole blocks have left.
int64_t ExpectedOutputBytes(const CRateConverter& c, int64_t frames) {
    // Rounds up, since output n exists once input frame floor(n * M / L) has arrived. Example:
    // mono 48000 -> 44100 with L = 147, M = 160 and 30000 frames gives ceil(27562.5) = 27563
    // outputs.
    const int64_t outputs = (frames * c.L() + c.M() - 1) / c.M();
    // On the stereo path a block holds BlockSize / 2 frames, one sample per channel each.
    const int64_t blockFrames = c.BlockSize() / (c.StereoPath() ? 2 : 1);
    // Integer division drops the partial block still inside the filter. Continuing the example
    // with 96 taps (192 frames a block): 27563 / 192 = 143 blocks of 384 bytes, 54912 bytes.
    return outputs / blockFrames * BlockBytes(c);
}

// One Init call and what it should report: whether it succeeds, whether the converter is active,
// and the factors, window and cutoff, which are checked only for active rows.
struct InitCase {
    const char* name;
    int inRate, inChannels, outRate, outChannels, taps;
    bool ok;
    bool active;
    int l, m, g;
    double window, cutoff;
};

TEST(CRateConverter, InitPicksFactorsWindowAndCutoff) {
    // In every active row the expected cutoff is 0.475 of the lower rate. Examples: 0.475 * 8000 =
    // 3800 and 0.475 * 44100 = 20947.5. Equal rates succeed but are inactive; the failing rows
    // cover unsupported pairs, out-of-range rates, filter lengths and channel counts.
    const InitCase cases[] = {
        {"8000 mono up to 48000", 8000, 1, 48000, 1, 48, true, true, 6, 1, 38, 93, 3800},
        {"48000 stereo down to 44100", 48000, 2, 44100, 2, 96, true, true, 147, 160, 86, 511, 20947.5},
        {"integer multiple up", 11025, 1, 44100, 1, 96, true, true, 4, 1, 86, 511, 5236.875},
        {"integer multiple down", 96000, 2, 48000, 2, 96, true, true, 1, 2, 86, 511, 22800},
        {"32000 to 48000, stereo to mono", 32000, 2, 48000, 1, 32, true, true, 3, 2, 22, 371, 15200},
        {"48000 to 22050, long filter", 48000, 1, 22050, 2, 128, true, true, 147, 320, 100, 118, 10473.75},
        {"7877 up to 48000", 7877, 1, 48000, 1, 24, true, true, 195, 32, 14, 93, 3741.575},
        {"48000 to 52000", 48000, 1, 52000, 1, 96, true, true, 13, 12, 86, 511, 22800},
        {"shortest filter", 16000, 1, 48000, 1, 11, true, true, 3, 1, 1, 185, 7600},
        {"equal rates", 44100, 2, 44100, 1, 96, true, false, 1, 1, 0, 0, 0},
        {"no factor for the pair", 11025, 1, 32000, 1, 96, false, false, 0, 0, 0, 0, 0},
        {"table rate to a non-48000 rate", 44100, 1, 32000, 1, 96, false, false, 0, 0, 0, 0, 0},
        {"ratio needing a million phases", 1, 1, 1000000, 1, 96, false, false, 0, 0, 0, 0, 0},
        {"rate too high", 48000, 1, 2000000, 1, 96, false, false, 0, 0, 0, 0, 0},
        {"filter too short", 8000, 1, 48000, 1, 10, false, false, 0, 0, 0, 0, 0},
        {"filter too long", 8000, 1, 48000, 1, CRateConverter::kMaxTaps + 1, false, false, 0, 0, 0, 0, 0},
        {"three channels", 8000, 3, 48000, 2, 48, false, false, 0, 0, 0, 0, 0},
        {"no channels", 8000, 1, 48000, 0, 48, false, false, 0, 0, 0, 0, 0},
        {"zero rate", 0, 1, 48000, 1, 48, false, false, 0, 0, 0, 0, 0},
        {"negative rate", 48000, 1, -48000, 1, 48, false, false, 0, 0, 0, 0, 0},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRateConverter rc;
        ASSERT_EQ(rc.Init(c.inRate, c.inChannels, c.outRate, c.outChannels, c.taps), c.ok);
        EXPECT_EQ(rc.Initialised(), c.ok);
        // A failed Init must explain itself; nothing else is checked for it.
        if (!c.ok) {
            EXPECT_FALSE(rc.ErrorText().empty());
            continue;
        }
        // Equal rates stop here, so their zero factors are never compared.
        EXPECT_EQ(rc.Active(), c.active);
        EXPECT_EQ(rc.StereoPath(), c.inChannels == 2 && c.outChannels == 2);
        if (!c.active) continue;
        EXPECT_EQ(rc.L(), c.l);
        EXPECT_EQ(rc.M(), c.m);
        EXPECT_EQ(rc.G(), c.g);
        EXPECT_EQ(rc.Window(), c.window);
        EXPECT_NEAR(rc.Cutoff(), c.cutoff, 1e-9);
        // G - 1 input samples are kept per channel, interleaved on the stereo path, hence the
        // doubling.
        EXPECT_EQ(rc.HistoryKeep(), (c.g - 1) * (rc.StereoPath() ? 2 : 1));
        // Both buffers scale with the tap count: input room four times it, the output block twice
        // it.
        EXPECT_EQ(rc.InputCapacity(), 4 * c.taps);
        EXPECT_EQ(rc.BlockSize(), 2 * c.taps);
    }
}

// Device converters: speech rates get the short filters, every other rate
// the long one; each length is one Init accepts for that rate against 48 kHz.
TEST(CRateConverter, TapsForRateByCallRate) {
    // Rate and the tap count TapsForRate must give for it.
    const std::pair<int, int> cases[] = {{8000, 48},  {15754, 32}, {16000, 32}, {31508, 32},
                                         {32000, 32}, {22050, 96}, {44100, 96}, {48000, 96}};
    for (const auto& [rate, taps] : cases) {
        EXPECT_EQ(CRateConverter::TapsForRate(rate), taps) << rate;
        CRateConverter c;
        // Each length must also be one Init accepts for that rate against 48000 stereo.
        EXPECT_TRUE(c.Init(rate, 2, 48000, 2, CRateConverter::TapsForRate(rate)))
            << rate << ": " << c.ErrorText();
    }
}

TEST(CRateConverter, FailedInitLeavesNothingUsable) {
    CRateConverter rc;
    ASSERT_TRUE(rc.Init(8000, 1, 48000, 1, 48));
    // 11025 -> 32000 has no factor, so this second Init fails after a good one.
    ASSERT_FALSE(rc.Init(11025, 1, 32000, 1, 96));
    std::vector<int16_t> in(4000, 1000), out(8000);
    int used = -1;
    // The earlier good configuration must not survive: Process writes nothing and reports no input
    // used.
    EXPECT_EQ(rc.Process(in.data(), 8000, &used, out.data(), 16000), 0);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(rc.OutputBytesFor(8000), 0);
}

// Q16 coefficients are the formula's values truncated towards zero.
TEST(CRateConverter, CoefficientsAreTheFormulaTruncatedInQ16) {
    const int configs[][3] = {{8000, 48000, 48}, {44100, 48000, 96}, {48000, 44100, 128}, {48000, 16000, 24}};
    for (const auto& cfg : configs) {
        SCOPED_TRACE(::testing::Message() << cfg[0] << " -> " << cfg[1] << " taps " << cfg[2]);
        CRateConverter rc;
        ASSERT_TRUE(rc.Init(cfg[0], 1, cfg[1], 1, cfg[2]));
        const ratetest::ReferenceFilter ref(rc);
        // Every one of the L phases is checked, each with G taps.
        for (int p = 0; p < rc.L(); ++p) {
            double dc = 0;
            for (int i = 0; i < rc.G(); ++i) {
                // The formula's tap scaled into Q16 units, not yet rounded.
                const double exact = ref.Tap(p, i) * 65536;
                // Truncation goes towards zero, so an exact value of -1.7 must be stored as -1,
                // not -2.
                ASSERT_EQ(rc.Coefficient(p, i), static_cast<int32_t>(std::trunc(exact))) << p << "," << i;
                // The DC sum uses the unrounded taps, so it measures the formula's gain rather
                // than the rounding.
                dc += exact;
            }
            // Every phase passes DC at about the 0.88 gain.
            EXPECT_NEAR(dc / 65536, CRateConverter::Gain, 0.1) << "phase " << p;
        }
    }
}

TEST(CRateConverter, ByteSizesScaleByFactorAndChannels) {
    struct Case {
        const char* name;
        int inRate, inCh, outRate, outCh;
        // Sizes are in bytes.
        int in, out;  // OutputBytesFor(in) == out
        int backIn;   // InputBytesFor(out)
    };
    // 44100 -> 48000 stereo: 17640 bytes is 4410 frames, which becomes 4800 frames or 19200 bytes.
    // 48000 -> 44100 mono: 1000 * 147 / 160 = 918.75, rounded down to 916. The INT_MAX row must
    // come out clamped to a multiple of 4 rather than wrapped, and 2147483644 / 6 gives the
    // 357913940 going back.
    const Case cases[] = {
        {"44100 -> 48000 stereo", 44100, 2, 48000, 2, 17640, 19200, 17640},
        {"48000 -> 44100 mono, rounded down to 4", 48000, 1, 44100, 1, 1000, 916, 996},
        {"8000 mono -> 48000 stereo", 8000, 1, 48000, 2, 100, 1200, 100},
        {"48000 stereo -> 16000 mono", 48000, 2, 16000, 1, 1200, 200, 1200},
        {"equal rates, stereo to mono", 44100, 2, 44100, 1, 1000, 500, 1000},
        {"equal rates, mono to stereo", 44100, 1, 44100, 2, 1002, 2004, 1000},
        {"tiny", 48000, 1, 44100, 1, 3, 0, 0},
        {"negative", 8000, 1, 48000, 1, -4, 0, 0},
        {"no overflow on huge sizes", 8000, 2, 48000, 2, INT_MAX, INT_MAX & ~3, 357913940},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRateConverter rc;
        // The tap count is the same in every row; only rates and channels vary.
        ASSERT_TRUE(rc.Init(c.inRate, c.inCh, c.outRate, c.outCh, 96));
        EXPECT_EQ(rc.OutputBytesFor(c.in), c.out);
        EXPECT_EQ(rc.InputBytesFor(c.out), c.backIn);
    }
}

TEST(CRateConverter, EqualRatesCopyOrConvertChannels) {
    struct Case {
        const char* name;
        int inCh, outCh;
        std::vector<int16_t> in;
        int outCap;
        std::vector<int16_t> out;
        int consumed;
    };
    // Each row has the input samples, the output capacity in bytes, the samples expected and the
    // input bytes consumed. Stereo to mono adds the two sides and clips: 30000 + 10000 gives
    // 32767, and -32768 + 32767 gives -1. With a 4-byte capacity only two frames, 8 input bytes,
    // are taken: 1 + 2 = 3 and 3 + 4 = 7.
    const Case cases[] = {
        {"copy", 2, 2, {1, 2, 3, 4}, 100, {1, 2, 3, 4}, 8},
        {"copy up to the capacity", 1, 1, {1, 2, 3, 4}, 6, {1, 2, 3}, 6},
        {"stereo to mono sums and clips",
         2,
         1,
         {30000, 10000, -30000, -10000, 100, -50, -32768, 32767},
         100,
         {32767, -32768, 50, -1},
         16},
        {"stereo to mono limited by the capacity", 2, 1, {1, 2, 3, 4, 5, 6}, 4, {3, 7}, 8},
        {"mono to stereo duplicates", 1, 2, {7, -8, 9}, 100, {7, 7, -8, -8, 9, 9}, 6},
        {"mono to stereo limited by the capacity", 1, 2, {7, -8, 9}, 8, {7, 7, -8, -8}, 4},
        {"three bytes or fewer do nothing", 1, 2, {7}, 100, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRateConverter rc;
        ASSERT_TRUE(rc.Init(32000, c.inCh, 32000, c.outCh, 96));
        // 0x5A5A marks untouched samples, so a write past the reported size is caught by the check
        // after the copied range.
        std::vector<int16_t> out(64, 0x5A5A);
        int used = -1;
        const int wrote =
            rc.Process(c.in.data(), static_cast<int>(c.in.size() * 2), &used, out.data(), c.outCap);
        ASSERT_EQ(wrote, static_cast<int>(c.out.size() * 2));
        EXPECT_EQ(used, c.consumed);
        EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + wrote / 2), c.out);
        EXPECT_EQ(out[static_cast<size_t>(wrote / 2)], 0x5A5A);
    }
}

struct ChannelCase {
    int inRate, inCh, outRate, outCh, taps;
};

// Covers both directions, stereo to stereo, mono to stereo, stereo to mono, an odd rate of 7877,
// and 48000 to 9600 with 200 taps.
const ChannelCase kStreams[] = {
    {44100, 2, 48000, 2, 96}, {48000, 2, 44100, 2, 128},     {8000, 1, 48000, 2, 48},
    {48000, 2, 16000, 1, 48}, {32000, 1, 48000, 1, 32},      {48000, 1, 7877, 1, 24},
    {22050, 2, 48000, 1, 96}, {48000, 1, 48000 / 5, 2, 200},
};

// Below one whole block of output nothing happens; one block fits exactly.
// For mono input made stereo a block takes twice its 16-bit samples in bytes.
TEST(CRateConverter, WritesOnlyWholeBlocksThatFit) {
    for (const ChannelCase& s : kStreams) {
        SCOPED_TRACE(::testing::Message()
                     << s.inRate << "/" << s.inCh << " -> " << s.outRate << "/" << s.outCh);
        CRateConverter rc;
        ASSERT_TRUE(rc.Init(s.inRate, s.inCh, s.outRate, s.outCh, s.taps));
        const int block = BlockBytes(rc);
        const std::vector<int16_t> in = Noise(20000, 7);
        std::vector<int16_t> out(static_cast<size_t>(block), 0x5A5A);
        int used = -1;
        // A capacity two bytes short of a block must take no input at all, not only write no
        // output.
        EXPECT_EQ(rc.Process(in.data(), 40000, &used, out.data(), block - 2), 0);
        EXPECT_EQ(used, 0);
        EXPECT_EQ(out[0], 0x5A5A);

        // Room for one block but not two: never more than one comes out,
        // and input for one block brings one within two calls.
        int total = 0;
        int pos = 0;
        for (int call = 0; call < 2; ++call) {
            out.assign(static_cast<size_t>(block + 8), 0x5A5A);
            // Capacity 2 * block - 2 holds exactly one block, never two.
            const int wrote = rc.Process(in.data() + pos / 2, 40000 - pos, &used, out.data(), 2 * block - 2);
            EXPECT_TRUE(wrote == 0 || wrote == block) << wrote;
            // Input taken is the input one block needs, rounded down to whole frames, whether or
            // not the block has come out yet.
            EXPECT_EQ(used, rc.InputBytesFor(block) / (2 * s.inCh) * (2 * s.inCh));
            // Index block / 2 is the first sample after one block.
            EXPECT_EQ(out[static_cast<size_t>(block / 2)], 0x5A5A) << "wrote past the block";
            total += wrote;
            // pos is in bytes, so pos / 2 indexes the 16-bit samples on the next call.
            pos += used;
        }
        EXPECT_GE(total, block);
    }
}

// Whatever the sizes of the calls, each call takes at most the input that
// the whole blocks fitting its output need, the output so far is exactly
// the whole blocks the input so far determines, and the samples are the
// same as those of one big call.
TEST(CRateConverter, StreamingInAnyPiecesGivesTheSameOutput) {
    // A fixed seed makes the random piece sizes reproducible.
    std::mt19937 rng(12345);
    for (const ChannelCase& s : kStreams) {
        SCOPED_TRACE(::testing::Message()
                     << s.inRate << "/" << s.inCh << " -> " << s.outRate << "/" << s.outCh);
        const std::vector<int16_t> in = Noise(static_cast<size_t>(s.inCh) * 30000, 99);
        const int total = static_cast<int>(in.size() * 2);

        CRateConverter whole;
        ASSERT_TRUE(whole.Init(s.inRate, s.inCh, s.outRate, s.outCh, s.taps));
        // One big call gives the reference samples; the extra 65536 bytes leave room beyond the
        // size estimate.
        const std::vector<int16_t> expected =
            ConvertAll(whole, in, total, whole.OutputBytesFor(total) + 65536);
        // Even the one-call output must equal the whole-block formula for all 30000 frames.
        ASSERT_EQ(static_cast<int64_t>(expected.size() * 2), ExpectedOutputBytes(whole, 30000));

        CRateConverter rc;
        ASSERT_TRUE(rc.Init(s.inRate, s.inCh, s.outRate, s.outCh, s.taps));
        const int block = BlockBytes(rc);
        const int frameBytes = 2 * s.inCh;
        // Both the input offered and the output capacity can be zero.
        std::uniform_int_distribution<int> inSize(0, 6000), outSize(0, 5 * block);
        std::vector<int16_t> got, out(static_cast<size_t>(5 * block / 2 + 64));
        int pos = 0;
        // The call cap stops the loop if the converter ever stops taking input.
        for (int calls = 0; pos < total && calls < 100000; ++calls) {
            const int offer = std::min(inSize(rng), total - pos);
            const int cap = outSize(rng);
            int used = -1;
            std::fill(out.begin(), out.end(), int16_t{0x5A5A});
            const int wrote = rc.Process(in.data() + pos / 2, offer, &used, out.data(), cap);
            ASSERT_LE(wrote, cap);
            ASSERT_EQ(wrote % block, 0);
            ASSERT_EQ(out[static_cast<size_t>(wrote / 2)], 0x5A5A);
            // The expected take is the input the whole blocks fitting the capacity need, limited
            // by the offer.
            int limit = std::min(offer, rc.InputBytesFor(cap / block * block));
            // Three bytes or fewer take nothing; otherwise the take drops to whole frames.
            // Example: stereo with 1001 bytes allowed takes 1000.
            limit = limit <= 3 ? 0 : limit / frameBytes * frameBytes;
            ASSERT_EQ(used, limit);
            got.insert(got.end(), out.begin(), out.begin() + wrote / 2);
            pos += used;
            // After every call, the total output equals the whole blocks the total input so far
            // determines.
            ASSERT_EQ(static_cast<int64_t>(got.size() * 2), ExpectedOutputBytes(rc, pos / frameBytes));
        }
        ASSERT_EQ(pos, total);
        EXPECT_EQ(got, expected);
    }
}

// Each side of the stereo path is the mono conversion of that side; mixed
// down input is the mono conversion of the clipped sum; mono made stereo is
// the mono conversion on both sides.
TEST(CRateConverter, ChannelsConvertLikeSeparateMonoStreams) {
    const int frames = 20000;
    const std::vector<int16_t> left = Noise(frames, 1, 20000), right = Noise(frames, 2, 20000);
    std::vector<int16_t> stereo(2 * frames), sum(frames);
    for (int i = 0; i < frames; ++i) {
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = right[i];
        // The int sum is formed before clamping, so 20000 + 20000 saturates instead of wrapping.
        sum[i] = static_cast<int16_t>(std::clamp(left[i] + right[i], -32768, 32767));
    }
    // Each conversion uses a fresh 44100 -> 48000 converter with 96 taps, so the outputs differ
    // only in channel handling.
    auto convert = [](int inCh, int outCh, const std::vector<int16_t>& in) {
        CRateConverter rc;
        EXPECT_TRUE(rc.Init(44100, inCh, 48000, outCh, 96));
        const int bytes = static_cast<int>(in.size() * 2);
        return ConvertAll(rc, in, bytes, rc.OutputBytesFor(bytes) + 65536);
    };
    const std::vector<int16_t> monoLeft = convert(1, 1, left), monoRight = convert(1, 1, right);
    const std::vector<int16_t> monoSum = convert(1, 1, sum);
    const std::vector<int16_t> both = convert(2, 2, stereo);
    const std::vector<int16_t> down = convert(2, 1, stereo);
    const std::vector<int16_t> up = convert(1, 2, left);

    ASSERT_FALSE(monoLeft.empty());
    // The stereo path's blocks hold half as many frames, so it may have left
    // one more block of frames; compare what both have.
    const size_t n = std::min(monoLeft.size(), both.size() / 2);
    // The stereo output may lag the mono output by at most 200 frames.
    ASSERT_GT(n, monoLeft.size() - 200);
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(both[2 * i], monoLeft[i]) << i;
        ASSERT_EQ(both[2 * i + 1], monoRight[i]) << i;
    }
    // Whole-vector equality also requires the same length.
    EXPECT_EQ(down, monoSum);
    ASSERT_EQ(up.size(), 2 * monoLeft.size());
    for (size_t i = 0; i < monoLeft.size(); ++i) {
        ASSERT_EQ(up[2 * i], monoLeft[i]) << i;
        ASSERT_EQ(up[2 * i + 1], monoLeft[i]) << i;
    }
}

// Full-scale input of alternating pairs (+32767, +32767, -32768, -32768)
// at 44100 -> 48000 drives the sum of products past 2^31 and the result
// past 16 bits: the output must be the exact sum, clipped, never wrapped.
TEST(CRateConverter, FullScaleInputClipsInsteadOfWrapping) {
    for (int channels : {1, 2}) {
        for (RateKernel kernel : kAllRateKernels) {
            if (!RateKernelSupported(kernel)) continue;
            SCOPED_TRACE(::testing::Message() << channels << " channels, " << RateKernelName(kernel));
            CRateConverter rc;
            // The kernel is chosen before Init.
            ASSERT_TRUE(rc.UseKernel(kernel));
            ASSERT_TRUE(rc.Init(44100, channels, 48000, channels, 96));
            const int frames = 8820;
            std::vector<int16_t> x(static_cast<size_t>(frames));
            // Samples repeat in pairs: i = 0 and 1 give 32767, i = 2 and 3 give -32768.
            for (int i = 0; i < frames; ++i) x[static_cast<size_t>(i)] = (i / 2) % 2 == 0 ? 32767 : -32768;
            std::vector<int16_t> in(static_cast<size_t>(frames * channels));
            for (int i = 0; i < frames; ++i) {
                for (int c = 0; c < channels; ++c) {
                    // The right side runs the pattern inverted.
                    in[static_cast<size_t>(i * channels + c)] =
                        c == 0 ? x[static_cast<size_t>(i)]
                               : static_cast<int16_t>(-1 - x[static_cast<size_t>(i)]);
                }
            }
            const int bytes = static_cast<int>(in.size() * 2);
            const std::vector<int16_t> out = ConvertAll(rc, in, bytes, rc.OutputBytesFor(bytes) + 65536);
            // More than 9000 frames a channel must come out of 8820 at 44100 -> 48000.
            ASSERT_GT(out.size(), 9000u * channels);

            int64_t beyond32 = 0, clipped = 0;
            const int g = rc.G();
            for (size_t n = 0; n < out.size() / channels; ++n) {
                // The last input frame output n depends on is floor(n * M / L); the phase below is
                // n modulo L.
                const int64_t start = static_cast<int64_t>(n) * rc.M() / rc.L();
                const int p = static_cast<int>(n % rc.L());
                for (int c = 0; c < channels; ++c) {
                    int64_t sum = 0;
                    for (int i = 0; i < g; ++i) {
                        // Indices before the stream are the zeros of the starting history and add
                        // nothing.
                        const int64_t k = start + i - (g - 1);  // the history starts on G - 1 zeros
                        if (k < 0) continue;
                        const int16_t v = in[static_cast<size_t>(k * channels + c)];
                        // 64-bit accumulation keeps the sum exact, so the test sees values the
                        // converter's 32-bit range cannot hold.
                        sum += static_cast<int64_t>(v) * rc.Coefficient(p, i);
                    }
                    if (sum > INT32_MAX || sum < INT32_MIN) ++beyond32;
                    // Shifting right by 16 drops the Q16 fraction, flooring negative sums too;
                    // then the result is clipped to 16 bits.
                    const int64_t want = std::clamp<int64_t>(sum >> 16, -32768, 32767);
                    if (want != sum >> 16) ++clipped;
                    ASSERT_EQ(out[n * channels + c], want) << "output " << n << " channel " << c;
                }
            }
            // The input really does overflow 32-bit sums and 16-bit output.
            EXPECT_GT(beyond32, 1000);
            EXPECT_GT(clipped, 1000);
        }
    }
}

// Every instruction set computes the same samples as the plain loop.
TEST(CRateConverter, KernelsAgreeBitForBit) {
    // Includes odd tap counts (33, 11) and a 500-tap filter, along with every channel combination.
    const ChannelCase configs[] = {{8000, 1, 48000, 1, 24},   {48000, 2, 44100, 2, 96},
                                   {44100, 2, 48000, 1, 128}, {48000, 2, 16000, 2, 48},
                                   {32000, 1, 48000, 2, 33},  {48000, 2, 24000, 2, 500},
                                   {15754, 2, 48000, 2, 100}, {48000, 1, 50000, 1, 11}};
    for (const ChannelCase& s : configs) {
        SCOPED_TRACE(::testing::Message() << s.inRate << "/" << s.inCh << " -> " << s.outRate << "/"
                                          << s.outCh << " taps " << s.taps);
        const std::vector<int16_t> in = Noise(static_cast<size_t>(s.inCh) * 12000, 5);
        std::vector<int16_t> reference;
        for (RateKernel kernel : kAllRateKernels) {
            if (!RateKernelSupported(kernel)) continue;
            SCOPED_TRACE(RateKernelName(kernel));
            CRateConverter rc;
            ASSERT_TRUE(rc.UseKernel(kernel));
            ASSERT_TRUE(rc.Init(s.inRate, s.inCh, s.outRate, s.outCh, s.taps));
            EXPECT_EQ(rc.Kernel(), kernel);
            // Every kernel gets the same input and the same ConvertAll sizes, so only the kernel
            // differs.
            const std::vector<int16_t> out = ConvertAll(rc, in, 1000, 4 * BlockBytes(rc));
            // The scalar loop's output is the reference the other kernels must match exactly.
            if (kernel == RateKernel::kScalar) {
                reference = out;
                ASSERT_GT(reference.size(), 1000u);
            } else {
                EXPECT_EQ(out, reference);
            }
        }
    }
}

// The high-quality setting keeps the contract: whole blocks that fit, the
// input those blocks need taken whole, and never more output than the
// input determines; only its delay is its own.
TEST(CRateConverter, HighQualityKeepsTheBlockContract) {
    std::mt19937 rng(777);
    for (const ChannelCase& s : kStreams) {
        SCOPED_TRACE(::testing::Message()
                     << s.inRate << "/" << s.inCh << " -> " << s.outRate << "/" << s.outCh);
        CRateConverter rc;
        ASSERT_TRUE(rc.Init(s.inRate, s.inCh, s.outRate, s.outCh, s.taps, RateQuality::kHigh));
        EXPECT_EQ(rc.Quality(), RateQuality::kHigh);
        // Half-scale noise keeps the high-quality path out of clipping.
        const std::vector<int16_t> in = Noise(static_cast<size_t>(s.inCh) * 40000, 11, 16000);
        const int total = static_cast<int>(in.size() * 2);
        const int block = BlockBytes(rc);
        const int frameBytes = 2 * s.inCh;
        std::uniform_int_distribution<int> inSize(0, 6000), outSize(0, 5 * block);
        std::vector<int16_t> out(static_cast<size_t>(5 * block / 2 + 64));
        int64_t written = 0;
        int pos = 0;
        for (int calls = 0; pos < total && calls < 100000; ++calls) {
            const int offer = std::min(inSize(rng), total - pos);
            const int cap = outSize(rng);
            int used = -1;
            std::fill(out.begin(), out.end(), int16_t{0x5A5A});
            const int wrote = rc.Process(in.data() + pos / 2, offer, &used, out.data(), cap);
            ASSERT_LE(wrote, cap);
            ASSERT_EQ(wrote % block, 0);
            ASSERT_EQ(out[static_cast<size_t>(wrote / 2)], 0x5A5A);
            int limit = std::min(offer, rc.InputBytesFor(cap / block * block));
            limit = limit <= 3 ? 0 : limit / frameBytes * frameBytes;
            ASSERT_EQ(used, limit);
            pos += used;
            written += wrote;
            // Only an upper bound: the high-quality path has its own delay, so its output may
            // trail the standard block count.
            ASSERT_LE(written, ExpectedOutputBytes(rc, pos / frameBytes));
        }
        ASSERT_EQ(pos, total);
        // Finished blocks leave without more input; what stays inside is the
        // resampler's delay (under 10000 output frames) and a partial block.
        for (int wrote = 1; wrote > 0;) {
            int used = -1;
            wrote = rc.Process(in.data(), 0, &used, out.data(), 5 * block);
            EXPECT_EQ(used, 0);
            written += wrote;
        }
        const int64_t ideal = ExpectedOutputBytes(rc, total / frameBytes);
        // At most one partial block and 10000 frames of delay may stay unwritten.
        EXPECT_GT(written, ideal - block - 10000 * 2 * s.outCh);
    }
}

// A device queue fed through the high-quality converter sees its fill move
// by a block at a time, as with the standard filter, not by libsoxr's bursts
// of several hundred frames: the output stays as far behind the input as it
// settled, to within two blocks, whatever the rates and the piece size.
TEST(CRateConverter, HighQualityOutputFollowsTheInputEvenly) {
    struct Case {
        int inRate, outRate, pieceFrames;
    };
    const Case cases[] = {{48000, 44100, 240},  {44100, 48000, 220}, {48000, 44100, 48},
                          {44100, 48000, 1152}, {48000, 32000, 144}, {16000, 48000, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.inRate << " -> " << c.outRate << " in pieces of " << c.pieceFrames);
        CRateConverter rc;
        ASSERT_TRUE(rc.Init(c.inRate, 2, c.outRate, 2, 96, RateQuality::kHigh));
        // One piece of noise is fed again on every call; only the timing is measured.
        const std::vector<int16_t> in = Noise(static_cast<size_t>(2 * c.pieceFrames), 5, 8000);
        std::vector<int16_t> out(65536);
        const int64_t blockFrames = rc.BlockSize() / (rc.StereoPath() ? 2 : 1);
        int64_t given = 0, emitted = 0;
        int64_t lowest = INT64_MAX, highest = INT64_MIN;
        // Two seconds of input in pieces of pieceFrames.
        const int pieces = 2 * c.inRate / c.pieceFrames;  // two seconds
        for (int k = 0; k < pieces; ++k) {
            int used = 0;
            // 4 bytes per stereo frame; 131072 bytes is the whole 65536-sample buffer.
            const int wrote = rc.Process(in.data(), 4 * c.pieceFrames, &used, out.data(), 131072);
            // Each piece must be taken whole, so the lag depends only on output.
            ASSERT_EQ(used, 4 * c.pieceFrames);
            given += c.pieceFrames;
            emitted += wrote / 4;
            // The first quarter of the pieces is skipped as settling time.
            if (k < pieces / 4) continue;  // half a second to settle
            // Lag in output frames between ideal and actual. Example: 48000 -> 44100 in 240-frame
            // pieces ideally yields 220.5 frames a piece.
            const int64_t lag = given * c.outRate / c.inRate - emitted;
            lowest = std::min(lowest, lag);
            highest = std::max(highest, lag);
        }
        // The spread may reach two blocks plus one piece's output plus one frame of rounding.
        EXPECT_LE(highest - lowest, 2 * blockFrames + c.pieceFrames * c.outRate / c.inRate + 1);
        // And no further behind than libsoxr's own lag at its largest: some
        // 20 ms between 44.1 and 48 kHz, 37 ms from 16 to 48 kHz.
        EXPECT_LT(highest, c.outRate / 25);
    }
}

TEST(CRateConverter, HighQualityConvertsChannelsLikeMono) {
    const int frames = 20000;
    const std::vector<int16_t> left = Noise(frames, 1, 20000), right = Noise(frames, 2, 20000);
    std::vector<int16_t> stereo(2 * frames), sum(frames);
    for (int i = 0; i < frames; ++i) {
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = right[i];
        sum[i] = static_cast<int16_t>(std::clamp(left[i] + right[i], -32768, 32767));
    }
    auto convert = [](int inCh, int outCh, const std::vector<int16_t>& in) {
        CRateConverter rc;
        // High quality at 48000 -> 32000 with 32 taps, mono in each conversion the channels are
        // compared against.
        EXPECT_TRUE(rc.Init(48000, inCh, 32000, outCh, 32, RateQuality::kHigh));
        const int bytes = static_cast<int>(in.size() * 2);
        return ConvertAll(rc, in, bytes, rc.OutputBytesFor(bytes) + 65536);
    };
    const std::vector<int16_t> monoLeft = convert(1, 1, left), monoSum = convert(1, 1, sum);
    const std::vector<int16_t> down = convert(2, 1, stereo), up = convert(1, 2, left);
    ASSERT_GT(monoLeft.size(), 10000u);
    // Mixing down is checked as exactly the mono conversion of the clipped sum, length included.
    EXPECT_EQ(down, monoSum);
    ASSERT_EQ(up.size(), 2 * monoLeft.size());
    for (size_t i = 0; i < monoLeft.size(); ++i) {
        ASSERT_EQ(up[2 * i], monoLeft[i]) << i;
        ASSERT_EQ(up[2 * i + 1], monoLeft[i]) << i;
    }
}

TEST(CRateConverter, InitStartsAFreshStream) {
    const std::vector<int16_t> in = Noise(10000, 3);
    CRateConverter fresh;
    ASSERT_TRUE(fresh.Init(48000, 1, 44100, 1, 96));
    const std::vector<int16_t> expected = ConvertAll(fresh, in, 20000, 65536);

    CRateConverter reused;
    ASSERT_TRUE(reused.Init(8000, 2, 48000, 2, 48));
    // The first stream leaves history and counters behind in the converter.
    ConvertAll(reused, Noise(5000, 4), 10000, 65536);
    ASSERT_TRUE(reused.Init(48000, 1, 44100, 1, 96));
    // After a second Init the same converter must match a fresh one exactly, so none of that state
    // carries over.
    EXPECT_EQ(ConvertAll(reused, in, 20000, 65536), expected);
}

TEST(CRateConverter, BadArgumentsDoNothing) {
    CRateConverter rc;
    std::vector<int16_t> in(1000, 5), out(4000);
    int used = -1;
    // Before any Init, Process does nothing and reports no input used.
    EXPECT_EQ(rc.Process(in.data(), 2000, &used, out.data(), 8000), 0) << "not initialised";
    EXPECT_EQ(used, 0);
    ASSERT_TRUE(rc.Init(8000, 1, 48000, 1, 48));
    // A null input, null output, negative sizes or zero input bytes each give no output.
    EXPECT_EQ(rc.Process(nullptr, 2000, &used, out.data(), 8000), 0);
    EXPECT_EQ(rc.Process(in.data(), 2000, &used, nullptr, 8000), 0);
    EXPECT_EQ(rc.Process(in.data(), -2, &used, out.data(), 8000), 0);
    EXPECT_EQ(rc.Process(in.data(), 0, &used, out.data(), 8000), 0);
    EXPECT_EQ(rc.Process(in.data(), 2000, &used, out.data(), -8000), 0);
    // used stays 0 across every rejected call.
    EXPECT_EQ(used, 0);
    // A null used pointer is accepted, and conversion still writes output.
    EXPECT_GT(rc.Process(in.data(), 2000, nullptr, out.data(), 8000), 0);
}

}  // namespace
}  // namespace kestrel
