// Tests of the engine's call work under loss, over the real transport on loopback, with an audio hub stand-in
// that codes a sine with the real codecs and decodes through CFrameDecoder: the engine hands losses to the
// decoder where they are, counts them, and agrees on in-band redundancy.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "EnginePairRig.h"
#include "audio/CallAudio.h"
#include "codec/FrameDecoder.h"
#include "codec/LosslessCodec.h"
#include "codec/OpusCodec.h"
#include "codec/TestSignals.h"
#include "support/TestSocketHook.h"

namespace kestrel {
namespace {

using test::kPi;
// Not a whole number of periods in a frame of any coding, so that a frame
// missing without one made up in its place shows as a jump of phase.
constexpr double kFreq = 1010;
// The amplitude of the coded sine in sample units, 12000 of the 32767 that a 16-bit sample allows.
constexpr double kPeak = 12000;

// The audio hub's codec side as the engine drives it, with real codecs: the
// encoder codes a sine, one frame whenever the last was taken; the
// decoder input holds what one frame needs, and every frame decoded (or made
// up) is kept in `played`.
class CodecHub final : public CCallAudio {
public:
    bool Init(int) override { return true; }
    int WaitDescriptor() const override { return -1; }
    void ApplyAudioSettings(const AudioHubSettings&) override {}
    void SetOutputLevel(int32_t) override {}
    void SetLibraryLevel(int32_t) override {}
    void SetVoiceOver(bool) override {}
    void SetPlayFile(const std::string&) override {}
    bool PrepareDevice(const AudioHubSettings&) override { return true; }
    bool TakeErrorText(std::string&) override { return false; }
    void StoreEncoderCoding(const CodingParams& c) override { encoderCoding_ = c; }
    // Opus music and Opus voice share one encoder object, lossless uses another, and PCM has none:
    // raw samples are sent. Returns false when the encoder fails to open or the coding is CT_NONE.
    bool StartEncoder() override {
        encoder_ = Select(encoderCoding_.CodingType);
        if (encoder_ != nullptr) {
            encoder_->SetEncodeParams(encoderCoding_);
            if (!encoder_->OpenEncoder()) return false;
        }
        encoding_ = encoderCoding_.CodingType != CT_NONE;
        return encoding_;
    }
    void StopEncoder() override { encoding_ = false; }
    // CT_NONE stops encoding and counts as success; any other coding replaces the stored one and
    // restarts.
    bool SetEncoderCoding(const CodingParams& c) override {
        if (c.CodingType == CT_NONE) {
            encoding_ = false;
            return true;
        }
        encoderCoding_ = c;
        return StartEncoder();
    }
    void FlushEncoderBacklog() override { encoded_.clear(); }
    // The hub reports a restart on every call and clears the decoder input. It turns on redundancy
    // decoding before starting the frame decoder. Lossless gets its own decoder, PCM none, and
    // every other type the Opus one.
    bool SetDecoderCoding(const CodingParams& c, bool* restarted) override {
        *restarted = true;
        decoderCoding_ = c;
        decoder_ = c.CodingType == CT_LOSSLESS ? static_cast<CCodec*>(&losslessIn_)
                   : c.CodingType == CT_PCM    ? nullptr
                                               : static_cast<CCodec*>(&opusIn_);
        if (decoder_ != nullptr) {
            decoder_->SetDecodeParams(c);
            if (!decoder_->OpenDecoder()) return false;
        }
        input_.clear();
        frameDecoder_.SetRedundancyDecoding(true);
        return frameDecoder_.Start(c, decoder_);
    }
    void StopDecoder() override { frameDecoder_.Stop(); }
    // Room for one frame: the frame's PCM size plus 2200 bytes for lossless, and FrameBytes for
    // the rest, less what is held. There is no room while the frame decoder is stopped.
    int GetDecoderInputSpace() const override {
        if (!frameDecoder_.Running()) return 0;
        const int capacity = decoderCoding_.CodingType == CT_LOSSLESS ? frameDecoder_.FramePcmBytes() + 2200
                                                                      : decoderCoding_.FrameBytes;
        return std::max(0, capacity - static_cast<int>(input_.size()));
    }
    // All or nothing: a block bigger than the room left is refused whole.
    bool AppendDecoderInput(const uint8_t* d, int n) override {
        if (n > GetDecoderInputSpace()) return false;
        input_.insert(input_.end(), d, d + n);
        return true;
    }
    int GetEncodedBytes() const override { return static_cast<int>(encoded_.size()); }
    // Hands out up to n bytes from the front of the waiting frame.
    int TakeEncoded(uint8_t* out, int n) override {
        n = std::min<int>(n, static_cast<int>(encoded_.size()));
        std::memcpy(out, encoded_.data(), static_cast<size_t>(n));
        encoded_.erase(encoded_.begin(), encoded_.begin() + n);
        return n;
    }
    // Makes a new frame only once the last has been taken, so the engine's pace sets the sine's
    // pace. Samples per frame come from the frame's byte size over 2 bytes per channel: a 960-byte
    // stereo PCM frame gives 960 / (2 × 2) = 240 samples.
    void CaptureAndEncode() override {
        if (!encoding_ || !encoded_.empty()) return;
        const int channels = encoderCoding_.DeviceMode == DM_MONO ? 1 : 2;
        const int frameSamples = encoder_ != nullptr
                                     ? encoder_->GetEncodeFrameBytes(encoderCoding_) / (2 * channels)
                                     : encoderCoding_.FrameBytes / (2 * channels);
        std::vector<int16_t> pcm(static_cast<size_t>(frameSamples) * channels);
        // sample_ runs on across frames, so the sine is continuous. Every channel gets the same
        // value.
        for (int i = 0; i < frameSamples; ++i, ++sample_) {
            const auto s = static_cast<int16_t>(
                std::lround(kPeak * std::sin(2 * kPi * kFreq * static_cast<double>(sample_) /
                                             encoderCoding_.Samplerate)));
            for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(i) * channels + c] = s;
        }
        // PCM needs no encoder: the samples' bytes go out as they lie in memory.
        if (encoder_ == nullptr) {
            const auto* b = reinterpret_cast<const uint8_t*>(pcm.data());
            encoded_.assign(b, b + pcm.size() * 2);
            return;
        }
        std::vector<uint8_t> out(6144);
        int consumed = 0;
        const int n = encoder_->Encode(pcm.data(), static_cast<int>(pcm.size() * 2), &consumed, out.data(),
                                       static_cast<int>(out.size()));
        // A failed or empty encode leaves encoded_ empty, so the next call tries a fresh frame.
        if (n > 0) encoded_.assign(out.begin(), out.begin() + n);
    }
    // Opus input goes to the decoder one frame of FrameBytes at a time, or not at all when less
    // than a frame is held. Lossless and PCM input go whole. A call with no input still decodes
    // while losses are pending, so frames get made up in their place.
    void DecodeAndPlay() override {
        // The buffer holds one frame's samples plus 8 spare; Decode is limited to FramePcmBytes.
        std::vector<int16_t> out(frameDecoder_.FramePcmBytes() / 2 + 8);
        while (frameDecoder_.Running()) {
            const bool lossless = decoderCoding_.CodingType == CT_LOSSLESS;
            const int fixed = decoderCoding_.FrameBytes;
            const int inLen = lossless || decoderCoding_.CodingType == CT_PCM
                                  ? static_cast<int>(input_.size())
                                  : (static_cast<int>(input_.size()) >= fixed ? fixed : 0);
            if (inLen == 0 && frameDecoder_.PendingLost() == 0) return;
            int consumed = 0;
            const int n = frameDecoder_.Decode(input_.data(), inLen, &consumed, out.data(),
                                               frameDecoder_.FramePcmBytes());
            // The loop stops when Decode neither takes nor gives anything, since another pass
            // would do the same.
            if (n == 0 && consumed == 0) return;
            input_.erase(input_.begin(), input_.begin() + consumed);
            // n is in bytes, so n / 2 samples are kept.
            played.insert(played.end(), out.begin(), out.begin() + n / 2);
        }
    }
    // NoteLost receives the frame count together with how many bytes still wait in input_.
    void ConcealLoss(int frames) override { frameDecoder_.NoteLost(frames, static_cast<int>(input_.size())); }
    LossCounts GetLossCounts() const override { return frameDecoder_.Counts(); }
    bool GetPlayout(double&, double&) const override { return false; }
    // The setting is recorded for the tests. Without an encoder (PCM), nothing else is done and it
    // counts as success.
    bool SetLossProtection(bool on, int percent) override {
        protection = on;
        protectionPercent = percent;
        return encoder_ == nullptr || encoder_->SetLossProtection(on, percent);
    }
    void GetPeakLevels(int, int32_t&, int32_t&) override {}
    void SetOutputMute(bool) override {}
    void SetOutputPaused(bool) override {}
    void SetSmoothing(int32_t, int32_t, int32_t) override {}
    void PlayNotifySound() override {}
    bool StartPlayback() override { return false; }
    bool PausePlayback() override { return false; }
    bool ResumePlayback() override { return false; }
    bool StopPlayback() override { return false; }
    bool GetPlaybackProgress(int32_t& position, int32_t& length) override {
        position = length = 0;
        return false;
    }

