// Tests of the lossless codec: bit-exact round trips, the 10 ms block rule and the length-prefixed framing.
#include <gtest/gtest.h>

#include <FLAC/stream_encoder.h>

#include <cstring>
#include <vector>

#include "codec/LosslessCodec.h"
#include "codec/TestSignals.h"

namespace kestrel {
namespace {

using test::Interleave;

// Builds complete lossless parameters for one rate and device mode; the EXPECT inside fails the
// calling test if Complete refuses them, but the parameters are returned either way.
CodingParams Lossless(int samplerate, int32_t mode) {
    CodingParams p = CodingParams::Cleared();
    p.CodingType = CT_LOSSLESS;
    p.Samplerate = samplerate;
    p.DeviceMode = mode;
    EXPECT_TRUE(p.Complete(true, false));
    return p;
}

// Encodes all of pcm block by block into one stream of prefixed frames.
std::vector<uint8_t> EncodeAll(CLosslessCodec& codec, const std::vector<int16_t>& pcm,
                               int* framesOut = nullptr) {
    std::vector<uint8_t> stream;
    // 6144 bytes of room per call is more than any block here needs, since Encode wants the block
    // plus 16 bytes (1936 at 48 kHz stereo).
    std::vector<uint8_t> out(6144);
    size_t pos = 0;
    int frames = 0;
    while (true) {
        int consumed = 0;
        // Each call offers all remaining input in bytes but takes at most one 10 ms block;
        // consumed is in bytes and is halved below into int16 values.
        const int n = codec.Encode(pcm.data() + pos, static_cast<int>((pcm.size() - pos) * 2), &consumed,
                                   out.data(), static_cast<int>(out.size()));
        // Zero consumed means less than a block is left or the encoder refused, and that ends the
        // loop; a tail shorter than a block is never encoded.
        if (consumed == 0) break;
        pos += consumed / 2;
        // A consumed block may give no output because the library holds a block back, so only
        // calls with n > 0 add a frame.
        if (n > 0) {
            // Every frame starts with a little-endian 16-bit length counting the bytes after the
            // two-byte prefix.
            EXPECT_EQ(out[0] | out[1] << 8, n - 2);
            stream.insert(stream.end(), out.begin(), out.begin() + n);
            ++frames;
        }
    }
    if (framesOut) *framesOut = frames;
    return stream;
}

// Decodes a stream the way the session does: the whole fill offered, the
// consumed bytes removed, a call without progress tried once more.
std::vector<int16_t> DecodeAll(CLosslessCodec& codec, const std::vector<uint8_t>& stream, int outCap) {
    std::vector<int16_t> pcm;
    std::vector<int16_t> out(outCap / 2);
    size_t pos = 0;
    int stalled = 0;
    while (pos < stream.size()) {
        int consumed = -1;
        const int n = codec.Decode(stream.data() + pos, static_cast<int>(stream.size() - pos), &consumed,
                                   out.data(), outCap);
        // A call that neither consumes nor produces is retried once; a second in a row ends
        // decoding and leaves the rest of the stream unread, as with a lone trailing byte that
        // only ever waits.
        if (consumed == 0 && n == 0) {
            if (stalled++ > 0) break;
            continue;
        }
        stalled = 0;
        pos += consumed;
        // n is in bytes, so n / 2 int16 values are kept.
        pcm.insert(pcm.end(), out.begin(), out.begin() + n / 2);
    }
    return pcm;
}

TEST(LosslessRoundTrip, BitExactForRealSignals) {
    const int rates[] = {16000, 44100, 48000};
    for (int rate : rates) {
        for (int32_t mode : {DM_MONO, DM_STEREO}) {
            // Half a second is 50 blocks at every rate used: 8000 values / 160 per block at 16 kHz
            // mono, 22050 / 441 at 44.1 kHz mono, twice both in stereo.
            const int samples = rate / 2;  // 0.5 s
            const struct {
                const char* name;
                std::vector<int16_t> left, right;
            } signals[] = {
                {"sweep", test::Sweep(20, rate / 2.0 * 0.95, -3, rate, samples), test::Noise(7, samples)},
                {"noise", test::Noise(1, samples), test::Noise(2, samples)},
                {"sine -1 dBFS", test::Sine(1000, -1, rate, samples),
                 test::Sine(440, -1, rate, samples, 1.0)},
            };
            for (const auto& s : signals) {
                SCOPED_TRACE(testing::Message() << rate << " Hz mode " << mode << " " << s.name);
                const CodingParams p = Lossless(rate, mode);
                CLosslessCodec codec;
                codec.SetEncodeParams(p);
                codec.SetDecodeParams(p);
                ASSERT_TRUE(codec.OpenEncoder());
                ASSERT_TRUE(codec.OpenDecoder());
                // Stereo input interleaves left and right sample by sample.
                const std::vector<int16_t> pcm = mode == DM_MONO ? s.left : Interleave(s.left, s.right);
                int frames = 0;
                const std::vector<uint8_t> stream = EncodeAll(codec, pcm, &frames);
                // The block size in bytes, halved into values: 1920 bytes = 960 values at 48 kHz
                // stereo.
                const int blockValues = codec.GetEncodeFrameBytes(p) / 2;
                // Integer division drops a partial block, which EncodeAll never encodes either;
                // with 50 blocks, 49 frames are expected.
                const int blocks = static_cast<int>(pcm.size()) / blockValues;
                // The library holds the last block back.
                EXPECT_EQ(frames, blocks - 1);
                const std::vector<int16_t> decoded = DecodeAll(codec, stream, codec.GetDecodeFrameBytes(p));
                // Only emitted frames can come back, so the decoded length is frames times the
                // block, and those values must equal the start of the input exactly.
                ASSERT_EQ(decoded.size(), static_cast<size_t>(frames) * blockValues);
                EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), pcm.begin()));
            }
        }
    }
}

