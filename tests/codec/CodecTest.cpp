// Tests of the codec interface: frame sizes, selection, and the open/close and argument contracts every codec
// keeps.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "codec/Codec.h"
#include "codec/LosslessCodec.h"
#include "codec/Mp2Codec.h"
#include "codec/Mp3Codec.h"
#include "codec/OpusCodec.h"
#include "support/Coding.h"

namespace kestrel {
namespace {

// Describes one codec implementation for the loops below: a factory so each test gets a fresh
// instance, parameters that implementation accepts, and the flag that lets the reopen test skip
// codecs whose output does not come out frame by frame.
struct CodecKind {
    const char* name;
    std::function<std::unique_ptr<CCodec>()> make;
    CodingParams params;
    bool frameInFrameOut;  // each Encode gives one whole frame, after a start-up
};

std::vector<CodecKind> Kinds() {
    return {
        {"lossless", [] { return std::make_unique<CLosslessCodec>(); },
         test::Coding(CT_LOSSLESS, 48000, DM_STEREO, 0), true},
        {"opus", [] { return std::make_unique<COpusCodec>(); },
         test::Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 64000), true},
        // The MPEG decoder confirms a stream's first frame by the header of
        // the next, and the Layer III encoder regroups its output.
        {"mp2", [] { return std::make_unique<CMp2Codec>(); },
         test::Coding(CT_MPEG_L2, 48000, DM_JOINT_STEREO, 256000), false},
        {"mp3", [] { return std::make_unique<CMp3Codec>(); },
         test::Coding(CT_MPEG_L3, 44100, DM_STEREO, 128000), false},
    };
}

// The expected sizes are samples per frame times channels times 2 bytes. Lossless holds 10 ms, so
// 44100 stereo is 441 × 2 × 2 = 1764. Opus holds 20 ms, so 48000 stereo is 960 × 2 × 2 = 3840. The
// MPEG cases hold 1152 samples per channel, so stereo is 1152 × 2 × 2 = 4608 and mono is 2304.
TEST(CodecFrameBytes, PcmBytesOfOneFramePerImplementation) {
    CLosslessCodec lossless;
    COpusCodec opus;
    CMp2Codec mp2;
    CMp3Codec mp3;
    const struct {
        const char* name;
        CCodec& codec;
        CodingParams params;
        int bytes;
    } cases[] = {
        {"lossless 44100 stereo", lossless, test::Coding(CT_LOSSLESS, 44100, DM_STEREO, 0), 1764},
        {"lossless 48000 mono", lossless, test::Coding(CT_LOSSLESS, 48000, DM_MONO, 0), 960},
        {"lossless 16000 dual mono", lossless, test::Coding(CT_LOSSLESS, 16000, DM_DUAL_MONO, 0), 640},
        {"lossless 22050 joint", lossless, test::Coding(CT_LOSSLESS, 22050, DM_JOINT_STEREO, 0), 880},
        {"opus 48000 mono", opus, test::Coding(CT_OPUS_VOICE, 48000, DM_MONO, 24000), 1920},
        {"opus 48000 stereo", opus, test::Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 128000), 3840},
        {"opus 16000 mono", opus, test::Coding(CT_OPUS_VOICE, 16000, DM_MONO, 24000), 640},
        {"opus 8000 joint", opus, test::Coding(CT_OPUS_MUSIC, 8000, DM_JOINT_STEREO, 64000), 640},
        {"mp2 joint stereo", mp2, test::Coding(CT_MPEG_L2, 48000, DM_JOINT_STEREO, 256000), 4608},
        {"mp3 joint stereo", mp3, test::Coding(CT_MPEG_L3, 44100, DM_JOINT_STEREO, 128000), 4608},
        {"mp3 mono", mp3, test::Coding(CT_MPEG_L3, 22050, DM_MONO, 64000), 2304},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.codec.GetEncodeFrameBytes(c.params), c.bytes);
        EXPECT_EQ(c.codec.GetDecodeFrameBytes(c.params), c.bytes);
    }
}

