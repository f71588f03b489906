// Tests of the audio hub's codec side: buffers per coding, PCM framing, coding changes, refused types.
#include <gtest/gtest.h>

#include <random>

#include "HubTestRig.h"
#include "audio/AudioDevices.h"
#include "audio/CoreCapture.h"
#include "audio/CorePlay.h"
#include "codec/LosslessCodec.h"
#include "codec/OpusCodec.h"
#include "support/Tone.h"

namespace kestrel::test {
namespace {

using AudioHubCodec = HubTest;

// The work buffers are sized from the coding: PCM moves whole frames, the
// codecs one block of PCM (and lossless frames get room for their overhead).
TEST_F(AudioHubCodec, BuffersAreSizedFromTheCoding) {
    struct Case {
        const char* name;
        CodingParams coding;
        int decoderIn, decodedOut, decodeMinSpace;
        int captureIn, encodedOut, encodeFrameBytes;
    };
    const Case cases[] = {
        {"PCM mono 48000", Coding(CT_PCM, 48000, DM_MONO), 480, 484, 4, 964, 480, 480},
        {"PCM stereo 44100", Coding(CT_PCM, 44100, DM_STEREO), 880, 884, 4, 1764, 880, 880},
        {"lossless stereo 48000", Coding(CT_LOSSLESS, 48000, DM_STEREO), 1936, 1924, 1920, 1924, 1936, 1920},
        {"Opus stereo 48000 at 128 kbit/s", Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 128000), 320, 3844, 3840,
         3844, 320, 3840},
        {"Opus mono 16000 at 32 kbit/s", Coding(CT_OPUS_VOICE, 16000, DM_MONO, 32000), 80, 644, 640, 644, 80,
         640},
        // No codec object on this path: the devices open, nothing is framed.
        {"MPEG Layer II", Coding(CT_MPEG_L2, 48000, DM_STEREO, 192000), 576, 4, 0, 4, 0, 0},
    };
    MakeHub();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCall(c.coding);
        EXPECT_EQ(hub_->DecoderType(), c.coding.CodingType);
        EXPECT_EQ(hub_->EncoderType(), c.coding.CodingType);
        EXPECT_EQ(hub_->DecoderInState().capacity, c.decoderIn);
        EXPECT_EQ(hub_->GetDecoderInputSpace(), c.decoderIn);
        EXPECT_EQ(hub_->DecodedOutState().capacity, c.decodedOut);
        EXPECT_EQ(hub_->DecodeMinSpace(), c.decodeMinSpace);
        EXPECT_EQ(hub_->CaptureInState().capacity, c.captureIn);
        EXPECT_EQ(hub_->EncodedOutState().capacity, c.encodedOut);
        EXPECT_EQ(hub_->EncodeFrameBytes(), c.encodeFrameBytes);
        hub_->StopEncoder();
        hub_->StopDecoder();
    }
}

// PCM leaves in frames of exactly FrameBytes, one at a time, and only once a
// whole frame has been captured.
TEST_F(AudioHubCodec, PcmEncoderEmitsWholeFramesOneAtATime) {
    MakeHub();
    const CodingParams c = Coding(CT_PCM, 48000, DM_MONO);
    ASSERT_EQ(c.FrameBytes, 480);
    hub_->StoreEncoderCoding(c);
    ASSERT_TRUE(hub_->StartEncoder());
    int frames = 0;
    for (int ms = 0; ms < 300; ++ms) {
        time_->AdvanceMs(1);
        hub_->CaptureAndEncode();
        const int encoded = hub_->GetEncodedBytes();
        ASSERT_TRUE(encoded == 0 || encoded == 480) << encoded << " at " << ms;
        if (encoded == 0) continue;
        ++frames;
        // Taking part of a frame leaves the rest, and no new frame joins it.
        uint8_t part[100];
        ASSERT_EQ(hub_->TakeEncoded(part, 100), 100);
        hub_->CaptureAndEncode();
        ASSERT_EQ(hub_->GetEncodedBytes(), 380);
        std::vector<uint8_t> rest(1000);
        ASSERT_EQ(hub_->TakeEncoded(rest.data(), 1000), 380);
    }
    // 300 ms of capture less the silent start the input begins with.
    EXPECT_GT(frames, 40);
    uint8_t none[4];
    EXPECT_EQ(hub_->TakeEncoded(none, 0), 0);
    EXPECT_EQ(hub_->TakeEncoded(nullptr, 4), 0);
}