TEST(LosslessEncode, OneBlockOfTenMillisecondsAtATime) {
    const CodingParams p = Lossless(48000, DM_STEREO);
    CLosslessCodec codec;
    codec.SetEncodeParams(p);
    ASSERT_TRUE(codec.OpenEncoder());
    const std::vector<int16_t> pcm =
        Interleave(test::Sine(1000, -6, 48000, 960), test::Sine(500, -6, 48000, 960));
    std::vector<uint8_t> out(4096);
    int consumed = -1;

    // 1919 bytes is one short of a block of 480 stereo frames (480 × 2 × 2 = 1920), so nothing is
    // taken.
    EXPECT_EQ(codec.Encode(pcm.data(), 1919, &consumed, out.data(), 4096), 0);
    EXPECT_EQ(consumed, 0);
    // The room must hold the block plus 16 bytes.
    EXPECT_EQ(codec.Encode(pcm.data(), 1920, &consumed, out.data(), 1935), 0);
    // 1935 bytes of room is one short of 1920 + 16.
    EXPECT_EQ(consumed, 0);
    // With exactly 1936 bytes of room the block is consumed, yet 0 bytes come out.
    EXPECT_EQ(codec.Encode(pcm.data(), 1920, &consumed, out.data(), 1936), 0);  // held back by the library
    EXPECT_EQ(consumed, 1920);
    // More input than one block still takes one block.
    const int n = codec.Encode(pcm.data() + 960, 3840, &consumed, out.data(), 4096);
    // Offering 3840 bytes from the second block on still takes a single 1920-byte block, and now a
    // frame comes out.
    EXPECT_EQ(consumed, 1920);
    ASSERT_GT(n, 2);
    EXPECT_EQ(out[0] | out[1] << 8, n - 2);
    EXPECT_EQ(out[2], 0xFF);  // a frame, not the stream header
    // Masking bit 0 accepts both 0xF8 and 0xF9 after the 0xFF sync byte.
    EXPECT_EQ(out[3] & 0xFE, 0xF8);
}

// One input for Decode and the consumed count expected; every case must return 0 bytes of audio.
struct DecodeCase {
    const char* name;
    std::vector<uint8_t> input;
    int consumed;
};

