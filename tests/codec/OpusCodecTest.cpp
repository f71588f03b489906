// Tests of the Opus codec: constant packet sizes, tone fidelity, and the decoder's handling of bad packets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "codec/CodingCatalogue.h"
#include "codec/OpusCodec.h"
#include "codec/TestSignals.h"
#include "support/Coding.h"

namespace kestrel {
namespace {

// Encodes pcm packet by packet; every packet must be exactly FrameBytes.
std::vector<uint8_t> EncodeAll(COpusCodec& codec, const CodingParams& p, const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> stream;
    // 2000 bytes is more than the largest explicit FrameBytes in these tests, which is 800, so
    // lack of room never refuses a packet here.
    std::vector<uint8_t> out(2000);
    // GetEncodeFrameBytes gives the bytes of PCM that go into one packet, and halving turns that
    // into int16 values. For 48 kHz stereo that is 3840 bytes, or 1920 values.
    const size_t frameValues = codec.GetEncodeFrameBytes(p) / 2;
    // The loop condition stops before a trailing partial frame, so samples left over that are
    // shorter than one packet are never encoded.
    for (size_t pos = 0; pos + frameValues <= pcm.size(); pos += frameValues) {
        int consumed = -1;
        // Each call is offered all remaining bytes, not just one frame, so the consumed check
        // below shows the codec takes exactly one frame per call.
        const int n = codec.Encode(pcm.data() + pos, static_cast<int>((pcm.size() - pos) * 2), &consumed,
                                   out.data(), static_cast<int>(out.size()));
        EXPECT_EQ(n, p.FrameBytes);
        EXPECT_EQ(consumed, static_cast<int>(frameValues * 2));
        // Stopping at the first failed packet keeps one refusal from adding a failure for every
        // frame after it.
        if (n <= 0) break;
        stream.insert(stream.end(), out.begin(), out.begin() + n);
    }
    return stream;
}

// Decodes a stream of fixed-size packets.
std::vector<int16_t> DecodeAll(COpusCodec& codec, const CodingParams& p, const std::vector<uint8_t>& stream) {
    std::vector<int16_t> pcm;
    // The buffer holds exactly one decoded frame, and each packet is expected to fill it
    // completely.
    std::vector<int16_t> out(codec.GetDecodeFrameBytes(p) / 2);
    // The stream is cut at every FrameBytes, as a receiver would split it, and a trailing piece
    // shorter than one packet is skipped.
    for (size_t pos = 0; pos + p.FrameBytes <= stream.size(); pos += p.FrameBytes) {
        int consumed = -1;
        const int n = codec.Decode(stream.data() + pos, p.FrameBytes, &consumed, out.data(),
                                   static_cast<int>(out.size() * 2));
        EXPECT_EQ(n, static_cast<int>(out.size() * 2));
        EXPECT_EQ(consumed, p.FrameBytes);
        // n counts bytes, so it is halved to get the number of int16 values to append.
        pcm.insert(pcm.end(), out.begin(), out.begin() + n / 2);
    }
    return pcm;
}

// This covers every coding rate, samplerate and device mode the catalogue offers for both Opus
// types, using a fresh codec each time; EncodeAll's expectations do the checking.
TEST(OpusPackets, EveryOfferedCombinationGivesPacketsOfExactlyFrameBytes) {
    for (int32_t type : {CT_OPUS_VOICE, CT_OPUS_MUSIC}) {
        for (int32_t rate : OfferedCodingRates(type)) {
            for (int32_t samplerate : OfferedSamplerates(type, rate)) {
                for (int32_t mode : OfferedDeviceModes(type, rate, samplerate)) {
                    SCOPED_TRACE(testing::Message()
                                 << type << " " << rate << " " << samplerate << " " << mode);
                    const CodingParams p = test::Coding(type, samplerate, mode, rate);
                    COpusCodec codec;
                    codec.SetEncodeParams(p);
                    ASSERT_TRUE(codec.OpenEncoder());
                    // samplerate / 50 is 20 ms of frames, and five of them make 100 ms, e.g. 960 ×
                    // 5 = 4800 frames at 48 kHz.
                    const int frames = samplerate / 50 * 5;  // 100 ms
                    // The noise length is multiplied by the channel count because pcm is
                    // interleaved.
                    std::vector<int16_t> pcm = test::Noise(9, frames * p.Channels());
                    EncodeAll(codec, p, pcm);
                }
            }
        }
    }
}

TEST(OpusPackets, RatesOutsideTheCatalogueKeepTheFraming) {
    const struct {
        const char* name;
        CodingParams p;
        int bytes;
    } cases[] = {
        {"music 64k", test::Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 64000), 160},
        {"voice 6k", test::Coding(CT_OPUS_VOICE, 48000, DM_MONO, 6000), 15},
        {"rate the library rounds up", test::Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 100200), 250},
        {"rate above the library's mono cap", test::Coding(CT_OPUS_MUSIC, 48000, DM_MONO, 320000), 800},
        {"odd rate", test::Coding(CT_OPUS_VOICE, 16000, DM_MONO, 17999), 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each expected size equals rate × 20 ms / 8, rounded down. For example, 17999 bit/s gives
        // 44.99, so 44 bytes, and 100200 gives 250.5, so 250 bytes.
        ASSERT_EQ(c.p.FrameBytes, c.bytes);
        COpusCodec codec;
        codec.SetEncodeParams(c.p);
        codec.SetDecodeParams(c.p);
        ASSERT_TRUE(codec.OpenEncoder());
        ASSERT_TRUE(codec.OpenDecoder());
        // This is 200 ms of a 1 kHz tone at -6 dB, and a stereo stream gets the same tone on both
        // channels.
        const std::vector<int16_t> mono = test::Sine(1000, -6, c.p.Samplerate, c.p.Samplerate / 5);
        const std::vector<int16_t> pcm = c.p.Channels() == 1 ? mono : test::Interleave(mono, mono);
        // A single codec object encodes and then decodes, since encoder and decoder were opened
        // side by side.
        const std::vector<uint8_t> stream = EncodeAll(codec, c.p, pcm);
        // The receiver splits the stream at FrameBytes: every piece decodes.
        EXPECT_EQ(DecodeAll(codec, c.p, stream).size(), pcm.size());
    }
}

TEST(OpusEncode, NeedsRoomForAWholePacket) {
    const CodingParams p = test::Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 64000);
    COpusCodec codec;
    codec.SetEncodeParams(p);
    ASSERT_TRUE(codec.OpenEncoder());
    std::vector<int16_t> pcm(1920);
    std::vector<uint8_t> out(200);
    int consumed = -1;
    // The room is one byte short of the 160-byte packet, so the call returns 0 and consumes
    // nothing, leaving the same input for a retry with more room.
    EXPECT_EQ(codec.Encode(pcm.data(), 3840, &consumed, out.data(), 159), 0);
    EXPECT_EQ(consumed, 0);
    // With exactly 160 bytes of room, the full 3840 bytes of 20 ms stereo input are consumed.
    EXPECT_EQ(codec.Encode(pcm.data(), 3840, &consumed, out.data(), 160), 160);
    EXPECT_EQ(consumed, 3840);
}

