// Tests of a call's audio under loss: a sine coded with each coding goes from one link to another on
// loopback, chosen audio datagrams are lost on the way, and the decoded recording is checked block by block.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "LinkTestSupport.h"
#include "codec/FrameDecoder.h"
#include "codec/LosslessCodec.h"
#include "codec/OpusCodec.h"
#include "codec/TestSignals.h"
#include "net/InetLink.h"
#include "platform/Clock.h"
#include "support/TestSocketHook.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::Coding;
using test::PlainConfig;
using test::PumpUntil;

constexpr double kFreq = 1000;
constexpr double kPeak = 12000;
using test::kPi;

CodingParams Completed(int32_t type, int32_t rate) {
    CodingParams p = CodingParams::Cleared();
    p.CodingType = type;
    p.CodingRate = rate;
    p.Samplerate = 48000;
    p.DeviceMode = DM_STEREO;
    EXPECT_TRUE(p.Complete(true, type != CT_LOSSLESS && type != CT_PCM));
    return p;
}

// The coded frames of a 1 kHz sine on both channels.
std::vector<Bytes> CodedSine(CCodec* codec, const CodingParams& p, int seconds10) {
    const int frames = p.Samplerate * seconds10 / 10;
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i)
        pcm[2 * i] = pcm[2 * i + 1] =
            static_cast<int16_t>(std::lround(kPeak * std::sin(2 * kPi * kFreq * i / 48000)));
    std::vector<Bytes> out;
    if (codec == nullptr) {
        for (size_t pos = 0; pos + p.FrameBytes / 2 <= pcm.size(); pos += p.FrameBytes / 2) {
            const auto* b = reinterpret_cast<const uint8_t*>(pcm.data() + pos);
            out.emplace_back(b, b + p.FrameBytes);
        }
        return out;
    }
    Bytes buf(6144);
    size_t pos = 0;
    while (true) {
        int consumed = 0;
        const int n = codec->Encode(pcm.data() + pos, static_cast<int>((pcm.size() - pos) * 2), &consumed,
                                    buf.data(), static_cast<int>(buf.size()));
        if (consumed == 0) break;
        pos += consumed / 2;
        if (n > 0) out.emplace_back(buf.begin(), buf.begin() + n);
    }
    return out;
}

// The damaged 1 ms blocks of the recording (48 kHz stereo) between from
// and to, judged against a block well before any loss.
std::vector<size_t> Damaged(const std::vector<int16_t>& pcm, size_t from, size_t to) {
    const test::BlockFit reference = test::FitBlock(pcm, 2, kFreq, 48000, 4800, 48);
    EXPECT_NEAR(reference.amplitude, kPeak, 0.1 * kPeak);
    return test::DamagedBlocks(pcm, 2, kFreq, 48000, reference, from, to);
}

struct Result {
    std::vector<int16_t> recording;
    LossCounts counts;
    std::vector<int> lostAt;  // frames written when each lost datagram was sent
    int framesSent = 0;
};