TEST(LosslessDecode, LengthPrefixRules) {
    // 6000 bytes behind a prefix of 5000: complete, but only zeros.
    std::vector<uint8_t> tooLong(6000, 0);
    tooLong[0] = 5000 & 0xFF;
    tooLong[1] = 5000 >> 8;
    // Prefix 100 but only 50 bytes follow, though they start with a sync code, so the decoder must
    // wait.
    std::vector<uint8_t> waiting(52, 0xAA);
    waiting[0] = 100;
    waiting[1] = 0;
    waiting[2] = 0xFF;  // the frame sync code
    waiting[3] = 0xF8;
    // Prefix 11 followed by zeros.
    std::vector<uint8_t> tooShort(40, 0);
    tooShort[0] = 11;
    // Prefix 12 with exactly 12 zero bytes behind it: complete, but without a sync code.
    std::vector<uint8_t> smallest(14, 0);
    smallest[0] = 12;
    // The prefix reads 4 | 0x10 << 8 = 0x1004 (4100 bytes); 3 of the 5 bytes are dropped and the
    // last two are kept as a possible length.
    std::vector<uint8_t> garbage = {4, 0x10, 1, 2, 3};
    // Bytes that cannot start a frame are dropped up to the next place where
    // one may start; a last single byte may be the start of a length.
    std::vector<uint8_t> junkThenStart = {0x00, 0x01, 0x02, 20, 0, 0xFF, 0xF8, 0x00};
    // For junkThenStart, 3 consumed leaves the buffer starting at the length 20 followed by 0xFF
    // 0xF8.
    const DecodeCase cases[] = {
        {"length 5000 of zeros: all but the last byte dropped", tooLong, 5999},
        {"length 11 of zeros: all but the last byte dropped", tooShort, 39},
        {"length 0x1004: dropped up to a possible length at the end", garbage, 3},
        {"length 100 with 50 bytes waits", waiting, 0},
        {"one byte waits", {12}, 0},
        {"empty waits", {}, 0},
        {"length 12 of zeros has no sync code: all but the last byte dropped", smallest, 13},
        {"junk before a length and sync code: dropped up to them", junkThenStart, 3},
    };
    const CodingParams p = Lossless(48000, DM_STEREO);
    CLosslessCodec codec;
    codec.SetDecodeParams(p);
    ASSERT_TRUE(codec.OpenDecoder());
    // 3840 bytes of room is two blocks, so a zero return never comes from a lack of room.
    std::vector<int16_t> out(960 * 2);
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at -1, a call that never wrote consumed fails the comparison.
        int consumed = -1;
        EXPECT_EQ(codec.Decode(c.input.data(), static_cast<int>(c.input.size()), &consumed, out.data(), 3840),
                  0);
        EXPECT_EQ(consumed, c.consumed);
    }
}

// One 48 kHz stereo stream of nine prefixed frames, the input it came from and the start offset of
// each frame.
class LosslessStream : public testing::Test {
protected:
    void SetUp() override {
        params_ = Lossless(48000, DM_STEREO);
        codec_.SetEncodeParams(params_);
        codec_.SetDecodeParams(params_);
        ASSERT_TRUE(codec_.OpenEncoder());
        ASSERT_TRUE(codec_.OpenDecoder());
        // 4800 frames are ten blocks of 480; with the last held back, 9 frames come out, as
        // checked below.
        pcm_ = Interleave(test::Sweep(100, 8000, -6, 48000, 4800), test::Noise(3, 4800));
        stream_ = EncodeAll(codec_, pcm_);
        // Frame boundaries of the stream.
        for (size_t pos = 0; pos < stream_.size(); pos += 2 + (stream_[pos] | stream_[pos + 1] << 8)) {
            starts_.push_back(pos);
        }
        ASSERT_EQ(starts_.size(), 9u);
    }

    std::vector<uint8_t> Frame(size_t i) const {
        // The last frame runs to the end of the stream.
        const size_t end = i + 1 < starts_.size() ? starts_[i + 1] : stream_.size();
        return {stream_.begin() + starts_[i], stream_.begin() + end};
    }