// Session codecs cover lossless and both Opus types, and file codecs only the two MPEG layers.
// Every other listed type, including PCM and CT_NONE, gets nullptr from both selectors.
TEST(CodecSelection, SessionAndFileCodecsByType) {
    CLosslessCodec lossless;
    COpusCodec opus;
    CMp2Codec mp2Stand;
    CMp3Codec mp3Stand;
    const struct {
        int32_t type;
        CCodec* session;
        CCodec* file;
    } cases[] = {
        {CT_LOSSLESS, &lossless, nullptr},   {CT_OPUS_VOICE, &opus, nullptr},
        {CT_OPUS_MUSIC, &opus, nullptr},     {CT_PCM, nullptr, nullptr},
        {CT_MPEG_L2, nullptr, &mp2Stand},    {CT_MPEG_L3, nullptr, &mp3Stand},
        {CT_G722, nullptr, nullptr},         {CT_APTX, nullptr, nullptr},
        {CT_ENH_APTX, nullptr, nullptr},     {CT_NONE, nullptr, nullptr},
        {CT_WAVE_DECODED, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(SelectSessionCodec(c.type, lossless, opus), c.session);
        EXPECT_EQ(SelectFileCodec(c.type, mp2Stand, mp3Stand), c.file);
    }
}

// Encodes frames of a quiet ramp until the codec yields one; returns it.
std::vector<uint8_t> EncodeOneFrame(CCodec& codec, const CodingParams& params) {
    const int frameBytes = codec.GetEncodeFrameBytes(params);
    std::vector<int16_t> pcm(frameBytes / 2);
    // A sawtooth from -1000 to 999, quiet enough that no codec input clips.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
    // The MP3 codec's minimum output room sizes the buffer for every codec.
    std::vector<uint8_t> out(CMp3Codec::kMinEncodeRoom);
    // Up to three whole frames are fed, because a codec that buffers at start-up may return 0
    // bytes for its first calls. Each call must still consume the full frame.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int consumed = -1;
        const int n =
            codec.Encode(pcm.data(), frameBytes, &consumed, out.data(), static_cast<int>(out.size()));
        EXPECT_EQ(consumed, frameBytes);
        if (n > 0) return {out.begin(), out.begin() + n};
    }
    ADD_FAILURE() << "no frame";
    return {};
}

// With a side never opened, or opened and closed again, Encode and Decode return 0 and report 0
// consumed. Closing twice, or closing an unopened side, must be accepted quietly.
TEST(CodecContract, ClosedSidesDoNothingAndCloseIsHarmless) {
    for (const CodecKind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        auto codec = kind.make();
        codec->SetEncodeParams(kind.params);
        codec->SetDecodeParams(kind.params);
        codec->CloseEncoder();
        codec->CloseDecoder();

        std::vector<int16_t> pcm(8192);
        std::vector<uint8_t> coded(CMp3Codec::kMinEncodeRoom, 0x11);
        const int room = static_cast<int>(coded.size());
        int consumed = -1;
        EXPECT_EQ(codec->Encode(pcm.data(), 16384, &consumed, coded.data(), room), 0);
        EXPECT_EQ(consumed, 0);
        consumed = -1;
        // Decode gets 400 bytes of the 0x11 filler, which a closed decoder must leave untouched
        // and unconsumed.
        EXPECT_EQ(codec->Decode(coded.data(), 400, &consumed, pcm.data(), 16384), 0);
        EXPECT_EQ(consumed, 0);

        // Opened and closed again, the sides are closed once more.
        ASSERT_TRUE(codec->OpenEncoder());
        ASSERT_TRUE(codec->OpenDecoder());
        codec->CloseEncoder();
        codec->CloseDecoder();
        codec->CloseEncoder();
        EXPECT_EQ(codec->Encode(pcm.data(), 16384, &consumed, coded.data(), room), 0);
    }
}