TEST(OpusEncode, RefusesFormatsTheLibraryLacks) {
    COpusCodec codec;
    // The Opus library does not accept 44100 or 22050 Hz, so opening the encoder here and the
    // decoder below both fail.
    codec.SetEncodeParams(test::Coding(CT_OPUS_MUSIC, 44100, DM_STEREO, 64000));
    EXPECT_FALSE(codec.OpenEncoder());
    codec.SetDecodeParams(test::Coding(CT_OPUS_MUSIC, 22050, DM_STEREO, 64000));
    EXPECT_FALSE(codec.OpenDecoder());
    std::vector<int16_t> pcm(4000);
    std::vector<uint8_t> out(400);
    int consumed = -1;
    // Once opening has failed, Encode and Decode both return 0.
    EXPECT_EQ(codec.Encode(pcm.data(), 8000, &consumed, out.data(), 400), 0);
    EXPECT_EQ(codec.Decode(out.data(), 160, &consumed, pcm.data(), 8000), 0);
}

// A 1 kHz sine at -1 dBFS keeps its frequency and level through the codec.
TEST(OpusQuality, SineKeepsFrequencyAndLevel) {
    const struct {
        const char* name;
        CodingParams p;
    } cases[] = {
        {"music 64 kbit/s stereo 48 kHz", test::Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 64000)},
        {"music 128 kbit/s stereo 48 kHz", test::Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 128000)},
        {"voice 24 kbit/s mono 48 kHz", test::Coding(CT_OPUS_VOICE, 48000, DM_MONO, 24000)},
        {"voice 24 kbit/s mono 16 kHz", test::Coding(CT_OPUS_VOICE, 16000, DM_MONO, 24000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int rate = c.p.Samplerate;
        COpusCodec codec;
        codec.SetEncodeParams(c.p);
        codec.SetDecodeParams(c.p);
        ASSERT_TRUE(codec.OpenEncoder());
        ASSERT_TRUE(codec.OpenDecoder());
        // One second of tone gives the codec time to get past its delay and start-up.
        const std::vector<int16_t> tone = test::Sine(1000, -1, rate, rate);  // 1 s
        const std::vector<int16_t> pcm = c.p.Channels() == 1 ? tone : test::Interleave(tone, tone);
        const std::vector<int16_t> decoded = DecodeAll(codec, c.p, EncodeAll(codec, c.p, pcm));
        ASSERT_EQ(decoded.size(), pcm.size());
        for (int ch = 0; ch < c.p.Channels(); ++ch) {
            // Past the codec's delay and start-up: the last 0.5 s.
            const std::vector<double> out = test::Channel(decoded, c.p.Channels(), ch);
            // The window starts rate / 2 samples in, e.g. 24000 at 48 kHz, and covers the last
            // half second.
            const std::span<const double> steady(out.data() + rate / 2, rate / 2);
            const test::ToneFit fit = test::FitTone(steady, rate);
            // The level is the fitted amplitude relative to the input's -1 dBFS peak, so 0 dB
            // means the codec added no gain or loss.
            const double levelDb = 20 * std::log10(fit.amplitude / test::DbfsToPeak(-1));
            std::printf("[ opus    ] %s ch%d: %.2f Hz, level %+.2f dB, SNR %.1f dB\n", c.name, ch,
                        fit.frequency, levelDb, fit.snrDb);
            // The tolerances are ±1 Hz on frequency and ±1 dB on level, and the SNR must be above
            // 20 dB.
            EXPECT_NEAR(fit.frequency, 1000.0, 1.0);
            EXPECT_NEAR(levelDb, 0.0, 1.0);
            EXPECT_GT(fit.snrDb, 20.0);
        }
    }
}