// One call: `coding` from a caller that aligns its datagrams or not to an
// answerer, `tenths` tenths of a second; the audio datagrams numbered in
// `lose` (counted from the first one after the start-up) are lost, each
// followed at once by a keep-alive message when `controlAfterLoss` is set,
// so that the datagram after the gap is not audio. The answerer's receive side does what
// the engine's does: lossless frames whole, fixed frames one at a time, a
// loss passed to the decoder where the reader reaches it.
Result Call(const CodingParams& coding, bool aligned, const std::set<int>& lose, int tenths = 8,
            bool controlAfterLoss = false) {
    Result result;
    ManualClock clock{100000};
    LinkConfig callerConfig = PlainConfig();
    callerConfig.AlignFrames = aligned;
    test::TestSocketHook network;  // outlives the links, which send their hang-up through it
    CINetLink caller{callerConfig};
    CINetLink answerer{PlainConfig()};
    EXPECT_TRUE(caller.Init() && caller.Open() && caller.Listen(0));
    EXPECT_TRUE(answerer.Init() && answerer.Open());
    const uint16_t port = test::FreeUdpPort();
    EXPECT_TRUE(answerer.Listen(port));
    EXPECT_TRUE(caller.Connect("127.0.0.1", port, 64));
    clock.Advance(CINetLink::kCallDelayMs);
    caller.Pump();
    caller.SetTransmitCoding(coding);
    EXPECT_TRUE(caller.WriteAudio("x", 1));
    EXPECT_TRUE(PumpUntil({&caller, &answerer}, [&] { return answerer.GetStatus() == TS_CONNECTED; }));
    clock.Advance(CINetLink::kParamResendMs);
    EXPECT_TRUE(PumpUntil({&caller, &answerer}, [&] { return answerer.HasRemoteCodingChanged(); }));
    answerer.SetTransmitCoding(coding);
    // The datagrams right after the coding is known are dropped by design.
    for (int i = 0; i < CINetLink::kSkipAfterParams; ++i) {
        EXPECT_TRUE(caller.WriteAudio("x", 1));
        EXPECT_TRUE(PumpUntil({&caller, &answerer},
                              [&] { return caller.GetSendSpace() == CINetLink::kBufferBytes; }));
    }
    EXPECT_TRUE(test::DeliverAll(caller, answerer));
    answerer.DiscardReceivedAudio();
    answerer.TakeLostFrames();

    COpusCodec opusOut, opusIn;
    CLosslessCodec losslessOut, losslessIn;
    CCodec* encoder = nullptr;
    CCodec* decoder = nullptr;
    if (coding.CodingType == CT_LOSSLESS) {
        encoder = &losslessOut;
        decoder = &losslessIn;
    } else if (coding.CodingType != CT_PCM) {
        encoder = &opusOut;
        decoder = &opusIn;
    }
    if (encoder != nullptr) {
        encoder->SetEncodeParams(coding);
        decoder->SetDecodeParams(coding);
        EXPECT_TRUE(encoder->OpenEncoder() && decoder->OpenDecoder());
    }
    const std::vector<Bytes> frames = CodedSine(encoder, coding, tenths);
    CFrameDecoder frameDecoder;
    EXPECT_TRUE(frameDecoder.Start(coding, decoder));

    int audioSent = 0;
    network.LoseStream([&](uint16_t, uint8_t type) {
        if (type != PT_AUDIO) return false;
        const bool lost = lose.count(audioSent) > 0;
        if (lost) result.lostAt.push_back(result.framesSent);
        ++audioSent;
        return lost;
    });
    caller.SetSocketHook(&network);

    const bool lossless = coding.CodingType == CT_LOSSLESS;
    const int fixed = lossless ? 0 : coding.FrameBytes;
    Bytes input;  // the decoder's input
    const int inputCap = lossless ? 6144 : fixed;
    std::vector<int16_t> out(frameDecoder.FramePcmBytes() / 2);
    auto receive = [&] {
        answerer.Pump();
        while (true) {
            const int space = inputCap - static_cast<int>(input.size());
            int n = 0;
            if (lossless) {
                n = space > 0 ? answerer.GetWholeFrameBytes(space) : 0;
            } else if (space >= fixed && answerer.GetReceivedBytes() >= fixed) {
                n = fixed;
            }
            if (n > 0) {
                const int lost = answerer.TakeLostFrames();
                if (lost > 0) frameDecoder.NoteLost(lost, static_cast<int>(input.size()));
                Bytes got(static_cast<size_t>(n));
                got.resize(static_cast<size_t>(answerer.ReadAudio(got.data(), n)));
                input.insert(input.end(), got.begin(), got.end());
            }
            bool decoded = false;
            while (true) {
                const int inLen = lossless ? static_cast<int>(input.size())
                                           : (static_cast<int>(input.size()) >= fixed ? fixed : 0);
                if (inLen == 0 && frameDecoder.PendingLost() == 0) break;
                int consumed = 0;
                const int produced = frameDecoder.Decode(input.data(), inLen, &consumed, out.data(),
                                                         static_cast<int>(out.size() * 2));
                if (produced == 0 && consumed == 0) break;
                input.erase(input.begin(), input.begin() + consumed);
                result.recording.insert(result.recording.end(), out.begin(), out.begin() + produced / 2);
                decoded = true;
            }
            if (n == 0 && !decoded) return;
        }
    };

    size_t next = 0;
    int step = 0;
    while (next < frames.size()) {
        // One frame a step, two every seventh: a backlog forms and drains.
        for (int k = 0; k < (step % 7 == 6 ? 2 : 1) && next < frames.size(); ++k) {
            if (!caller.WriteAudio(frames[next].data(), static_cast<int>(frames[next].size()))) break;
            ++next;
            ++result.framesSent;
        }
        ++step;
        const size_t lostBefore = result.lostAt.size();
        caller.GetSendSpace();
        caller.Pump();
        if (controlAfterLoss && result.lostAt.size() > lostBefore) {
            EXPECT_TRUE(caller.SendControl(MSG_KEEPALIVE, nullptr, 0));
        }
        receive();
    }
    PumpUntil({&caller, &answerer}, [&] {
        receive();
        return caller.GetSendSpace() == CINetLink::kBufferBytes &&
               answerer.GetCounters().DatagramsReceived >= caller.GetCounters().DatagramsSent - lose.size() &&
               answerer.GetReceivedBytes() == 0;
    });
    receive();
    result.counts = frameDecoder.Counts();
    return result;
}