// The PCM decoder copies whatever arrives once four bytes are there, in
// whole samples (an odd byte waits for its other half); input beyond the
// free space is refused whole.
TEST_F(AudioHubCodec, PcmDecoderCopiesAnyNumberOfBytesAndRefusesWhatDoesNotFit) {
    MakeHub();
    const CodingParams c = Coding(CT_PCM, 48000, DM_MONO);
    bool restarted = false;
    ASSERT_TRUE(hub_->SetDecoderCoding(c, &restarted));
    struct Case {
        int bytes;
        int left;
    };
    const Case cases[] = {{3, 3}, {4, 0}, {7, 1}, {480, 0}};
    std::vector<uint8_t> data(480, 1);
    for (const Case& t : cases) {
        SCOPED_TRACE(t.bytes);
        ASSERT_TRUE(hub_->AppendDecoderInput(data.data(), t.bytes));
        hub_->DecodeAndPlay();
        EXPECT_EQ(hub_->DecoderInState().fill, t.left);
        hub_->StopDecoder();
        ASSERT_TRUE(hub_->SetDecoderCoding(c, &restarted));
    }
    EXPECT_FALSE(hub_->AppendDecoderInput(data.data(), 481));
    ASSERT_TRUE(hub_->AppendDecoderInput(data.data(), 400));
    EXPECT_EQ(hub_->GetDecoderInputSpace(), 80);
    EXPECT_FALSE(hub_->AppendDecoderInput(data.data(), 81));
    EXPECT_EQ(hub_->DecoderInState().fill, 400);
    EXPECT_FALSE(hub_->AppendDecoderInput(nullptr, 4));
    EXPECT_FALSE(hub_->AppendDecoderInput(data.data(), -4));
}

// Hands the hub's received (decoded) audio to a list.
class ReceivedAudio final : public CAudioRecordingSink {
public:
    void SetReceiveFormat(int, int) override {}
    void SetSendFormat(int, int) override {}
    int PutReceived(const int16_t* samples, int bytes) override {
        received.insert(received.end(), samples, samples + bytes / 2);
        return bytes;
    }
    int PutSent(const int16_t*, int bytes) override { return bytes; }
    std::vector<int16_t> received;
};

// Frames lost right before the next bytes are made up once the bytes held
// before the gap are decoded: the received audio keeps its length and
// order, and the counts say what happened.
TEST_F(AudioHubCodec, LostFramesAreMadeUpWhereTheGapIs) {
    ReceivedAudio sink;
    recordingSink_ = &sink;
    MakeHub();
    const CodingParams c = Coding(CT_PCM, 48000, DM_MONO);
    bool restarted = false;
    ASSERT_TRUE(hub_->SetDecoderCoding(c, &restarted));
    const std::vector<uint8_t> before = Bytes(std::vector<int16_t>(240, 1000));
    const std::vector<uint8_t> after = Bytes(std::vector<int16_t>(240, 2000));
    // As the engine does: the gap is reported when the bytes after it are
    // read, and those follow as soon as the decoder's input has room.
    ASSERT_TRUE(hub_->AppendDecoderInput(before.data(), 480));
    hub_->ConcealLoss(1);
    bool appended = false;
    for (int ms = 0; ms < 40; ++ms) {
        time_->AdvanceMs(1);
        hub_->DecodeAndPlay();
        if (!appended && hub_->GetDecoderInputSpace() >= 480) {
            ASSERT_TRUE(hub_->AppendDecoderInput(after.data(), 480));
            appended = true;
        }
    }
    const LossCounts counts = hub_->GetLossCounts();
    EXPECT_EQ(counts.Lost, 1u);
    EXPECT_EQ(counts.Concealed, 1u);
    ASSERT_EQ(sink.received.size(), 3u * 240u);
    EXPECT_TRUE(
        std::all_of(sink.received.begin(), sink.received.begin() + 240, [](int16_t s) { return s == 1000; }));
    // The made-up frame stands in the gap: the audio after it is not pulled
    // forward into its place, and it follows in full.
    EXPECT_TRUE(std::none_of(sink.received.begin() + 240, sink.received.begin() + 480,
                             [](int16_t s) { return s == 2000; }));
    EXPECT_EQ(sink.received.back(), 2000);
    hub_.reset();
}

