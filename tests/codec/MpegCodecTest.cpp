// Tests of the MPEG Layer II and Layer III codecs: engine settings, framing, round trips and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "codec/CodingCatalogue.h"
#include "codec/Mp2Codec.h"
#include "codec/Mp3Codec.h"
#include "codec/TestSignals.h"
#include "support/Coding.h"

namespace kestrel {
namespace {

// The fields of an MPEG audio frame header, read independently of the codecs.
struct Header {
    int layer = 0;
    bool mpeg1 = false;
    int samplerate = 0;
    int kbps = 0;
    int mode = 0;  // 0 stereo, 1 joint, 2 dual, 3 single
    // Whole frame length including the header, from the formula in ParseHeader.
    int bytes = 0;
};

// Reads one four-byte MPEG audio header; it refuses input without the 11 sync bits, MPEG 2.5 or
// the reserved version, the reserved layer, Layer I, a free-format or invalid bitrate index and
// the reserved sample rate index.
bool ParseHeader(const uint8_t* p, size_t len, Header* h) {
    if (len < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int version = p[1] >> 3 & 3;  // 3 MPEG-1, 2 MPEG-2
    const int layerBits = p[1] >> 1 & 3;
    // Version 0 (MPEG 2.5) and 1 (reserved) are refused, as are layer bits 0.
    if (version < 2 || layerBits == 0) return false;
    h->mpeg1 = version == 3;
    h->layer = 4 - layerBits;
    static const int kL2v1[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const int kL3v1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kV2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    const int index = p[2] >> 4;
    const int srIndex = p[2] >> 2 & 3;
    if (index == 0 || index == 15 || srIndex == 3 || h->layer == 1) return false;
    // MPEG-2 shares one bitrate table across Layers II and III; MPEG-1 has one table per layer.
    h->kbps = !h->mpeg1 ? kV2[index] : h->layer == 2 ? kL2v1[index] : kL3v1[index];
    static const int kRates[] = {44100, 48000, 32000};
    // MPEG-2 halves the rate: sample rate index 1 gives 24000 Hz.
    h->samplerate = kRates[srIndex] / (h->mpeg1 ? 1 : 2);
    h->mode = p[3] >> 6;
    // MPEG-2 Layer III frames hold 576 samples instead of 1152, so the factor halves to 72.
    const int factor = h->layer == 3 && !h->mpeg1 ? 72 : 144;
    // Factor × bitrate / sample rate plus the padding bit: 144 × 256000 / 48000 = 768, or 769
    // padded; 144 × 128000 / 44100 truncates to 417, or 418 padded.
    h->bytes = factor * h->kbps * 1000 / h->samplerate + (p[2] >> 1 & 1);
    return true;
}

// Splits a stream into its complete frames; false when it is not a clean
// chain of frames. The last frame may be incomplete (an encoder that still
// holds its end) and is not counted.
bool SplitFrames(const std::vector<uint8_t>& stream, std::vector<Header>* frames) {
    size_t pos = 0;
    while (pos < stream.size()) {
        Header h;
        // A position that does not start a header fails the whole stream; nothing is skipped.
        if (!ParseHeader(stream.data() + pos, stream.size() - pos, &h)) return false;
        pos += h.bytes;
        // A frame reaching past the end is stepped over without being counted, which also ends the
        // loop.
        if (pos <= stream.size()) frames->push_back(h);
    }
    return true;
}

// Maps a device mode to the header's two mode bits; every other mode, including mono mix and 0,
// gives 3 (single channel).
int ModeBits(int32_t mode) {
    return mode == DM_STEREO ? 0 : mode == DM_JOINT_STEREO ? 1 : mode == DM_DUAL_MONO ? 2 : 3;
}

TEST(Mp2ConfigWord, BuiltFromRateSampleRateAndMode) {
    const struct {
        int32_t rate, samplerate, mode;
        bool ok;
        uint32_t word;
    } cases[] = {
        {256000, 48000, DM_JOINT_STEREO, true, 0x4045CC},  // index 12, mode 1, family 2, bit 7
        {64000, 22050, DM_MONO, true, 0x402D58},           // index 8, bit 4, mode 3, family 1
        {96000, 16000, DM_STEREO, true, 0x40815A},         // half-rate table: index 10
        {384000, 32000, DM_DUAL_MONO, true, 0x4089CE},     // index 14, mode 2, family 4
        {32000, 44100, DM_STEREO, true, 0x4021C1},         // index 1
        {160000, 24000, DM_JOINT_STEREO, true, 0x40455E},  // half-rate index 14
        {8000, 16000, DM_MONO, true, 0x408D51},            // half-rate index 1
        {384000, 22050, DM_STEREO, false, 0},
        {8000, 48000, DM_MONO, false, 0},
        {144000, 44100, DM_STEREO, false, 0},
        {40000, 32000, DM_STEREO, false, 0},
        {128000, 11025, DM_STEREO, false, 0},
        {128000, 96000, DM_STEREO, false, 0},
        {128000, 48000, DM_MONO_MIX, false, 0},
        {128000, 48000, 0, false, 0},
        {128500, 48000, DM_STEREO, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.samplerate << " " << c.mode);
        // The word is preset, but it is only compared when the case is ok.
        uint32_t word = 0xDEAD;
        ASSERT_EQ(CMp2Codec::BuildConfigWord(c.rate, c.samplerate, c.mode, &word), c.ok);
        if (c.ok) {
            EXPECT_EQ(word, c.word) << std::hex << word;
        }
    }
}

TEST(Mp2ConfigWord, OptionBytesAndOpenAndReapply) {
    uint8_t bytes[8];
    // BuildOptionBytes fills 8 bytes; for mono and dual mono only byte 4 differs, 0x40 against
    // 0x86.
    CMp2Codec::BuildOptionBytes(DM_MONO, bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{1, 0, 1, 0, 0x40, 0, 0, 0}));
    CMp2Codec::BuildOptionBytes(DM_DUAL_MONO, bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{1, 0, 1, 0, 0x86, 0, 0, 0}));

    CMp2Codec codec;
    codec.SetEncodeParams(test::Coding(CT_MPEG_L2, 48000, DM_JOINT_STEREO, 256000));
    ASSERT_TRUE(codec.OpenEncoder());
    EXPECT_EQ(codec.ConfigWord(), 0x4045CCu);
    // Joint stereo gets the same byte 4 as dual mono.
    EXPECT_EQ(codec.OptionBytes()[4], 0x86);
    // New parameters reach the open encoder.
    codec.SetEncodeParams(test::Coding(CT_MPEG_L2, 22050, DM_MONO, 64000));
    // SetEncodeParams on an open encoder rebuilds the config word and option bytes at once, with
    // no new OpenEncoder.
    EXPECT_EQ(codec.ConfigWord(), 0x402D58u);
    EXPECT_EQ(codec.OptionBytes()[4], 0x40);
    // 1152 mono samples, 2304 bytes, is one Layer II frame.
    const std::vector<int16_t> pcm = test::Sine(1000, -6, 22050, 1152);
    std::vector<uint8_t> out(2000);
    int consumed = -1;
    const int n = codec.Encode(pcm.data(), 2304, &consumed, out.data(), 2000);
    EXPECT_EQ(consumed, 2304);
    Header h;
    ASSERT_TRUE(ParseHeader(out.data(), n, &h));
    EXPECT_EQ(h.samplerate, 22050);
    // Mode bits 3 are single channel, as asked with DM_MONO.
    EXPECT_EQ(h.mode, 3);
    // Parameters outside the tables close the encoder.
    codec.SetEncodeParams(test::Coding(CT_MPEG_L2, 22050, DM_STEREO, 384000));
    // After parameters outside the tables, Encode gives 0 and reopening with the same parameters
    // fails.
    EXPECT_EQ(codec.Encode(pcm.data(), 2304, &consumed, out.data(), 2000), 0);
    EXPECT_FALSE(codec.OpenEncoder());
}

TEST(Mp3Settings, JointStereoFlagsFollowTheMode) {
    const struct {
        int32_t mode;
        Mp3EncoderSettings s;
    } cases[] = {
        {DM_JOINT_STEREO, {1, 1, 1, 1, 0}},
        {DM_STEREO, {1, 0, 0, 1, 0}},
        {DM_DUAL_MONO, {1, 0, 0, 1, 0}},
        {DM_MONO, {1, 0, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Only Flag2 and Flag3 depend on the mode, both set just for joint stereo; Flag1, Flag4
        // and Value5 stay 1, 1 and 0.
        const Mp3EncoderSettings s = CMp3Codec::BuildSettings(c.mode);
        EXPECT_EQ(s.Flag1, c.s.Flag1);
        EXPECT_EQ(s.Flag2, c.s.Flag2);
        EXPECT_EQ(s.Flag3, c.s.Flag3);
        EXPECT_EQ(s.Flag4, c.s.Flag4);
        EXPECT_EQ(s.Value5, c.s.Value5);
    }
}

// Encodes pcm frame by frame; the stream is what the encoder wrote.
std::vector<uint8_t> EncodeAll(CCodec& codec, const CodingParams& p, const std::vector<int16_t>& pcm,
                               std::vector<int>* sizes = nullptr) {
    std::vector<uint8_t> stream;
    // Every call gets kMinEncodeRoom bytes of room.
    std::vector<uint8_t> out(CMp3Codec::kMinEncodeRoom);
    const size_t frameValues = codec.GetEncodeFrameBytes(p) / 2;
    // Loops only while a whole frame of PCM remains; a shorter tail is never offered.
    for (size_t pos = 0; pos + frameValues <= pcm.size(); pos += frameValues) {
        int consumed = -1;
        // All remaining input is offered, yet each call must take exactly one frame; n may be 0
        // while the engine holds output back.
        const int n = codec.Encode(pcm.data() + pos, static_cast<int>((pcm.size() - pos) * 2), &consumed,
                                   out.data(), static_cast<int>(out.size()));
        EXPECT_EQ(consumed, static_cast<int>(frameValues * 2));
        if (sizes) sizes->push_back(n);
        stream.insert(stream.end(), out.begin(), out.begin() + n);
    }
    return stream;
}

// Decodes a stream handed over in blocks of blockBytes, as a file reader
// does, then empty inputs until the engine has given out everything.
std::vector<int16_t> DecodeAll(CCodec& codec, const CodingParams& p, const std::vector<uint8_t>& stream,
                               size_t blockBytes) {
    std::vector<int16_t> pcm;
    std::vector<int16_t> out(codec.GetDecodeFrameBytes(p) / 2);
    size_t pos = 0;
    int idle = 0;
    while (idle < 2) {
        // Once the stream is used up, n is 0 and a null pointer is passed, so the engine is asked
        // to give out what it still holds.
        const size_t n = std::min(blockBytes, stream.size() - pos);
        int consumed = -1;
        const int produced = codec.Decode(n > 0 ? stream.data() + pos : nullptr, static_cast<int>(n),
                                          &consumed, out.data(), static_cast<int>(out.size() * 2));
        EXPECT_GE(consumed, 0);
        EXPECT_LE(consumed, static_cast<int>(n));
        pos += consumed;
        pcm.insert(pcm.end(), out.begin(), out.begin() + produced / 2);
        // Two calls in a row that neither consume nor produce end the loop; any progress resets
        // the count.
        idle = produced == 0 && consumed == 0 ? idle + 1 : 0;
    }
    return pcm;
}

struct RoundTripCase {
    const char* name;
    int32_t type, rate, samplerate, mode;
};

TEST(MpegRoundTrip, KeepsLengthRateAndTone) {
    const RoundTripCase cases[] = {
        {"Layer II 48 kHz joint stereo 256k", CT_MPEG_L2, 256000, 48000, DM_JOINT_STEREO},
        {"Layer II 44.1 kHz stereo 192k", CT_MPEG_L2, 192000, 44100, DM_STEREO},
        {"Layer II 32 kHz mono 64k", CT_MPEG_L2, 64000, 32000, DM_MONO},
        {"Layer II 22.05 kHz mono 64k", CT_MPEG_L2, 64000, 22050, DM_MONO},
        {"Layer II 16 kHz dual mono 96k", CT_MPEG_L2, 96000, 16000, DM_DUAL_MONO},
        {"Layer III 44.1 kHz joint stereo 128k", CT_MPEG_L3, 128000, 44100, DM_JOINT_STEREO},
        {"Layer III 48 kHz stereo 192k", CT_MPEG_L3, 192000, 48000, DM_STEREO},
        {"Layer III 32 kHz dual mono 128k", CT_MPEG_L3, 128000, 32000, DM_DUAL_MONO},
        {"Layer III 24 kHz mono 64k", CT_MPEG_L3, 64000, 24000, DM_MONO},
        {"Layer III 16 kHz joint stereo 32k", CT_MPEG_L3, 32000, 16000, DM_JOINT_STEREO},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CodingParams p = test::Coding(c.type, c.samplerate, c.mode, c.rate);
        CMp2Codec mp2;
        CMp3Codec mp3;
        CCodec& codec = *SelectFileCodec(c.type, mp2, mp3);
        codec.SetEncodeParams(p);
        ASSERT_TRUE(codec.OpenEncoder());
        ASSERT_TRUE(codec.OpenDecoder());
        const int channels = p.Channels();
        // Whole frames for about a second: 48000 / 1152 = 41 frames = 47232 samples per channel.
        const int samples = 1152 * (c.samplerate / 1152);  // whole frames, about 1 s
        const std::vector<int16_t> tone = test::Sine(1000, -6, c.samplerate, samples);
        // Stereo cases carry the same tone on both channels.
        const std::vector<int16_t> pcm = channels == 1 ? tone : test::Interleave(tone, tone);
        std::vector<int> sizes;
        const std::vector<uint8_t> stream = EncodeAll(codec, p, pcm, &sizes);

        // The stream is a clean chain of frames of the asked rate and mode.
        std::vector<Header> frames;
        ASSERT_TRUE(SplitFrames(stream, &frames));
        ASSERT_FALSE(frames.empty());
        for (const Header& h : frames) {
            ASSERT_EQ(h.layer, c.type == CT_MPEG_L2 ? 2 : 3);
            ASSERT_EQ(h.samplerate, c.samplerate);
            ASSERT_EQ(h.kbps * 1000, c.rate);
            // An encoder in joint stereo may code a frame as plain stereo;
            // the Layer III engine codes dual mono as stereo.
            if (c.mode == DM_JOINT_STEREO) {
                // Joint stereo allows header mode 0 or 1.
                ASSERT_LE(h.mode, 1);
            } else if (c.type == CT_MPEG_L3 && c.mode == DM_DUAL_MONO) {
                ASSERT_EQ(h.mode, 0);
                ASSERT_LE(h.mode, 1);
            } else {
                // Every other case must carry exactly the asked mode.
                ASSERT_EQ(h.mode, ModeBits(c.mode));
            }
        }
        if (c.type == CT_MPEG_L2) {
            // One frame of the nominal size per encoded frame of PCM.
            ASSERT_EQ(frames.size(), sizes.size());
            // One frame per call, each within one byte of FrameBytes, the difference being
            // padding.
            for (int n : sizes) EXPECT_NEAR(n, p.FrameBytes, 1);
        }

        // Decoded in 10240-byte blocks, as a file reader hands them over.
        const std::vector<int16_t> decoded = DecodeAll(codec, p, stream, 10240);
        // Layer III below 32 kHz is MPEG-2 with 576 samples per frame; every other case has 1152.
        const int perFrame = c.type == CT_MPEG_L3 && c.samplerate < 32000 ? 576 : 1152;
        // Length: whole frames; Layer II gives every frame back, Layer III
        // keeps up to three frames in the encoder at the end.
        ASSERT_EQ(decoded.size(), frames.size() * perFrame * channels);
        EXPECT_LE(decoded.size(), pcm.size());
        // The Layer III allowance in values: three 1152-sample frames times the channel count.
        const size_t held = c.type == CT_MPEG_L2 ? 0 : 3 * 1152 * channels;
        EXPECT_GE(decoded.size() + held, pcm.size());

        const std::vector<double> left = test::Channel(decoded, channels, 0);
        // The fit leaves out the first third, which holds the start-up, and the last 1152 samples,
        // so it sees only steady tone.
        const size_t skip = left.size() / 3;
        const std::span<const double> steady(left.data() + skip, left.size() - skip - 1152);
        const test::ToneFit fit = test::FitTone(steady, c.samplerate);
        // Level relative to the -6 dBFS peak fed in; 0 dB means unchanged.
        const double levelDb = 20 * std::log10(fit.amplitude / test::DbfsToPeak(-6));
        // Prints each case's measurements; the checks follow.
        std::printf("[ mpeg    ] %s: %zu of %zu samples, %.2f Hz, level %+.2f dB, SNR %.1f dB\n", c.name,
                    decoded.size() / channels, pcm.size() / channels, fit.frequency, levelDb, fit.snrDb);
        EXPECT_NEAR(fit.frequency, 1000.0, 1.0);
        EXPECT_NEAR(levelDb, 0.0, 1.0);
        if (channels == 2) {
            const std::vector<double> rightAll = test::Channel(decoded, 2, 1);
            // The right channel is fitted over the same window as the left.
            const test::ToneFit right =
                test::FitTone(std::span<const double>(rightAll.data() + skip, steady.size()), c.samplerate);
            EXPECT_NEAR(right.frequency, 1000.0, 1.0);
        }
    }
}

TEST(MpegOpen, EveryOfferedCombinationOpensAndNothingOutsideTheTables) {
    for (int32_t type : {CT_MPEG_L2, CT_MPEG_L3}) {
        // Every rate, sample rate and mode the catalogue offers, nested as offered, must open.
        for (int32_t rate : OfferedCodingRates(type)) {
            for (int32_t samplerate : OfferedSamplerates(type, rate)) {
                for (int32_t mode : OfferedDeviceModes(type, rate, samplerate)) {
                    SCOPED_TRACE(testing::Message()
                                 << type << " " << rate << " " << samplerate << " " << mode);
                    CMp2Codec mp2;
                    CMp3Codec mp3;
                    CCodec& codec = *SelectFileCodec(type, mp2, mp3);
                    codec.SetEncodeParams(test::Coding(type, samplerate, mode, rate));
                    EXPECT_TRUE(codec.OpenEncoder());
                }
            }
        }
    }
    const struct {
        int32_t type, rate, samplerate, mode;
    } refused[] = {
        {CT_MPEG_L2, 384000, 22050, DM_STEREO},   {CT_MPEG_L2, 128000, 8000, DM_MONO},
        {CT_MPEG_L2, 128000, 48000, DM_MONO_MIX}, {CT_MPEG_L3, 144000, 48000, DM_STEREO},
        {CT_MPEG_L3, 320000, 24000, DM_STEREO},   {CT_MPEG_L3, 128000, 11025, DM_STEREO},
        {CT_MPEG_L3, 128000, 44100, 7},           {CT_MPEG_L3, 127000, 44100, DM_STEREO},
        {CT_MPEG_L3, 384000, 48000, DM_STEREO},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.rate << " " << c.samplerate << " " << c.mode);
        CMp2Codec mp2;
        CMp3Codec mp3;
        CCodec& codec = *SelectFileCodec(c.type, mp2, mp3);
        // The refused parameters are set field by field on cleared parameters, with no completion
        // step.
        CodingParams p = CodingParams::Cleared();
        p.CodingType = c.type;
        p.CodingRate = c.rate;
        p.Samplerate = c.samplerate;
        p.DeviceMode = c.mode;
        codec.SetEncodeParams(p);
        EXPECT_FALSE(codec.OpenEncoder());
        std::vector<int16_t> pcm(2304);
        std::vector<uint8_t> out(CMp3Codec::kMinEncodeRoom);
        int consumed = -1;
        // A refused encoder writes nothing for a whole frame of input.
        EXPECT_EQ(codec.Encode(pcm.data(), 4608, &consumed, out.data(), static_cast<int>(out.size())), 0);
    }
}

TEST(MpegEncode, NeedsAWholeFrameAndRoom) {
    const struct {
        const char* name;
        int32_t type, mode;
        int pcmLen;
        int outCap;
        int consumed;
    } cases[] = {
        {"Layer II stereo, 4607 bytes", CT_MPEG_L2, DM_STEREO, 4607, 4000, 0},
        {"Layer II stereo, 4608 bytes", CT_MPEG_L2, DM_STEREO, 4608, 4000, 4608},
        {"Layer II stereo, room below a frame", CT_MPEG_L2, DM_STEREO, 4608, 768, 0},
        {"Layer II stereo, room of a padded frame", CT_MPEG_L2, DM_STEREO, 4608, 769, 4608},
        {"Layer II mono, 2304 bytes", CT_MPEG_L2, DM_MONO, 2304, 4000, 2304},
        {"Layer III joint stereo, 4607 bytes", CT_MPEG_L3, DM_JOINT_STEREO, 4607, 9000, 0},
        {"Layer III joint stereo, 4608 bytes", CT_MPEG_L3, DM_JOINT_STEREO, 4608, 9000, 4608},
        {"Layer III stereo, room below the engine's worst case", CT_MPEG_L3, DM_STEREO, 4608, 8639, 0},
        {"Layer III mono, 2303 bytes", CT_MPEG_L3, DM_MONO, 2303, 9000, 0},
        {"Layer III mono, 2304 bytes", CT_MPEG_L3, DM_MONO, 2304, 9000, 2304},
    };
    // At 256 kbps and 48 kHz a frame is 768 bytes, 769 padded; 768 bytes of room is refused, 769
    // accepted, and Layer III refuses 8639 bytes whatever the frame's real size.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMp2Codec mp2;
        CMp3Codec mp3;
        CCodec& codec = *SelectFileCodec(c.type, mp2, mp3);
        // Mono cases use 128 kbps, others 256 kbps; a frame is 1152 samples, 4608 bytes in stereo
        // and 2304 in mono.
        const CodingParams p = test::Coding(c.type, 48000, c.mode, c.mode == DM_MONO ? 128000 : 256000);
        codec.SetEncodeParams(p);
        ASSERT_TRUE(codec.OpenEncoder());
        std::vector<int16_t> pcm = test::Noise(3, 4608);
        std::vector<uint8_t> out(9000);
        int consumed = -1;
        const int n = codec.Encode(pcm.data(), c.pcmLen, &consumed, out.data(), c.outCap);
        EXPECT_EQ(consumed, c.consumed);
        // Nothing consumed means nothing written.
        if (c.consumed == 0) {
            EXPECT_EQ(n, 0);
        }
        if (c.type == CT_MPEG_L2 && c.consumed > 0) {
            // Layer II writes a frame of exactly FrameBytes per frame consumed.
            EXPECT_EQ(n, p.FrameBytes);
        }
    }
}

TEST(Mp2Encode, FrameTrailersAreZeroedAndTheFrameStillDecodes) {
    const CodingParams p = test::Coding(CT_MPEG_L2, 48000, DM_STEREO, 192000);
    const std::vector<int16_t> tone = test::Sine(1000, -6, 48000, 1152 * 20);
    // Noise on the right channel means that, without trailers, not every frame is expected to end
    // in two zero bytes.
    const std::vector<int16_t> pcm = test::Interleave(tone, test::Noise(8, 1152 * 20));
    for (bool trailers : {false, true}) {
        SCOPED_TRACE(trailers);
        CMp2Codec codec;
        codec.SetFrameTrailers(trailers);
        codec.SetEncodeParams(p);
        ASSERT_TRUE(codec.OpenEncoder());
        ASSERT_TRUE(codec.OpenDecoder());
        std::vector<int> sizes;
        const std::vector<uint8_t> stream = EncodeAll(codec, p, pcm, &sizes);
        int zeroTrailers = 0;
        size_t pos = 0;
        // Summing the sizes puts pos - 1 and pos - 2 on the last two bytes of each frame; this
        // relies on every Layer II call writing a frame.
        for (int n : sizes) {
            pos += n;
            zeroTrailers += stream[pos - 1] == 0 && stream[pos - 2] == 0;
        }
        if (trailers) {
            EXPECT_EQ(zeroTrailers, static_cast<int>(sizes.size()));
        } else {
            // Without trailers at least one frame must end in something other than two zero bytes.
            EXPECT_LT(zeroTrailers, static_cast<int>(sizes.size()));
        }
        // Either way all 20 frames decode back to the full input length.
        EXPECT_EQ(DecodeAll(codec, p, stream, 10240).size(), pcm.size());
    }
}

// Parameterised by layer: a 44.1 kHz stereo 128 kbps stream of 30 frames of tone, plus the size of
// its first frame.
class MpegStream : public testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        type_ = GetParam();
        params_ = test::Coding(type_, 44100, DM_STEREO, 128000);
        codec_ = SelectFileCodec(type_, mp2_, mp3_);
        codec_->SetEncodeParams(params_);
        ASSERT_TRUE(codec_->OpenEncoder());
        const std::vector<int16_t> tone = test::Sine(1000, -6, 44100, 1152 * 30);
        stream_ = EncodeAll(*codec_, params_, test::Interleave(tone, tone));
        std::vector<Header> frames;
        ASSERT_TRUE(SplitFrames(stream_, &frames));
        // 417 or 418 bytes, depending on that frame's padding bit.
        frameBytes_ = frames[0].bytes;
    }