    // Decodes one frame and checks it equals block i of the input.
    void ExpectBlock(const std::vector<uint8_t>& frame, size_t block) { ExpectBlock(codec_, frame, block); }
    // Frame i decodes to 480 stereo frames, 960 values or 1920 bytes, equal to pcm_ from block ×
    // 960; the frame must be consumed whole.
    void ExpectBlock(CLosslessCodec& codec, const std::vector<uint8_t>& frame, size_t block) {
        std::vector<int16_t> out(960);
        int consumed = -1;
        ASSERT_EQ(codec.Decode(frame.data(), static_cast<int>(frame.size()), &consumed, out.data(), 1920),
                  1920);
        EXPECT_EQ(consumed, static_cast<int>(frame.size()));
        EXPECT_TRUE(std::equal(out.begin(), out.end(), pcm_.begin() + block * 960));
    }

    CodingParams params_;
    CLosslessCodec codec_;
    std::vector<int16_t> pcm_;
    std::vector<uint8_t> stream_;
    std::vector<size_t> starts_;
};

TEST_F(LosslessStream, AFrameArrivingInPiecesWaitsUntilComplete) {
    const std::vector<uint8_t> frame = Frame(0);
    std::vector<int16_t> out(960);
    // Every strict prefix, from empty up to one byte short, must give no audio and consume
    // nothing, so a frame split over reads is never taken in part.
    for (size_t have = 0; have < frame.size(); ++have) {
        int consumed = -1;
        ASSERT_EQ(codec_.Decode(frame.data(), static_cast<int>(have), &consumed, out.data(), 1920), 0);
        ASSERT_EQ(consumed, 0) << have;
    }
    // The whole frame then decodes exactly, so the partial offers left nothing behind in the
    // decoder.
    ExpectBlock(frame, 0);
    ExpectBlock(Frame(1), 1);
}

TEST_F(LosslessStream, ADamagedFrameIsConsumedAndTheNextDecodesExactly) {
    ExpectBlock(Frame(0), 0);
    std::vector<uint8_t> damaged = Frame(1);
    // Only a middle byte is flipped, so the prefix and the frame's length stay intact.
    damaged[damaged.size() / 2] ^= 0x5A;
    std::vector<int16_t> out(960, 0x1234);
    int consumed = -1;
    const int n =
        codec_.Decode(damaged.data(), static_cast<int>(damaged.size()), &consumed, out.data(), 1920);
    EXPECT_EQ(consumed, static_cast<int>(damaged.size()));
    // The damaged frame may or may not yield audio, but never more than the 1920 bytes of room.
    EXPECT_LE(n, 1920);
    // Frames 2 and 3 still decode bit-exact, so the damage does not carry over into later frames.
    ExpectBlock(Frame(2), 2);
    ExpectBlock(Frame(3), 3);
}