// Redundancy goes into the sent Opus packets only when asked for.
TEST_F(AudioHubCodec, LossProtectionPutsRedundancyIntoTheSentPackets) {
    const CodingParams c = Coding(CT_OPUS_VOICE, 16000, DM_MONO, 24000);
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        options_ = SimulatedDevice();
        CaptureSamples(MakeSine(440, 12000, 48000, 1, 4800), 1);
        sent_.clear();
        link_.clear();
        MakeHub();
        EXPECT_EQ(hub_->SetLossProtection(on, 20), true);
        StartCall(c);
        Run(600, c, c);
        const size_t frame = static_cast<size_t>(c.FrameBytes);
        ASSERT_GT(sent_.size(), 20 * frame);
        int carrying = 0;
        for (size_t at = 10 * frame; at + frame <= sent_.size(); at += frame) {
            carrying += COpusCodec::CarriesRedundancy(sent_.data() + at, static_cast<int>(frame));
        }
        EXPECT_EQ(carrying > 0, on);
    }
}

TEST_F(AudioHubCodec, FlushDropsCapturedAndEncodedAudio) {
    MakeHub();
    const CodingParams c = Coding(CT_PCM, 48000, DM_STEREO);
    hub_->StoreEncoderCoding(c);
    ASSERT_TRUE(hub_->StartEncoder());
    for (int ms = 0; ms < 200 && (hub_->GetEncodedBytes() == 0 || hub_->CaptureInState().fill == 0); ++ms) {
        time_->AdvanceMs(1);
        hub_->CaptureAndEncode();
    }
    ASSERT_GT(hub_->GetEncodedBytes(), 0);
    ASSERT_GT(hub_->CaptureInState().fill, 0);
    hub_->FlushEncoderBacklog();
    EXPECT_EQ(hub_->GetEncodedBytes(), 0);
    EXPECT_EQ(hub_->CaptureInState().fill, 0);
}