    int32_t type_ = 0;
    CodingParams params_;
    CMp2Codec mp2_;
    CMp3Codec mp3_;
    CCodec* codec_ = nullptr;
    std::vector<uint8_t> stream_;
    int frameBytes_ = 0;
};

TEST_P(MpegStream, BadInputNeverCrashesAndKeepsTheContract) {
    std::mt19937 gen(21);
    std::vector<uint8_t> random(4000);
    for (auto& b : random) b = static_cast<uint8_t>(gen());
    // A two-byte length 0x0140 (320) matching the 320 bytes behind it, then the 0xFF 0xF8 sync, as
    // in the lossless framing.
    std::vector<uint8_t> flacLike = {0x40, 0x01, 0xFF, 0xF8, 0xC9, 0x18, 0x00, 0x12};
    flacLike.resize(322, 0x21);
    std::vector<uint8_t> opusLike(160, 0x7C);
    opusLike[0] = 0xFC;
    // The first half of the first real frame.
    std::vector<uint8_t> truncated(stream_.begin(), stream_.begin() + frameBytes_ / 2);
    const struct {
        const char* name;
        const std::vector<uint8_t>& in;
    } cases[] = {{"random bytes", random},
                 {"lossless frame", flacLike},
                 {"Opus packet", opusLike},
                 {"half a frame", truncated}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts on a freshly opened decoder.
        ASSERT_TRUE(codec_->OpenDecoder());
        // The room is 4608 bytes, 2304 values; the 16 extra values filled with 0x4B4B show any
        // write beyond it.
        std::vector<int16_t> out(2304 + 16, 0x4B4B);
        int consumed = -1;
        const int n = codec_->Decode(c.in.data(), static_cast<int>(c.in.size()), &consumed, out.data(), 4608);
        EXPECT_EQ(n, 0);
        // Junk is consumed whole, never left in place to block later input.
        EXPECT_EQ(consumed, static_cast<int>(c.in.size()));
        EXPECT_EQ(out[2304], 0x4B4B);
        // Real frames after the junk decode again.
        const std::vector<int16_t> after = DecodeAll(*codec_, params_, stream_, 4096);
        // At least 20 of the 30 frames, 2304 values each, must come back after the junk.
        EXPECT_GE(after.size(), 20u * 2304);
    }
}