struct CodingCase {
    const char* name;
    int32_t type, rate;
};
const CodingCase kCodings[] = {
    {"Opus 64 kbit/s", CT_OPUS_MUSIC, 64000},
    {"Opus 510 kbit/s", CT_OPUS_MUSIC, 510000},
    {"PCM 48 kHz stereo", CT_PCM, 0},
    {"Lossless 48 kHz stereo", CT_LOSSLESS, 0},
};

TEST(CallUnderLoss, WithinTwoFramesOfEveryLossTheAudioIsCleanAgain) {
    // Single datagrams at each step of the sender's backlog cycle, and
    // bursts of three; some with a control message right after them. Away
    // from each loss every 1 ms block of the recording is a clean sine: from
    // two frames after it on, and before it.
    struct Loss {
        std::set<int> lose;
        bool controlAfter;
    };
    std::vector<Loss> losses;
    for (int k = 20; k < 27; ++k) losses.push_back({{k}, false});
    losses.push_back({{20, 21, 22}, false});
    losses.push_back({{23, 24, 25}, false});
    losses.push_back({{22}, true});
    losses.push_back({{23, 24, 25}, true});
    for (const CodingCase& c : kCodings) {
        const CodingParams coding = Completed(c.type, c.rate);
        for (const auto& [lose, controlAfter] : losses) {
            SCOPED_TRACE(testing::Message()
                         << c.name << ", lost from datagram " << *lose.begin() << ", " << lose.size()
                         << " datagram(s)" << (controlAfter ? ", a control message next" : ""));
            const Result r = Call(coding, true, lose, 8, controlAfter);
            ASSERT_EQ(r.lostAt.size(), lose.size());
            const size_t frameSamples = static_cast<size_t>(coding.CodingType == CT_OPUS_MUSIC ? 960
                                                            : coding.CodingType == CT_LOSSLESS ? 480
                                                                                               : 240);
            // The call kept its pace: every frame sent, or made up, is there.
            const size_t sent = static_cast<size_t>(r.framesSent) * frameSamples * 2;
            EXPECT_GE(r.recording.size() + 2 * frameSamples * 2 * lose.size(), sent);
            EXPECT_LE(r.recording.size(), sent + 2 * frameSamples * 2);
            EXPECT_EQ(r.counts.Refused, 0u);
            EXPECT_GE(r.counts.Lost, lose.size());
            // The frames a lost datagram may have held were written in the
            // backlog just before it was sent.
            const size_t delay = coding.CodingType == CT_OPUS_MUSIC ? 312 : 0;
            const size_t gapStart = (static_cast<size_t>(r.lostAt.front()) - 3) * frameSamples + delay;
            const size_t gapEnd = (static_cast<size_t>(r.lostAt.back()) + 2) * frameSamples + delay;
            const auto before = Damaged(r.recording, 4800, gapStart);
            const auto after = Damaged(r.recording, gapEnd, r.recording.size() / 2);
            EXPECT_TRUE(before.empty())
                << before.size() << " damaged blocks before the loss, first at " << before.front();
            EXPECT_TRUE(after.empty()) << after.size() << " damaged blocks after the loss, first at "
                                       << after.front() << " (loss at frame " << r.lostAt.front() << ")";
        }
    }
}

TEST(CallUnderLoss, ASenderThatCutsFramesStillWorksAndRecovers) {
    // The older send step cuts frames across datagrams. With no loss the
    // audio is as clean as ever; with a loss the call goes on, and by the
    // end the audio is clean again.
    for (const CodingCase& c : kCodings) {
        const CodingParams coding = Completed(c.type, c.rate);
        for (const std::set<int>& lose : {std::set<int>{}, std::set<int>{22}, std::set<int>{20, 21, 22}}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << lose.size() << " datagram(s) lost");
            const Result r = Call(coding, false, lose, 20);
            const size_t frameSamples = static_cast<size_t>(coding.CodingType == CT_OPUS_MUSIC ? 960
                                                            : coding.CodingType == CT_LOSSLESS ? 480
                                                                                               : 240);
            const size_t sent = static_cast<size_t>(r.framesSent) * frameSamples * 2;
            EXPECT_GE(r.recording.size() + 4 * frameSamples * 2 * lose.size(), sent);
            const size_t total = r.recording.size() / 2;
            const size_t from = lose.empty() ? 4800 : total - 48000 / 2;  // the last 500 ms
            const auto damaged = Damaged(r.recording, from, total);
            EXPECT_TRUE(damaged.empty()) << damaged.size() << " damaged blocks, first at " << damaged.front();
        }
    }
}

}  // namespace
}  // namespace kestrel