TEST_F(LosslessStream, JunkGivesNoAudioAndTheDecoderRecovers) {
    // Noise, another format and cut or overlong frames behind a plausible
    // length. They are dropped (wholly, or up to the next place a frame may
    // start), never left in place; no audio comes out and the next real
    // frame decodes exactly - on a fresh decoder and on one that has decoded
    // a frame before.
    std::vector<uint8_t> noise(402);
    // A fixed seed gives the same noise on every run.
    std::mt19937 gen(5);
    for (auto& b : noise) b = static_cast<uint8_t>(gen());
    // Prefix 200 while 400 bytes follow.
    noise[0] = 200;
    noise[1] = 0;
    std::vector<uint8_t> mpegLike(420, 0x55);
    mpegLike[0] = 160;
    mpegLike[1] = 1;  // 416 bytes follow
    mpegLike[2] = 0xFF;
    mpegLike[3] = 0xFD;  // an MPEG Layer II header
    // Keeps half of frame 4's payload and rewrites the prefix to that half, so the length matches
    // the bytes present but the frame itself is cut.
    std::vector<uint8_t> cut = Frame(4);
    const int half = static_cast<int>(cut.size() - 2) / 2;
    cut.resize(2 + half);
    cut[0] = static_cast<uint8_t>(half);
    cut[1] = static_cast<uint8_t>(half >> 8);
    // Frame 5 with 40 bytes of 0xC3 appended and its prefix grown by 40.
    std::vector<uint8_t> overlong = Frame(5);
    const int longer = static_cast<int>(overlong.size() - 2) + 40;
    overlong.insert(overlong.end(), 40, 0xC3);
    overlong[0] = static_cast<uint8_t>(longer);
    overlong[1] = static_cast<uint8_t>(longer >> 8);
    const struct {
        const char* name;
        const std::vector<uint8_t>& bytes;
    } cases[] = {{"noise", noise}, {"MPEG frame", mpegLike}, {"cut frame", cut}};
    // Each junk input goes to a fresh decoder and to one that has already decoded frame 0.
    for (const auto& c : cases) {
        for (bool fresh : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (fresh ? " on a fresh decoder" : " after a frame"));
            CLosslessCodec codec;
            codec.SetDecodeParams(params_);
            ASSERT_TRUE(codec.OpenDecoder());
            if (!fresh) ExpectBlock(codec, Frame(0), 0);
            std::vector<int16_t> out(960);
            int consumed = -1;
            EXPECT_EQ(
                codec.Decode(c.bytes.data(), static_cast<int>(c.bytes.size()), &consumed, out.data(), 1920),
                0);
            // Something must be dropped, never more than was offered.
            EXPECT_GT(consumed, 0);
            EXPECT_LE(consumed, static_cast<int>(c.bytes.size()));
            // Frame 1 also decodes on the fresh decoder, which never saw frame 0.
            ExpectBlock(codec, Frame(1), 1);
            ExpectBlock(codec, Frame(2), 2);
        }
    }
    // Trailing junk inside the length still yields the frame, and costs
    // none of the frames after it.
    CLosslessCodec codec;
    codec.SetDecodeParams(params_);
    ASSERT_TRUE(codec.OpenDecoder());
    std::vector<uint8_t> stream = overlong;
    for (size_t i = 6; i < starts_.size(); ++i) {
        const std::vector<uint8_t> f = Frame(i);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // The overlong frame 5, then frames 6 to 8; 1920 bytes of room takes each frame's audio whole.
    const std::vector<int16_t> decoded = DecodeAll(codec, stream, 1920);
    // Four blocks, 5 to 8, from pcm_ at 5 × 960: the 40 trailing bytes add no audio and cost no
    // frame.
    ASSERT_EQ(decoded.size(), 4u * 960);
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), pcm_.begin() + 5 * 960));
}

TEST_F(LosslessStream, OutputIsCutToTheRoomOffered) {
    const std::vector<uint8_t> frame = Frame(0);
    std::vector<int16_t> out(960 + 8, 0x7777);
    int consumed = -1;
    // 1000 bytes of room is 500 values, about half a block; the frame is still consumed whole, so
    // the rest of its audio is not kept for a later call.
    EXPECT_EQ(codec_.Decode(frame.data(), static_cast<int>(frame.size()), &consumed, out.data(), 1000), 1000);
    EXPECT_EQ(consumed, static_cast<int>(frame.size()));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 500, pcm_.begin()));
    // The fill value just past the room shows nothing was written beyond it.
    EXPECT_EQ(out[500], 0x7777);
}