TEST_P(MpegStream, AFrameInTwoPiecesDecodesOnceComplete) {
    ASSERT_TRUE(codec_->OpenDecoder());
    std::vector<int16_t> out(2304);
    int consumed = -1;
    // Enough frames for the engine to get through its start-up, then one
    // frame split in two.
    const std::vector<int16_t> start =
        DecodeAll(*codec_, params_, std::vector<uint8_t>(stream_.begin(), stream_.begin() + 10 * 418), 418);
    (void)start;
    // 10 × 418 bytes is about ten frames of 417 or 418 bytes; the split point need not be a frame
    // boundary.
    size_t pos = 10 * 418;
    const int half = 200;
    // The first 200 bytes are taken and kept, with no audio yet.
    EXPECT_EQ(codec_->Decode(stream_.data() + pos, half, &consumed, out.data(), 4608), 0);
    EXPECT_EQ(consumed, half);
    pos += half;
    // With 400 more bytes a frame completes and audio comes out.
    const int n = codec_->Decode(stream_.data() + pos, 400, &consumed, out.data(), 4608);
    EXPECT_EQ(consumed, 400);
    EXPECT_GT(n, 0);
}

// Names the two instances LayerII and LayerIII.
INSTANTIATE_TEST_SUITE_P(Layers, MpegStream, testing::Values(CT_MPEG_L2, CT_MPEG_L3), [](const auto& layer) {
    return layer.param == CT_MPEG_L2 ? "LayerII" : "LayerIII";
});