    // Interleaved samples of every frame decoded or made up; LossRun divides its size by 2 to
    // count stereo sample frames.
    std::vector<int16_t> played;
    bool protection = false;
    int protectionPercent = -1;

private:
    CCodec* Select(int32_t type) {
        if (type == CT_LOSSLESS) return &losslessOut_;
        if (type == CT_OPUS_MUSIC || type == CT_OPUS_VOICE) return &opusOut_;
        return nullptr;
    }

    // Encoder and decoder each have their own Opus and lossless objects, so coding and decoding in
    // one hub never share codec state.
    CodingParams encoderCoding_ = CodingParams::Cleared();
    CodingParams decoderCoding_ = CodingParams::Cleared();
    COpusCodec opusOut_, opusIn_;
    CLosslessCodec losslessOut_, losslessIn_;
    CCodec* encoder_ = nullptr;
    CCodec* decoder_ = nullptr;
    bool encoding_ = false;
    int64_t sample_ = 0;
    std::vector<uint8_t> encoded_;
    std::vector<uint8_t> input_;
    CFrameDecoder frameDecoder_;
};

// The damaged 1 ms blocks of channel 0 between from and to, judged against
// the block at `reference`.
std::vector<size_t> DamagedBlocks(const std::vector<int16_t>& pcm, int channels, size_t reference,
                                  size_t from, size_t to) {
    // The 48-sample block at reference is fitted as the model of the clean sine. Its amplitude
    // must be within 10% of kPeak, 10800 to 13200, before other blocks are judged against it.
    const test::BlockFit ref = test::FitBlock(pcm, channels, kFreq, 48000, reference, 48);
    EXPECT_NEAR(ref.amplitude, kPeak, 0.1 * kPeak);
    return test::DamagedBlocks(pcm, channels, kFreq, 48000, ref, from, to);
}

class EngineLossTest : public test::EnginePairTest<CodecHub> {
protected:
    // The answerer at loopback, coding type and rate given, 48 kHz stereo; PCM and lossless pass
    // rate 0.
    PhonebookEntry Destination(int32_t type, int32_t rate) {
        PhonebookEntry d = PhonebookEntry::Blank();
        PhonebookEntry::SetText(d.Name, "Answerer");
        d.Kind = DK_INTERNET;
        PhonebookEntry::SetText(d.InetAddress, "127.0.0.1");
        d.InetPort = port_;
        d.Coding.Clear();
        d.Coding.CodingType = type;
        d.Coding.CodingRate = rate;
        d.Coding.Samplerate = 48000;
        d.Coding.DeviceMode = DM_STEREO;
        EXPECT_TRUE(d.Coding.Complete(true, false));
        return d;
    }