// Opening an already open side must succeed and leave a working side. After the double opens, one
// encoded frame decodes to exactly one frame of PCM and is consumed whole.
TEST(CodecContract, ReopeningGivesAFreshWorkingSide) {
    for (const CodecKind& kind : Kinds()) {
        if (!kind.frameInFrameOut) continue;
        SCOPED_TRACE(kind.name);
        auto codec = kind.make();
        codec->SetEncodeParams(kind.params);
        codec->SetDecodeParams(kind.params);
        ASSERT_TRUE(codec->OpenEncoder());
        ASSERT_TRUE(codec->OpenEncoder());
        ASSERT_TRUE(codec->OpenDecoder());
        ASSERT_TRUE(codec->OpenDecoder());
        const std::vector<uint8_t> frame = EncodeOneFrame(*codec, kind.params);
        ASSERT_FALSE(frame.empty());
        // The decoder gets exactly one frame of room and must fill all of it.
        std::vector<int16_t> pcm(codec->GetDecodeFrameBytes(kind.params) / 2);
        int consumed = -1;
        EXPECT_EQ(codec->Decode(frame.data(), static_cast<int>(frame.size()), &consumed, pcm.data(),
                                static_cast<int>(pcm.size() * 2)),
                  static_cast<int>(pcm.size() * 2));
        EXPECT_EQ(consumed, static_cast<int>(frame.size()));
    }
}

// Each guard is tested on its own: a byte short of a frame, null input, null output, a null
// consumed pointer and zero room all return 0. Where consumed can be written, it stays 0.
TEST(CodecContract, EncodeRefusesShortInputOrMissingArguments) {
    for (const CodecKind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        auto codec = kind.make();
        codec->SetEncodeParams(kind.params);
        ASSERT_TRUE(codec->OpenEncoder());
        const int frameBytes = codec->GetEncodeFrameBytes(kind.params);
        std::vector<int16_t> pcm(frameBytes / 2 + 8);
        std::vector<uint8_t> out(CMp3Codec::kMinEncodeRoom);
        const int room = static_cast<int>(out.size());
        int consumed = -1;
        // One byte less than a frame is refused outright rather than buffered.
        EXPECT_EQ(codec->Encode(pcm.data(), frameBytes - 1, &consumed, out.data(), room), 0);
        EXPECT_EQ(consumed, 0);
        EXPECT_EQ(codec->Encode(nullptr, frameBytes, &consumed, out.data(), room), 0);
        EXPECT_EQ(codec->Encode(pcm.data(), frameBytes, &consumed, nullptr, room), 0);
        EXPECT_EQ(codec->Encode(pcm.data(), frameBytes, nullptr, out.data(), room), 0);
        EXPECT_EQ(codec->Encode(pcm.data(), frameBytes, &consumed, out.data(), 0), 0);
        EXPECT_EQ(consumed, 0);
        // With everything in order the same call encodes.
        EXPECT_GE(codec->Encode(pcm.data(), frameBytes, &consumed, out.data(), room), 0);
        EXPECT_EQ(consumed, frameBytes);
    }
}

TEST(CodecContract, SidesAreIndependentAndParametersWaitForTheNextOpen) {
    // The encoder runs 48000 Hz stereo while the decoder is opened for
    // 16000 Hz mono, and a parameter change on the open encoder waits.
    COpusCodec codec;
    const CodingParams stereo48 = test::Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 64000);
    const CodingParams mono16 = test::Coding(CT_OPUS_VOICE, 16000, DM_MONO, 24000);
    codec.SetEncodeParams(stereo48);
    ASSERT_TRUE(codec.OpenEncoder());
    codec.SetDecodeParams(mono16);
    ASSERT_TRUE(codec.OpenDecoder());
    // This is set while the encoder is open, so the running encoder keeps stereo48 until it is
    // reopened below.
    codec.SetEncodeParams(mono16);

    const std::vector<uint8_t> packet = EncodeOneFrame(codec, stereo48);
    // At 64000 bit/s, a 20 ms packet is 64000 × 0.02 / 8 = 160 bytes, showing the encoder still
    // runs the stereo48 settings.
    EXPECT_EQ(packet.size(), 160u);
    std::vector<int16_t> pcm(320);
    int consumed = -1;
    // The decoder, set for 16000 Hz mono, turns the packet into 640 bytes (320 samples, 20 ms), so
    // each side keeps its own parameters.
    EXPECT_EQ(codec.Decode(packet.data(), 160, &consumed, pcm.data(), 640), 640);

    ASSERT_TRUE(codec.OpenEncoder());
    // After reopening, mono16 at 24000 bit/s gives 24000 × 0.02 / 8 = 60 bytes per packet.
    EXPECT_EQ(EncodeOneFrame(codec, mono16).size(), 60u);
}

}  // namespace
}  // namespace kestrel