// A new rate or channel count reopens the output; a new codec on the same
// format swaps the codec behind the running output; the rest keeps it all.
TEST_F(AudioHubCodec, DecoderCodingChangesReopenTheOutputOnlyForANewFormat) {
    struct Case {
        const char* name;
        CodingParams from;
        CodingParams to;
        bool restarted;
        bool reopened;
    };
    CodingParams joint = Coding(CT_OPUS_MUSIC, 48000, DM_JOINT_STEREO, 128000);
    CodingParams transmitOnly = Coding(CT_PCM, 48000, DM_STEREO);
    transmitOnly.Direction = DIR_TRANSMIT_ONLY;
    const Case cases[] = {
        {"48000 to 32000 Hz", Coding(CT_PCM, 48000, DM_STEREO), Coding(CT_PCM, 32000, DM_STEREO), true, true},
        {"stereo to mono", Coding(CT_PCM, 48000, DM_STEREO), Coding(CT_PCM, 48000, DM_MONO), true, true},
        {"Opus to lossless", Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 128000),
         Coding(CT_LOSSLESS, 48000, DM_STEREO), true, false},
        {"stereo to joint stereo", Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 128000), joint, false, false},
    };
    MakeHub();
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        bool restarted = false;
        ASSERT_TRUE(hub_->SetDecoderCoding(t.from, &restarted));
        const uint32_t before = hub_->SharedOutput()->ClientHandle();
        ASSERT_NE(before, 0u);
        ASSERT_TRUE(hub_->SetDecoderCoding(t.to, &restarted));
        EXPECT_EQ(restarted, t.restarted);
        EXPECT_EQ(hub_->DecoderType(), t.to.CodingType);
        EXPECT_EQ(hub_->DecoderCoding().Samplerate, t.to.Samplerate);
        EXPECT_EQ(hub_->DecoderCoding().DeviceMode, t.to.DeviceMode);
        const uint32_t after = hub_->SharedOutput()->ClientHandle();
        EXPECT_NE(after, 0u);
        EXPECT_EQ(after != before, t.reopened);
        hub_->StopDecoder();
        EXPECT_EQ(hub_->SharedOutput()->ClientHandle(), 0u);
    }

    // No coding stops the decoder as a restart; transmit only stops it quietly.
    bool restarted = false;
    ASSERT_TRUE(hub_->SetDecoderCoding(Coding(CT_PCM, 48000, DM_STEREO), &restarted));
    ASSERT_TRUE(hub_->SetDecoderCoding(CodingParams::Cleared(), &restarted));
    EXPECT_TRUE(restarted);
    EXPECT_EQ(hub_->DecoderType(), 0);
    ASSERT_TRUE(hub_->SetDecoderCoding(Coding(CT_PCM, 48000, DM_STEREO), &restarted));
    ASSERT_TRUE(hub_->SetDecoderCoding(transmitOnly, &restarted));
    EXPECT_FALSE(restarted);
    EXPECT_EQ(hub_->DecoderType(), 0);
    EXPECT_EQ(hub_->SharedOutput()->ClientHandle(), 0u);
}

// A lossless frame of noise is larger than the block of PCM it codes. After
// a swap from another codec the decoder's input must still take it whole, or
// the frame could never complete and reception would stop for good.
TEST_F(AudioHubCodec, ALosslessDecoderSwappedInTakesFramesLargerThanTheirBlock) {
    MakeHub();
    const CodingParams lossless = Coding(CT_LOSSLESS, 48000, DM_STEREO);
    bool restarted = false;
    ASSERT_TRUE(hub_->SetDecoderCoding(Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 128000), &restarted));
    ASSERT_TRUE(hub_->SetDecoderCoding(lossless, &restarted));
    ASSERT_EQ(hub_->DecoderType(), CT_LOSSLESS);

    CLosslessCodec encoder;
    encoder.SetEncodeParams(lossless);
    ASSERT_TRUE(encoder.OpenEncoder());
    const int block = encoder.GetEncodeFrameBytes(lossless);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-32768, 32767);
    std::vector<int16_t> pcm(static_cast<size_t>(block / 2));
    std::vector<uint8_t> frame(static_cast<size_t>(block + 16));
    int bytes = 0;
    for (int i = 0; i < 2; ++i) {  // the first block is held back
        for (int16_t& s : pcm) s = static_cast<int16_t>(noise(rng));
        int used = 0;
        bytes = encoder.Encode(pcm.data(), block, &used, frame.data(), static_cast<int>(frame.size()));
    }
    ASSERT_GT(bytes, lossless.FrameBytes);
    ASSERT_TRUE(hub_->AppendDecoderInput(frame.data(), bytes));
    hub_->DecodeAndPlay();
    EXPECT_EQ(hub_->DecoderInState().fill, 0);
}