    // Audio datagrams from the caller go missing, one and then three in a
    // row. The answerer's recording is a clean sine away from the losses,
    // damaged around them for no more than the frames lost and two more
    // each, and its engine counts what was lost and made up.
    void LossRun(int32_t type, int32_t rate, size_t frameSamples) {
        StartBoth();
        ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination(type, rate)); }));
        // 48000 interleaved stereo values are 24000 sample frames, half a second at 48 kHz, played
        // before any loss.
        ASSERT_TRUE(RunUntil([&] {
            return caller_.engine.GetState() == StateStreaming &&
                   answerer_.engine.GetState() == StateStreaming && answerer_.hub()->played.size() > 48000;
        }));
        CodecHub& hub = *answerer_.hub();
        int audio = 0;
        size_t playedAtLoss = 0;
        // Only audio packets are counted. The 21st one (n == 20) is dropped, then the 41st to
        // 43rd. The answerer's play position at the first drop is kept in sample frames.
        network_.LoseStream([&](uint16_t, uint8_t packetType) {
            if (packetType != PT_AUDIO) return false;
            const int n = audio++;
            if (n == 20) playedAtLoss = hub.played.size() / 2;
            return n == 20 || (n >= 40 && n <= 42);
        });
        // The hook sits on the caller's transport only, so only audio from caller to answerer goes
        // missing.
        caller_.link()->GetTransport()->SetSocketHook(&network_);
        // Over 150 audio packets leaves the last drop, at 42, well behind.
        ASSERT_TRUE(RunUntil([&] { return audio > 150; }));
        ASSERT_TRUE(RunUntil([&] { return answerer_.engine.GetLossCounts().Lost >= 4; }, 5000));
        // The condition is never true, so this simply runs both engines for the full 300 ms; its
        // result is ignored.
        RunUntil([] { return false; }, 300);
        const LossCounts counts = answerer_.engine.GetLossCounts();
        EXPECT_GE(counts.Lost, 4u);
        // Every lost frame must be either made up or recovered from redundancy, and none refused.
        EXPECT_GE(counts.Concealed + counts.Recovered, 4u);
        EXPECT_EQ(counts.Refused, 0u);
        const size_t total = hub.played.size() / 2;
        // The reference block lies 20 frames before the first loss: 20 × 960 = 19200 sample frames
        // for Opus, and 20 × 240 = 4800 for PCM.
        const size_t reference = playedAtLoss - 20 * frameSamples;
        // For Opus music the clean span after the losses starts 312 sample frames later.
        const size_t delay = type == CT_OPUS_MUSIC ? 312 : 0;
        // From the reference to 4 frames before the first drop, nothing may be damaged.
        const auto before =
            DamagedBlocks(hub.played, 2, reference, reference, playedAtLoss - 4 * frameSamples);
        EXPECT_TRUE(before.empty()) << before.size() << " damaged before the losses";
        // From 50 frames after the first drop to the end, nothing may be damaged.
        const auto after =
            DamagedBlocks(hub.played, 2, reference, playedAtLoss + 50 * frameSamples + delay, total);
        EXPECT_TRUE(after.empty()) << after.size() << " damaged after the losses";
        // Over the whole span at most (1 + 2) + (3 + 2) frames may be damaged: each loss plus two
        // frames. Opus has 960 / 48 = 20 blocks per frame, so the limit is 8 × 20 = 160 blocks;
        // PCM has 5, so 40.
        const auto around = DamagedBlocks(hub.played, 2, reference, reference, total);
        const size_t blocksPerFrame = frameSamples / 48;
        EXPECT_LE(around.size(), (1 + 2 + 3 + 2) * blocksPerFrame) << "damaged around the losses";
    }

    // Between the caller's link and the network; TearDown shuts the engines
    // down before it goes.
    test::TestSocketHook network_;
};