// Frames of other sample widths, made by the library directly: 20 and 24
// bits are cut to 16, other widths give no audio.
std::vector<uint8_t> LibraryFrame(unsigned bits, const std::vector<int32_t>& samples) {
    // Keeps what the libFLAC write callback receives; calls carrying zero samples hold stream
    // metadata and are ignored, so only audio frame bytes are kept.
    struct Sink {
        std::vector<uint8_t> frame;
        static FLAC__StreamEncoderWriteStatus Write(const FLAC__StreamEncoder*, const FLAC__byte b[],
                                                    size_t n, uint32_t count, uint32_t, void* s) {
            if (count > 0) static_cast<Sink*>(s)->frame.assign(b, b + n);
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        }
    } sink;
    FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(enc, 1);
    FLAC__stream_encoder_set_bits_per_sample(enc, bits);
    FLAC__stream_encoder_set_sample_rate(enc, 48000);
    // One block holds every sample, so a single frame is written.
    FLAC__stream_encoder_set_blocksize(enc, static_cast<uint32_t>(samples.size()));
    FLAC__stream_encoder_set_streamable_subset(enc, false);
    EXPECT_EQ(FLAC__stream_encoder_init_stream(enc, &Sink::Write, nullptr, nullptr, nullptr, &sink),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    const FLAC__int32* channels[1] = {samples.data()};
    FLAC__stream_encoder_process(enc, channels, static_cast<uint32_t>(samples.size()));
    FLAC__stream_encoder_finish(enc);
    FLAC__stream_encoder_delete(enc);
    // Wraps the bare frame in the two-byte little-endian length prefix; the stream metadata is
    // never passed on.
    std::vector<uint8_t> framed = {static_cast<uint8_t>(sink.frame.size()),
                                   static_cast<uint8_t>(sink.frame.size() >> 8)};
    framed.insert(framed.end(), sink.frame.begin(), sink.frame.end());
    return framed;
}

TEST(LosslessDecode, WiderSamplesAreCutToSixteenBits) {
    const std::vector<int16_t> tone = test::Sine(1000, -1, 48000, 480);
    CLosslessCodec codec;
    codec.SetDecodeParams(Lossless(48000, DM_MONO));
    ASSERT_TRUE(codec.OpenDecoder());
    const struct {
        unsigned bits;
        int shift;
        int bytes;
    } cases[] = {{16, 0, 960}, {20, 4, 960}, {24, 8, 960}, {12, -4, 0}, {8, -8, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        std::vector<int32_t> samples(tone.size());
        for (size_t i = 0; i < tone.size(); ++i) {
            // Multiplying instead of left-shifting keeps negative samples well defined; narrower
            // widths shift right and lose the low bits.
            samples[i] = c.shift >= 0 ? tone[i] * (1 << c.shift) : tone[i] >> -c.shift;
        }
        const std::vector<uint8_t> frame = LibraryFrame(c.bits, samples);
        std::vector<int16_t> out(480);
        int consumed = -1;
        EXPECT_EQ(codec.Decode(frame.data(), static_cast<int>(frame.size()), &consumed, out.data(), 960),
                  c.bytes);
        // Every frame is consumed whole, whether or not audio comes out.
        EXPECT_EQ(consumed, static_cast<int>(frame.size()));
        if (c.bytes > 0) {
            EXPECT_TRUE(std::equal(out.begin(), out.end(), tone.begin()));
        }
    }
}

TEST(LosslessEncode, ParametersChangeOnlyAtTheNextOpen) {
    CLosslessCodec codec;
    codec.SetEncodeParams(Lossless(16000, DM_MONO));
    ASSERT_TRUE(codec.OpenEncoder());
    // A larger block set while open must not change what one Encode takes.
    codec.SetEncodeParams(Lossless(48000, DM_STEREO));
    const std::vector<int16_t> pcm = test::Noise(4, 2000);
    std::vector<uint8_t> out(6144);
    int consumed = -1;
    codec.Encode(pcm.data(), 4000, &consumed, out.data(), 6144);
    // The 16 kHz mono block still applies: 160 frames × 2 bytes = 320.
    EXPECT_EQ(consumed, 320);
    ASSERT_TRUE(codec.OpenEncoder());
    codec.Encode(pcm.data(), 4000, &consumed, out.data(), 6144);
    // Only after reopening does the 48 kHz stereo block of 1920 bytes apply.
    EXPECT_EQ(consumed, 1920);
}

TEST(LosslessOpen, RefusesFormatsTheLibraryCannotCode) {
    // 50 Hz has no whole sample in 10 ms; 2 MHz is beyond the library.
    for (int rate : {50, 0, -48000, 2000000}) {
        SCOPED_TRACE(rate);
        CLosslessCodec codec;
        CodingParams p = Lossless(48000, DM_STEREO);
        p.Samplerate = rate;
        codec.SetEncodeParams(p);
        EXPECT_FALSE(codec.OpenEncoder());
        std::vector<int16_t> pcm(80000);
        std::vector<uint8_t> out(160100);
        int consumed = -1;
        // An encoder that failed to open takes nothing and writes nothing, even given a large
        // input and ample room.
        EXPECT_EQ(codec.Encode(pcm.data(), 160000, &consumed, out.data(), 160100), 0);
        EXPECT_EQ(consumed, 0);
    }
}

}  // namespace
}  // namespace kestrel