// Types without a path here refuse to start and open no device; a swap to
// one stops the decoder rather than play its bytes as the old coding.
TEST_F(AudioHubCodec, TypesTheHubDoesNotTakeRefuseToStartAndOpenNothing) {
    MakeHub();
    for (int32_t type : {CT_G722, CT_APTX, CT_G711}) {
        SCOPED_TRACE(type);
        const CodingParams c = Coding(type, 48000, DM_MONO);
        hub_->StoreEncoderCoding(c);
        EXPECT_FALSE(hub_->StartEncoder());
        EXPECT_EQ(hub_->EncoderType(), 0);
        EXPECT_EQ(hub_->SharedInput()->ClientHandle(), 0u);
        bool restarted = false;
        EXPECT_FALSE(hub_->SetDecoderCoding(c, &restarted));
        EXPECT_EQ(hub_->DecoderType(), 0);
        EXPECT_EQ(hub_->SharedOutput()->ClientHandle(), 0u);

        ASSERT_TRUE(hub_->SetDecoderCoding(Coding(CT_PCM, 48000, DM_MONO), &restarted));
        EXPECT_FALSE(hub_->SetDecoderCoding(c, &restarted));
        EXPECT_EQ(hub_->DecoderType(), 0);
        EXPECT_EQ(hub_->SharedOutput()->ClientHandle(), 0u);
    }
}

// MPEG sessions open both devices, but nothing is encoded on this path.
TEST_F(AudioHubCodec, AnMpegSessionOpensTheDevicesAndSendsNothing) {
    MakeHub();
    const CodingParams c = Coding(CT_MPEG_L2, 48000, DM_STEREO, 192000);
    StartCall(c);
    EXPECT_NE(hub_->SharedInput()->ClientHandle(), 0u);
    EXPECT_NE(hub_->SharedOutput()->ClientHandle(), 0u);
    Run(200, c, c);
    EXPECT_EQ(hub_->GetEncodedBytes(), 0);
    EXPECT_TRUE(sent_.empty());
}

// Only what changes the encoded stream restarts the encoder.
TEST_F(AudioHubCodec, EncoderRestartsOnlyForANewStreamFormat) {
    struct Case {
        const char* name;
        CodingParams to;
        bool restarts;
    };
    const CodingParams base = Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 128000);
    CodingParams receiveOnly = base;
    receiveOnly.Direction = DIR_RECEIVE_ONLY;
    const Case cases[] = {
        {"direction only", receiveOnly, false},
        {"joint stereo", Coding(CT_OPUS_MUSIC, 48000, DM_JOINT_STEREO, 128000), false},
        {"bit rate", Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 96000), true},
        {"sample rate", Coding(CT_OPUS_MUSIC, 24000, DM_STEREO, 128000), true},
        {"mono", Coding(CT_OPUS_MUSIC, 48000, DM_MONO, 128000), true},
        {"coding type", Coding(CT_OPUS_VOICE, 48000, DM_STEREO, 128000), true},
    };
    MakeHub();
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        ASSERT_TRUE(hub_->SetEncoderCoding(base));
        const uint32_t before = hub_->SharedInput()->ClientHandle();
        ASSERT_NE(before, 0u);
        ASSERT_TRUE(hub_->SetEncoderCoding(t.to));
        EXPECT_EQ(hub_->EncoderCoding().Direction, t.to.Direction);
        EXPECT_EQ(hub_->EncoderType(), t.to.CodingType);
        EXPECT_EQ(hub_->SharedInput()->ClientHandle() != before, t.restarts);
        hub_->StopEncoder();
    }
    ASSERT_TRUE(hub_->SetEncoderCoding(base));
    ASSERT_TRUE(hub_->SetEncoderCoding(CodingParams::Cleared()));
    EXPECT_EQ(hub_->EncoderType(), 0);
    EXPECT_EQ(hub_->SharedInput()->ClientHandle(), 0u);
}