// 960 samples at 48 kHz is a 20 ms frame.
TEST_F(EngineLossTest, OpusLossesAreMadeUpAndCounted) {
    LossRun(CT_OPUS_MUSIC, 64000, 960);
}

// 240 samples at 48 kHz is a 5 ms frame.
TEST_F(EngineLossTest, PcmLossesAreMadeUpAndCounted) {
    LossRun(CT_PCM, 0, 240);
}

// 480 samples at 48 kHz is a 10 ms frame.
TEST_F(EngineLossTest, LosslessLossesAreMadeUpAndCounted) {
    LossRun(CT_LOSSLESS, 0, 480);
}

// With no losses arranged, both hubs must still have loss protection switched on. The caller's
// expected loss must be 0, and both workers must know the peer's redundancy support.
TEST_F(EngineLossTest, TwoKestrelsAgreeOnRedundancyOverTheRealLink) {
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination(CT_OPUS_MUSIC, 64000)); }));
    ASSERT_TRUE(RunUntil([&] { return caller_.hub()->protection && answerer_.hub()->protection; }));
    EXPECT_EQ(caller_.hub()->protectionPercent, 0);
    EXPECT_TRUE(caller_.worker->LossNegotiation().PeerKnown());
    EXPECT_TRUE(answerer_.worker->LossNegotiation().PeerKnown());
}

}  // namespace
}  // namespace kestrel