TEST(OpusDecode, StereoDecoderTakesAMonoPacket) {
    const CodingParams mono = test::Coding(CT_OPUS_MUSIC, 48000, DM_MONO, 64000);
    const CodingParams stereo = test::Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 64000);
    COpusCodec codec;
    codec.SetEncodeParams(mono);
    codec.SetDecodeParams(stereo);
    ASSERT_TRUE(codec.OpenEncoder());
    ASSERT_TRUE(codec.OpenDecoder());
    // 960 mono samples at 48 kHz take 1920 bytes and make one 160-byte packet at 64 kbit/s.
    const std::vector<int16_t> pcm = test::Sine(1000, -6, 48000, 960);
    std::vector<uint8_t> packet(200);
    int consumed = -1;
    ASSERT_EQ(codec.Encode(pcm.data(), 1920, &consumed, packet.data(), 200), 160);
    std::vector<int16_t> out(1920);
    // The stereo decoder outputs 960 frames × 2 channels × 2 bytes = 3840 bytes from the mono
    // packet.
    EXPECT_EQ(codec.Decode(packet.data(), 160, &consumed, out.data(), 3840), 960 * 2 * 2);
    EXPECT_EQ(consumed, 160);
}

TEST(OpusDecode, BadInputTable) {
    const CodingParams p = test::Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 64000);
    // Code 1 (two frames of equal size) with an odd payload, and code 3
    // with a frame count of 0: packets the library calls invalid.
    std::vector<uint8_t> oddPair(160, 0x33);
    oddPair[0] = 0xF9;
    // The vector is cut to 158 bytes after its first byte is set, which leaves 157 bytes after
    // that byte. That odd count cannot split into two equal frames.
    oddPair.resize(158);
    std::vector<uint8_t> zeroFrames(160, 0x44);
    zeroFrames[0] = 0xFB;
    zeroFrames[1] = 0x00;
    // A consumed of 158 or 160 means the invalid packet is dropped whole. Too little room (3839 <
    // 3840 bytes) consumes 0, so the packet stays for a retry. Empty input consumes nothing.
    const struct {
        const char* name;
        std::vector<uint8_t> in;
        int outCap;
        int consumed;
        int result;
    } cases[] = {
        {"code 1 with odd length", oddPair, 3840, 158, 0},
        {"code 3 with no frames", zeroFrames, 3840, 160, 0},
        {"room below one frame", std::vector<uint8_t>(160, 0x10), 3839, 0, 0},
        {"empty input", {}, 3840, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh decoder for each case keeps one case's state out of the next.
        COpusCodec codec;
        codec.SetDecodeParams(p);
        ASSERT_TRUE(codec.OpenDecoder());
        std::vector<int16_t> out(1920);
        int consumed = -1;
        EXPECT_EQ(codec.Decode(c.in.data(), static_cast<int>(c.in.size()), &consumed, out.data(), c.outCap),
                  c.result);
        EXPECT_EQ(consumed, c.consumed);
    }
}