// A direction that cannot start says why and stays stopped.
TEST_F(AudioHubCodec, ADeviceThatCannotOpenLeavesTheDirectionStoppedWithItsText) {
    SetInt("CoreAudio", "Output", 3);
    SetInt("CoreAudio", "Input", 2);
    MakeHub();
    const CodingParams c = Coding(CT_OPUS_MUSIC, 48000, DM_STEREO, 128000);
    std::string text;
    bool restarted = false;
    EXPECT_FALSE(hub_->SetDecoderCoding(c, &restarted));
    EXPECT_EQ(hub_->DecoderType(), 0);
    ASSERT_TRUE(hub_->TakeErrorText(text));
    EXPECT_EQ(text, "Output device error: render endpoint 3 does not exist (there are 1)");
    EXPECT_FALSE(hub_->TakeErrorText(text));

    hub_->StoreEncoderCoding(c);
    EXPECT_FALSE(hub_->StartEncoder());
    EXPECT_EQ(hub_->EncoderType(), 0);
    ASSERT_TRUE(hub_->TakeErrorText(text));
    EXPECT_EQ(text, "Input device error: capture endpoint 2 does not exist (there are 1)");
    hub_->CaptureAndEncode();
    EXPECT_EQ(hub_->GetEncodedBytes(), 0);
}

// WAVE devices and ASIO drivers have no back end here: their kinds fail
// with the texts of a missing device.
TEST_F(AudioHubCodec, InterfaceKindsWithoutDevicesFailWithTheirTexts) {
    const CodingParams c = Coding(CT_PCM, 48000, DM_STEREO);
    struct Case {
        int kind;
        bool prepared;
        std::string prepareText;
        std::string outputText;
        std::string inputText;
    };
    const Case cases[] = {
        {AIK_WAVE, true, "", WaveDeviceErrorText(2, true), WaveDeviceErrorText(2, false)},
        {AIK_ASIO, false, "ASIO device does not exist or is already open.",
         "ASIO device does not exist or is already open.", "ASIO device does not exist or is already open."},
        {AIK_SHARED, true, "", "", ""},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.kind);
        SetInt("Audio", "Interface", t.kind);
        MakeHub();
        EXPECT_EQ(hub_->InterfaceKind(), t.kind);
        std::string text;
        EXPECT_EQ(hub_->PrepareDevice(Settings()), t.prepared);
        EXPECT_EQ(hub_->TakeErrorText(text), !t.prepareText.empty());
        EXPECT_EQ(text, t.prepareText);
        bool restarted = false;
        EXPECT_EQ(hub_->SetDecoderCoding(c, &restarted), t.outputText.empty());
        text.clear();
        hub_->TakeErrorText(text);
        EXPECT_EQ(text, t.outputText);
        hub_->StoreEncoderCoding(c);
        EXPECT_EQ(hub_->StartEncoder(), t.inputText.empty());
        text.clear();
        hub_->TakeErrorText(text);
        EXPECT_EQ(text, t.inputText);
    }
}

TEST_F(AudioHubCodec, NothingStartsWithoutACodingOrBeforeInit) {
    CAudioHub bare(AudioHubServices{}, AudioHubSettings{});
    bare.StoreEncoderCoding(Coding(CT_PCM, 48000, DM_STEREO));
    EXPECT_FALSE(bare.StartEncoder());
    bare.CaptureAndEncode();
    bare.DecodeAndPlay();
    EXPECT_EQ(bare.GetEncodedBytes(), 0);
    EXPECT_EQ(bare.WaitDescriptor() >= 0, true);

    MakeHub();
    hub_->StoreEncoderCoding(CodingParams::Cleared());
    EXPECT_FALSE(hub_->StartEncoder());
    EXPECT_FALSE(hub_->StartDecoder());
    // Transmit only and receive only start nothing, successfully.
    CodingParams c = Coding(CT_PCM, 48000, DM_STEREO);
    c.Direction = DIR_RECEIVE_ONLY;
    hub_->StoreEncoderCoding(c);
    EXPECT_TRUE(hub_->StartEncoder());
    EXPECT_EQ(hub_->EncoderType(), 0);
    EXPECT_EQ(hub_->SharedInput()->ClientHandle(), 0u);
}

}  // namespace
}  // namespace kestrel::test