TEST(Mp3Decode, StreamingTakesWhatFitsAndPlainTakesAllOrNothing) {
    const CodingParams p = test::Coding(CT_MPEG_L3, 44100, DM_STEREO, 128000);
    CMp3Codec codec;
    codec.SetEncodeParams(p);
    ASSERT_TRUE(codec.OpenEncoder());
    const std::vector<int16_t> tone = test::Sine(440, -6, 44100, 1152 * 120);
    const std::vector<uint8_t> stream = EncodeAll(codec, p, test::Interleave(tone, tone));
    // The stream must exceed the engine's input capacity by more than one 10240-byte block, so the
    // whole of it cannot fit.
    ASSERT_GT(stream.size(), static_cast<size_t>(CMp3Codec::kDecoderInputCapacity) + 10240);
    std::vector<int16_t> out(2304);
    const int all = static_cast<int>(stream.size());
    int consumed = -1;

    ASSERT_TRUE(codec.OpenDecoder());
    // Plain mode takes an input whole or not at all: the whole stream does not fit, so nothing is
    // consumed or decoded.
    EXPECT_EQ(codec.Decode(stream.data(), all, &consumed, out.data(), 4608), 0);
    EXPECT_EQ(consumed, 0);
    // A 10240-byte block fits and is taken whole, with audio out.
    EXPECT_GT(codec.Decode(stream.data(), 10240, &consumed, out.data(), 4608), 0);
    EXPECT_EQ(consumed, 10240);

    ASSERT_TRUE(codec.OpenDecoderStreaming());
    EXPECT_GT(codec.Decode(stream.data(), all, &consumed, out.data(), 4608), 0);
    // Streaming mode takes as much of the larger offer as the engine's input holds,
    // kDecoderInputCapacity bytes.
    EXPECT_EQ(consumed, CMp3Codec::kDecoderInputCapacity);
    // The engine's input is nearly full: only what was decoded fits again.
    const int again = codec.Decode(stream.data() + consumed, all - consumed, &consumed, out.data(), 4608);
    EXPECT_GT(again, 0);
    EXPECT_LT(consumed, 1000);

    // Reopened plain, a block the size of the whole input fits again.
    ASSERT_TRUE(codec.OpenDecoder());
    EXPECT_GT(codec.Decode(stream.data(), 20000, &consumed, out.data(), 4608), 0);
    // 20000 bytes is taken whole, so reopening emptied the engine's input.
    EXPECT_EQ(consumed, 20000);
}

TEST(MpegFrameBytes, PcmBytesOfOneFrame) {
    CMp2Codec mp2;
    CMp3Codec mp3;
    for (CCodec* codec : {static_cast<CCodec*>(&mp2), static_cast<CCodec*>(&mp3)}) {
        // One frame is 1152 samples × 2 bytes × channels: 2304 for one channel, 4608 for two; mono
        // mix and mode 0 count as one channel.
        for (const auto& [mode, bytes] : std::vector<std::pair<int32_t, int>>{{DM_MONO, 2304},
                                                                              {DM_STEREO, 4608},
                                                                              {DM_JOINT_STEREO, 4608},
                                                                              {DM_DUAL_MONO, 4608},
                                                                              {DM_MONO_MIX, 2304},
                                                                              {0, 2304}}) {
            SCOPED_TRACE(mode);
            // Only the mode is set, and the frame size is expected to follow from it alone.
            CodingParams p = CodingParams::Cleared();
            p.DeviceMode = mode;
            EXPECT_EQ(codec->GetEncodeFrameBytes(p), bytes);
            EXPECT_EQ(codec->GetDecodeFrameBytes(p), bytes);
        }
    }
}

}  // namespace
}  // namespace kestrel