TEST(OpusDecode, LongPacketNeverWritesPastTheRoom) {
    // 6 CELT frames of 20 ms (120 ms) in one packet, offered 20 ms of room.
    std::vector<uint8_t> packet = {0xFF, 0x06};  // config 31, stereo, code 3, 6 frames
    std::mt19937 gen(11);
    // The 240 random bytes are 40 per frame, and the fixed seed makes every run see the same
    // packet.
    for (int i = 0; i < 6 * 40; ++i) packet.push_back(static_cast<uint8_t>(gen()));
    COpusCodec codec;
    codec.SetDecodeParams(test::Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 64000));
    ASSERT_TRUE(codec.OpenDecoder());
    // 1920 values match the 3840 bytes of room, and the 64 extra values hold a sentinel that must
    // stay unchanged.
    std::vector<int16_t> out(1920 + 64, 0x5555);
    int consumed = -1;
    EXPECT_EQ(codec.Decode(packet.data(), static_cast<int>(packet.size()), &consumed, out.data(), 3840), 0);
    // Longer than any frame of the stream: refused and dropped, not kept.
    EXPECT_EQ(consumed, static_cast<int>(packet.size()));
    // Every value past the room must still hold the sentinel, which shows the decoder wrote
    // nothing beyond the 3840 bytes.
    for (size_t i = 1920; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5555) << i;
    // With room for all of it the same packet decodes.
    std::vector<int16_t> big(5760 * 2);
    // 6 × 960 = 5760 stereo int16 frames make 5760 × 4 = 23040 bytes, and the decoder must return
    // exactly that.
    EXPECT_EQ(codec.Decode(packet.data(), static_cast<int>(packet.size()), &consumed, big.data(), 5760 * 4),
              5760 * 4);
}

TEST(OpusDecode, RandomBytesFollowTheContract) {
    const CodingParams p = test::Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 64000);
    COpusCodec codec;
    codec.SetDecodeParams(p);
    ASSERT_TRUE(codec.OpenDecoder());
    std::mt19937 gen(12);
    int discarded = 0, decoded = 0;
    for (int round = 0; round < 500; ++round) {
        // Each round builds a packet of 1 to 400 random bytes, so an empty packet never occurs
        // here.
        std::vector<uint8_t> in(1 + gen() % 400);
        for (auto& b : in) b = static_cast<uint8_t>(gen());
        std::vector<int16_t> out(1920 + 16, 0x2222);
        int consumed = -1;
        const int n = codec.Decode(in.data(), static_cast<int>(in.size()), &consumed, out.data(), 3840);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 3840);
        // out[1920] is the first value past the 3840-byte room, so a changed sentinel would mean
        // the decoder wrote too far.
        ASSERT_EQ(out[1920], 0x2222);
        if (n > 0) {
            // Input that decodes must be taken whole, since a packet is never partly consumed.
            ASSERT_EQ(consumed, static_cast<int>(in.size()));
            ++decoded;
        } else {
            // Refused input is dropped whole, never left to block the stream.
            ASSERT_EQ(consumed, static_cast<int>(in.size()));
            ++discarded;
        }
    }
    // Seed 12 has to produce both refused and decoded packets, so both branches of the contract
    // get tested.
    EXPECT_GT(discarded, 0);
    EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace kestrel
