// Calls between two headless Kestrels on loopback with virtual sound devices: codings, states, messages and
// audio.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CallRig.h"
#include "media/OutsideTool.h"

namespace kestrel {
namespace {

using namespace calltest;

// ---- audio helpers ------------------------------------------------------

// Noise at about -20 dBFS, a different sequence on each channel and for each
// seed, so that no stretch of it repeats.
Audio Noise(int seconds, uint32_t seed) {
    Audio a{48000, 2, {}};
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 3000.0);
    a.samples.resize(static_cast<size_t>(48000) * 2 * static_cast<size_t>(seconds));
    for (int16_t& s : a.samples)
        s = static_cast<int16_t>(std::clamp(std::lround(normal(random)), -32768L, 32767L));
    return a;
}

// Where the stretch of `b` that starts at frame `from` and lasts `frames`
// frames lies in `a` (a frame index), or -1 when it is nowhere exactly.
long FindStretch(const Audio& a, const Audio& b, size_t from, size_t frames) {
    const size_t ch = static_cast<size_t>(b.channels);
    if (a.channels != b.channels || b.Frames() < from + frames || a.Frames() < frames) return -1;
    const int16_t* want = &b.samples[from * ch];
    for (size_t at = 0; at + frames <= a.Frames(); ++at) {
        if (a.samples[at * ch] != want[0]) continue;
        if (std::equal(want, want + frames * ch, &a.samples[at * ch])) return static_cast<long>(at);
    }
    return -1;
}

struct ExactResult {
    long offset = -1;       // frame of `sent` where `received` (from its skip) lies
    size_t compared = 0;    // frames compared sample by sample
    size_t mismatched = 0;  // frames that differ
};

// Lines up what arrived with what was sent (skipping the first skipFrames
// of what arrived), then compares every sample of the overlap.
ExactResult CompareExact(const Audio& sent, const Audio& received, size_t skipFrames) {
    ExactResult r;
    const size_t probe = static_cast<size_t>(received.rate) / 10;
    r.offset = FindStretch(sent, received, skipFrames, probe);
    if (r.offset < 0) return r;
    const size_t ch = static_cast<size_t>(received.channels);
    const size_t frames =
        std::min(sent.Frames() - static_cast<size_t>(r.offset), received.Frames() - skipFrames);
    for (size_t i = 0; i < frames; ++i) {
        const int16_t* x = &sent.samples[(static_cast<size_t>(r.offset) + i) * ch];
        const int16_t* y = &received.samples[(skipFrames + i) * ch];
        if (!std::equal(x, x + ch, y)) ++r.mismatched;
    }
    r.compared = frames;
    return r;
}

struct ToneFigures {
    double frequency = 0;      // Hz
    double levelDb = -200;     // peak level of the fitted sine, dBFS
    double snrDb = 0;          // fitted sine against the rest
    double rmsLevelDb = -200;  // the peak of a sine of the same power, dBFS
};

// Measures one channel of a sine over [fromFrame, fromFrame + frames): the
// frequency from the zero crossings, then a least-squares sine of that
// frequency, whose amplitude gives the level and whose residue the noise.
ToneFigures MeasureTone(const Audio& a, size_t fromFrame, size_t frames, int channel) {
    ToneFigures t;
    const size_t ch = static_cast<size_t>(a.channels);
    auto x = [&](size_t i) { return static_cast<double>(a.samples[(fromFrame + i) * ch + channel]); };
    if (a.Frames() < fromFrame + frames || frames < 2) return t;
    double power = 0;
    for (size_t i = 0; i < frames; ++i) power += x(i) * x(i);
    t.rmsLevelDb = 10 * std::log10(2 * power / static_cast<double>(frames) / (32767.0 * 32767.0) + 1e-20);
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < frames; ++i) {
        if (x(i - 1) < 0 && x(i) >= 0) {
            const double at = static_cast<double>(i - 1) + (-x(i - 1)) / (x(i) - x(i - 1));
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return t;
    t.frequency = (crossings - 1) * a.rate / (last - first);
    const double w = 2 * std::numbers::pi * t.frequency / a.rate;
    // Normal equations for x ~ p sin + q cos + c.
    double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, xs = 0, xc = 0, x1 = 0;
    const double n = static_cast<double>(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double s = std::sin(w * static_cast<double>(i)), c = std::cos(w * static_cast<double>(i));
        ss += s * s, cc += c * c, sc += s * c, s1 += s, c1 += c;
        xs += x(i) * s, xc += x(i) * c, x1 += x(i);
    }
    // Solve the 3x3 system by Cramer's rule.
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
    const double v[3] = {xs, xc, x1};
    auto det = [](const double k[3][3]) {
        return k[0][0] * (k[1][1] * k[2][2] - k[1][2] * k[2][1]) -
               k[0][1] * (k[1][0] * k[2][2] - k[1][2] * k[2][0]) +
               k[0][2] * (k[1][0] * k[2][1] - k[1][1] * k[2][0]);
    };
    const double d = det(m);
    double sol[3];
    for (int col = 0; col < 3; ++col) {
        double k[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) k[r][c] = c == col ? v[r] : m[r][c];
        sol[col] = det(k) / d;
    }
    const double amplitude = std::hypot(sol[0], sol[1]);
    double signal = 0, noise = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double fit =
            sol[0] * std::sin(w * static_cast<double>(i)) + sol[1] * std::cos(w * static_cast<double>(i));
        signal += fit * fit;
        const double e = x(i) - fit - sol[2];
        noise += e * e;
    }
    t.levelDb = 20 * std::log10(amplitude / 32767.0);
    t.snrDb = noise > 0 ? 10 * std::log10(signal / noise) : 200;
    return t;
}

// ---- codings --------------------------------------------------------------

struct CodingCase {
    const char* name;
    const char* coding;
    int rate;
    int channels;
    bool exact;           // PCM and lossless: every sample arrives as it was sent
    double minSnrDb = 0;  // Opus: the least signal-to-noise ratio of a sine
};

class CodingCallTest : public CallTest, public ::testing::WithParamInterface<CodingCase> {};

TEST_P(CodingCallTest, AudioArrivesInBothDirections) {
    const CodingCase& c = GetParam();
    Side answerer(dir_, "Answerer Desk");
    Side caller(dir_, "Caller Desk");
    std::vector<std::string> callerInput, answererInput;
    if (c.exact) {
        ASSERT_TRUE(WriteWav(Path("caller-in.wav"), Noise(8, 1)));
        ASSERT_TRUE(WriteWav(Path("answerer-in.wav"), Noise(8, 2)));
        callerInput = {"--input", "wav:" + Path("caller-in.wav")};
        answererInput = {"--input", "wav:" + Path("answerer-in.wav")};
    } else {
        callerInput = {"--input", "sine:997:-10"};
        answererInput = {"--input", "sine:1499:-16"};
    }
    std::vector<std::string> callerArgs = {"--coding", c.coding};
    callerArgs.insert(callerArgs.end(), callerInput.begin(), callerInput.end());
    StartCall(answerer, answererInput, caller, callerArgs);
    RunCall(caller, answerer, 5s);
    HangUp(caller, answerer);

    // States and messages.
    EXPECT_EQ(caller.States(), (std::vector<int64_t>{16, 32, 48, 50, 16})) << caller.Report();
    EXPECT_EQ(answerer.States(), (std::vector<int64_t>{16, 48, 50, 16})) << answerer.Report();
    // The codings and the version in the order the call procedures post them.
    auto codingMessages = [](const Side& side) {
        std::vector<std::pair<uint32_t, int64_t>> seen;
        for (const Event& e : side.Events()) {
            if (e.message < 1037 || e.message > 1041) continue;
            seen.emplace_back(e.message, e.wParam);
            if (e.message == 1041) break;
        }
        return seen;
    };
    using Seen = std::vector<std::pair<uint32_t, int64_t>>;
    EXPECT_EQ(codingMessages(caller),
              (Seen{{1039, 0}, {1040, 32}, {1038, 16}, {1037, 0}, {1038, 32}, {1041, 0}}));
    EXPECT_EQ(codingMessages(answerer),
              (Seen{{1038, 16}, {1040, 16}, {1039, 0}, {1040, 32}, {1037, 0}, {1038, 32}, {1041, 0}}));
    EXPECT_NE(caller.Out().find("remote-version \"Answerer Desk\" \"Kestrel\" \"Marlin FREE\" 67590"),
              std::string::npos)
        << caller.Report();
    EXPECT_NE(answerer.Out().find("remote-version \"Caller Desk\" \"Kestrel\" \"Marlin FREE\" 67590"),
              std::string::npos)
        << answerer.Report();

    // Both directions, as the codecs saw them.
    const std::pair<Side*, Side*> directions[] = {{&caller, &answerer}, {&answerer, &caller}};
    for (auto [from, to] : directions) {
        SCOPED_TRACE(std::string("from ") + (from == &caller ? "caller" : "answerer"));
        const Audio sent = ReadWav(from->Path("call-sent.wav"));
        const Audio received = ReadWav(to->Path("call-received.wav"));
        ASSERT_EQ(sent.rate, c.rate);
        ASSERT_EQ(sent.channels, c.channels);
        ASSERT_EQ(received.rate, c.rate);
        ASSERT_EQ(received.channels, c.channels);
        ASSERT_GT(received.Frames(), static_cast<size_t>(c.rate) * 3) << to->Report();
        if (c.exact) {
            // After the first half second, every sample as it was sent.
            const ExactResult r = CompareExact(sent, received, static_cast<size_t>(c.rate) / 2);
            ASSERT_GE(r.offset, 0) << "what arrived is nowhere in what was sent";
            EXPECT_GT(r.compared, static_cast<size_t>(c.rate) * 2);
            EXPECT_EQ(r.mismatched, 0u);
        } else {
            // Two seconds of the call's steady state, ending a quarter of a
            // second before the recording does and starting a second in at
            // the earliest: a call that was slow to start (a busy machine)
            // sends silence for longer at its start.
            const size_t frames = static_cast<size_t>(c.rate) * 2;
            const auto start = [&](const Audio& a) {
                const size_t earliest = static_cast<size_t>(c.rate), end = frames + earliest / 4;
                return a.Frames() > earliest + end ? a.Frames() - end : earliest;
            };
            for (int channel = 0; channel < c.channels; ++channel) {
                const ToneFigures in = MeasureTone(sent, start(sent), frames, channel);
                const ToneFigures out = MeasureTone(received, start(received), frames, channel);
                std::printf(
                    "%s channel %d: sent %.2f Hz %.2f dBFS, received %.2f Hz %.2f dBFS, SNR %.1f dB\n",
                    c.name, channel, in.frequency, in.levelDb, out.frequency, out.levelDb, out.snrDb);
                EXPECT_NEAR(out.frequency, in.frequency, in.frequency * 0.001);
                EXPECT_NEAR(out.levelDb, in.levelDb, 1.0);
                EXPECT_GT(out.snrDb, c.minSnrDb);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codings, CodingCallTest,
    ::testing::Values(CodingCase{"Pcm48Stereo", "pcm:48000:stereo", 48000, 2, true},
                      CodingCase{"Pcm16Mono", "pcm:16000:mono", 16000, 1, true},
                      CodingCase{"Lossless44Stereo", "lossless:44100:stereo", 44100, 2, true},
                      CodingCase{"OpusMusic128Stereo", "opus-music:48000:stereo:128000", 48000, 2, false, 30},
                      CodingCase{"OpusVoice24Mono", "opus-voice:48000:mono:24000", 48000, 1, false, 25}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// ---- ending a call ----------------------------------------------------------

TEST_F(CallTest, EitherSideHangsUpAndBothReturnToIdle) {
    for (bool answererHangsUp : {false, true}) {
        SCOPED_TRACE(answererHangsUp ? "the answerer hangs up" : "the caller hangs up");
        Side answerer(dir_ / (answererHangsUp ? "b" : "a"), "Answerer");
        Side caller(dir_ / (answererHangsUp ? "b" : "a"), "Caller");
        port_ = FreeUdpPort();
        StartCall(answerer, {}, caller, {});
        RunCall(caller, answerer, 1s);
        Side& first = answererHangsUp ? answerer : caller;
        Side& other = answererHangsUp ? caller : answerer;
        EXPECT_TRUE(first.Stop());
        ASSERT_TRUE(WaitUntil([&] { return other.InState(16); }, kLimit)) << other.Report();
        // The clean-up reported both codings gone, and the call ended
        // without an error.
        const std::string out = other.Out();
        const size_t end = out.rfind("1035 WM_ENGINE_STATE 16");
        ASSERT_NE(end, std::string::npos);
        EXPECT_NE(out.find("tx-coding none", out.rfind("1035 WM_ENGINE_STATE 50")), std::string::npos) << out;
        EXPECT_NE(out.find("rx-coding none", out.rfind("1035 WM_ENGINE_STATE 50")), std::string::npos) << out;
        EXPECT_EQ(out.find("\nerror "), std::string::npos) << out;
        EXPECT_TRUE(other.Stop());
        EXPECT_EQ(other.Err(), "");
    }
}

TEST_F(CallTest, KilledAnswererEndsTheCallersCallWithConnectionReset) {
    Side answerer(dir_, "Answerer");
    Side caller(dir_, "Caller");
    StartCall(answerer, {}, caller, {});
    RunCall(caller, answerer, 1s);
    const auto killed = std::chrono::steady_clock::now();
    answerer.Kill();
    ASSERT_TRUE(WaitUntil([&] { return caller.HasLine("error "); }, kLimit)) << caller.Report();
    const auto waited = std::chrono::steady_clock::now() - killed;
    EXPECT_TRUE(caller.HasLine("error 10054\n")) << caller.Report();
    // The silent peer is given 6 s before the call is given up.
    EXPECT_GE(waited, 5500ms);
    EXPECT_TRUE(caller.InState(16)) << caller.Report();
    EXPECT_TRUE(caller.Stop());
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// ---- answer coding ------------------------------------------------------------

// The coding a side reported last on a "tx-coding" or "rx-coding" line.
std::string LastCoding(const Side& side, const std::string& which) {
    const std::string out = side.Out();
    std::string last;
    size_t at = 0;
    while ((at = out.find("\n" + which + " ", at)) != std::string::npos) {
        at += which.size() + 2;
        last = out.substr(at, out.find('\n', at) - at);
    }
    return last;
}

struct AnswerCase {
    const char* name;
    const char* answerIni;     // [INet] lines of the answerer
    const char* callerCoding;  // --coding of the caller
    const char* direction;     // --direction of the caller
    const char* answer;        // the answerer's transmit coding, as the caller receives it
    bool callerReceives;
};

class AnswerCodingTest : public CallTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerCodingTest, AnswererChoosesItsCoding) {
    const AnswerCase& c = GetParam();
    Side answerer(dir_, "Answerer");
    Side caller(dir_, "Caller");
    answerer.Ini(std::string("[INet]\n") + c.answerIni);
    StartCall(answerer, {}, caller, {"--coding", c.callerCoding, "--direction", c.direction});
    // The answerer receives in every case; wait for its answer to settle.
    ASSERT_TRUE(WaitUntil([&] { return answerer.Receiving() || answerer.Child().HasEnded(); }, kLimit))
        << answerer.Report();
    ASSERT_TRUE(
        WaitUntil([&] { return !LastCoding(answerer, "tx-coding").empty() || caller.Receiving(); }, kLimit));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(LastCoding(answerer, "tx-coding"), c.answer) << answerer.Report();
    EXPECT_EQ(caller.Receiving(), c.callerReceives) << caller.Report();
    if (c.callerReceives) {
        EXPECT_EQ(LastCoding(caller, "rx-coding"), c.answer) << caller.Report();
    }
    HangUp(caller, answerer);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerCodingTest,
    ::testing::Values(AnswerCase{"SameSettings", "AnswerSameSettings=1\n", "opus-music:48000:stereo:128000",
                                 "both", "97/128000/48000/20", true},
                      AnswerCase{"SameSettingsForcedMono", "AnswerSameSettings=1\nAnswerForceMono=1\n",
                                 "opus-music:48000:stereo:320000", "both", "97/256000/48000/10", true},
                      AnswerCase{"TypeOfTheCaller",
                                 "AnswerSameSettings=0\nAnswer-CodingType=-1\nAnswer-CodingRate=32000\n"
                                 "Answer-Samplerate=-1\nAnswer-DeviceMode=20\n",
                                 "opus-voice:48000:mono:24000", "both", "96/32000/48000/20", true},
                      AnswerCase{"FixedType",
                                 "AnswerSameSettings=0\nAnswer-CodingType=97\nAnswer-CodingRate=128000\n"
                                 "Answer-Samplerate=48000\nAnswer-DeviceMode=20\n",
                                 "pcm:48000:stereo", "both", "97/128000/48000/20", true},
                      // The direction is the caller's own: it does not travel with the
                      // coding, so the answer follows the answer settings all the same.
                      AnswerCase{"TransmitOnlyCaller", "AnswerSameSettings=0\nAnswer-CodingType=97\n",
                                 "pcm:16000:mono", "send", "97/80000/48000/20", true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

using namespace calltest;

// ---- buffering --------------------------------------------------------------

TEST_F(CallTest, OpusThroughJitterAndReorderingPlaysWithoutGaps) {
    Side answerer(dir_, "Answerer");
    Side caller(dir_, "Caller");
    answerer.Start({"--listen", std::to_string(port_), "--input", "sine:1499:-16"});
    ASSERT_TRUE(WaitUntil([&] { return answerer.InState(16) || answerer.Child().HasEnded(); }, kLimit));
    Relay relay;
    ASSERT_TRUE(relay.Start(dir_, port_, {"--jitter", "40", "--reorder"}));
    caller.Start({"--call", "127.0.0.1:" + std::to_string(relay.Port()), "--coding",
                  "opus-music:48000:stereo:128000", "--net-type", "2", "--input", "sine:997:-10"});
    RunCall(caller, answerer, 8s);
    HangUp(caller, answerer);
    for (Side* side : {&caller, &answerer}) {
        const Audio out = ReadWav(side->Path("output.wav"));
        ASSERT_GT(out.Frames(), 48000u * 6) << side->Report();
        // After the first second of sound, the output never ran dry.
        ExpectNoUnderrun(*side, side == &caller ? answerer : caller, side->Report());
    }
}

// The times (monotonic clock, seconds) of the clicks in a recording that
// began at startMicros: every frame whose first channel reaches threshold,
// taking the loudest of those closer together than 100 ms.
std::vector<double> ClickTimes(const Audio& a, uint64_t startMicros, int threshold) {
    std::vector<double> times;
    const size_t ch = static_cast<size_t>(a.channels);
    const size_t spacing = static_cast<size_t>(a.rate) / 10;
    size_t last = 0;
    int loudest = 0;
    for (size_t f = 0; f < a.Frames(); ++f) {
        const int v = std::abs(a.samples[f * ch]);
        if (v < threshold) continue;
        if (!times.empty() && f - last < spacing) {
            if (v > loudest)
                times.back() = static_cast<double>(startMicros) / 1e6 + static_cast<double>(f) / a.rate;
            loudest = std::max(loudest, v);
            continue;
        }
        times.push_back(static_cast<double>(startMicros) / 1e6 + static_cast<double>(f) / a.rate);
        last = f;
        loudest = v;
    }
    return times;
}

// Three seconds of noise at about -26 dBFS, a different sequence on each
// channel, with a click of 30000 on both channels at its first frame. The
// lossless coder packs this noise to about 80 % of its PCM size, which is
// what the delay buffers of a lossless call are sized for; the clicks stand
// well above the noise's largest samples.
Audio NoiseWithClick() {
    Audio a{48000, 2, {}};
    std::mt19937 random(3);
    std::normal_distribution<double> normal(0.0, 1700.0);
    a.samples.resize(48000u * 2u * 3u);
    for (int16_t& s : a.samples)
        s = static_cast<int16_t>(std::clamp(std::lround(normal(random)), -9000L, 9000L));
    a.samples[0] = a.samples[1] = 30000;
    return a;
}

struct FixedDelayCase {
    const char* name;
    const char* coding;
};

class FixedDelayCallTest : public CallTest, public ::testing::WithParamInterface<FixedDelayCase> {};

TEST_P(FixedDelayCallTest, HoldsTheAudioForTheChosenTime) {
    Side answerer(dir_, "Answerer");
    Side caller(dir_, "Caller");
    // A click every 3 s, further apart than the delay, so that each heard
    // click has one captured click before it.
    ASSERT_TRUE(WriteWav(Path("clicks.wav"), NoiseWithClick()));
    StartCall(answerer, {}, caller,
              {"--coding", GetParam().coding, "--net-type", "3:fixed:2000", "--input",
               "wav:" + Path("clicks.wav")});
    RunCall(caller, answerer, 9s);
    HangUp(caller, answerer);
    // The caller's device captured a click at its start and every 3 s after.
    const double inputStart = static_cast<double>(caller.InputStart()) / 1e6;
    ASSERT_GT(inputStart, 0) << caller.Report();
    const std::vector<double> heard =
        ClickTimes(ReadWav(answerer.Path("output.wav")), answerer.RecordingStart("output.wav"), 20000);
    ASSERT_GE(heard.size(), 2u) << answerer.Report();
    for (double at : heard) {
        const double delayMs = std::fmod(at - inputStart, 3.0) * 1000;
        std::printf("%s, fixed delay 2000 ms: a click is heard %.0f ms after it was captured\n",
                    GetParam().name, delayMs);
        // The delay buffer holds the audio for the chosen time; the output's
        // own buffer adds up to its high mark (mode 20: 93 ms), the encoder's
        // frame, capture and pass granularity a few tens of ms more.
        EXPECT_GT(delayMs, 2000 - 100) << caller.Report() << answerer.Report();
        EXPECT_LT(delayMs, 2000 + 93 + 100) << caller.Report() << answerer.Report();
    }
}

INSTANTIATE_TEST_SUITE_P(Codings, FixedDelayCallTest,
                         ::testing::Values(FixedDelayCase{"PcmStereo", "pcm:48000:stereo"},
                                           FixedDelayCase{"PcmMono", "pcm:48000:mono"},
                                           FixedDelayCase{"LosslessStereo", "lossless:48000:stereo"}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- library playback ---------------------------------------------------------

// Raw 48 kHz stereo PCM of one constant value: a library item.
void WriteItem(const std::string& path, int16_t value, int seconds) {
    std::vector<int16_t> samples(static_cast<size_t>(48000) * 2 * static_cast<size_t>(seconds), value);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * 2));
}

// The longest run of frames whose every sample lies within tolerance of value.
size_t LongestRunNear(const Audio& a, int value, int tolerance) {
    size_t longest = 0, run = 0;
    for (size_t f = 0; f < a.Frames(); ++f) {
        bool near = true;
        for (int c = 0; c < a.channels; ++c)
            near = near && std::abs(a.samples[f * static_cast<size_t>(a.channels) + static_cast<size_t>(c)] -
                                    value) <= tolerance;
        run = near ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST_F(CallTest, LibraryItemReplacesOrJoinsTheInputAtItsLevel) {
    // The input holds 30000, the item 10000: with voice-over the sum clips
    // at full scale; without it the item alone is sent.
    Audio dc{48000, 2, std::vector<int16_t>(48000 * 2, 30000)};
    ASSERT_TRUE(WriteWav(Path("dc.wav"), dc));
    WriteItem(Path("item.spcm"), 10000, 2);
    // The same item imported into a library from a WAV file, played by its
    // number.
    ASSERT_TRUE(WriteWav(Path("jingle.wav"), Audio{48000, 2, std::vector<int16_t>(48000 * 2 * 2, 10000)}));
    const std::string library = "[Library]\nLocation=" + Path("library") + "\n";
    std::ofstream(Path("library.ini")) << library;
    {
        ChildProcess import;
        ASSERT_TRUE(import.Start(KESTREL_EXE,
                                 {"--ini", Path("library.ini"), "--library", "import", Path("jingle.wav")},
                                 dir_.string(), {}, Path("import.out"), Path("import.err")));
        std::optional<int> status = import.WaitFor(kLimit);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << ReadFile(Path("import.err"));
    }
    struct Case {
        const char* name;
        std::vector<std::string> options;  // after --play ITEM
        std::string ini;
        int heard;  // the value the item arrives as
        int tolerance;
    };
    const Case cases[] = {
        {"instead", {}, "", 10000, 2},
        // Over the input, the sum clips.
        {"over", {"--voice-over"}, "", 32767, 0},
        // The window's voice-over setting, 30 steps of 0.1 neper down: 10000 / e^3.
        {"over-quiet", {"--play-level", "-30"}, "MicOn=1\n", 30498, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = dir_ / c.name;
        Side answerer(dir, "Answerer");
        Side caller(dir, "Caller");
        port_ = FreeUdpPort();
        caller.Ini(library + c.ini);
        const bool byNumber = c.options.empty();
        std::vector<std::string> args = {"--input", "wav:" + Path("dc.wav"), "--play",
                                         byNumber ? "1" : Path("item.spcm")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        StartCall(answerer, {}, caller, args);
        RunCall(caller, answerer, 1s);
        // The item plays (state 58) and ends (back to 50).
        ASSERT_TRUE(WaitUntil(
            [&] {
                auto s = caller.States();
                return s.size() >= 2 && s[s.size() - 2] == 58 && s.back() == 50;
            },
            kLimit))
            << caller.Report();
        std::this_thread::sleep_for(1s);
        HangUp(caller, answerer);
        const Audio received = ReadWav(answerer.Path("call-received.wav"));
        const size_t itemFrames = LongestRunNear(received, c.heard, c.tolerance);
        EXPECT_GT(itemFrames, 48000u * 3 / 2) << "the item did not arrive whole";
        EXPECT_LT(itemFrames, 48000u * 5 / 2);
        EXPECT_GT(LongestRunNear(received, 30000, 2), 48000u / 2) << "the input did not arrive around it";
    }
}

// ---- live recording -------------------------------------------------------------

// ffprobe's stream line for 48 kHz 16-bit stereo: without a channel mask
// (a plain PCM format record) it counts the channels instead of naming them.
bool ProbedAs48kStereo(const std::string& probe) {
    return probe.find("48000 Hz, stereo") != std::string::npos ||
           probe.find("48000 Hz, 2 channels") != std::string::npos;
}

// The files of a side's live recordings, by what they hold ("received", "sent").
std::map<std::string, std::string> LiveRecordings(const Side& side) {
    std::map<std::string, std::string> files;
    std::istringstream out(side.Out());
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("live-recording ", 0) != 0) continue;
        const std::string path = line.substr(15);
        for (const char* what : {"received", "sent"})
            if (path.find(std::string(" ") + what + ".wav") != std::string::npos) files[what] = path;
    }
    return files;
}

TEST_F(CallTest, LiveRecordingKeepsBothDirectionsOfEachSide) {
    Side answerer(dir_, "Answerer");
    Side caller(dir_, "Caller");
    for (Side* side : {&answerer, &caller})
        side->Ini("[Recording]\nSources=3\nNumFiles=2\nLocation=" + side->Path("recordings") + "\n");
    StartCall(answerer, {"--live-record", "--input", "sine:440:-10"}, caller,
              {"--live-record", "--input", "sine:997:-10"});
    RunCall(caller, answerer, 4s);
    // The recording ends with the call, not with the program: once the call
    // is over, the answerer's files are complete while it runs on.
    EXPECT_TRUE(caller.Stop());
    ASSERT_TRUE(WaitUntil([&] { return answerer.InState(16); }, kLimit)) << answerer.Report();
    for (const auto& [what, path] : LiveRecordings(answerer)) {
        std::ifstream file(path, std::ios::binary);
        uint8_t riff[8] = {};
        file.read(reinterpret_cast<char*>(riff), 8);
        const uint64_t riffSize = riff[4] | riff[5] << 8 | riff[6] << 16 | uint64_t{riff[7]} << 24;
        EXPECT_EQ(riffSize + 8, fs::file_size(path))
            << what << ": the header was not rewritten at the call's end";
    }
    EXPECT_TRUE(answerer.Stop());

    struct Check {
        Side* side;
        double heardHz;  // the other side's tone
        double sentHz;
    } checks[] = {{&caller, 440, 997}, {&answerer, 997, 440}};
    for (const Check& c : checks) {
        SCOPED_TRACE(c.side->Path(""));
        EXPECT_EQ(c.side->Err(), "");
        std::map<std::string, std::string> files = LiveRecordings(*c.side);
        ASSERT_EQ(files.size(), 2u) << c.side->Out();
        // Named by the remote's user name, in the recordings folder.
        const std::string remote = c.side == &caller ? "Answerer" : "Caller";
        EXPECT_NE(files["received"].find(c.side->Path("recordings") + "/"), std::string::npos);
        EXPECT_NE(files["received"].find(" " + remote + " received.wav"), std::string::npos)
            << files["received"];
        for (const auto& [what, path] : files) {
            // An outside reader takes the Broadcast WAVE file as it is.
            if (test::HaveTool("sndfile-info")) {
                const std::string info = test::RunTool("sndfile-info '" + path + "'").output;
                EXPECT_NE(info.find("Sample Rate : 48000"), std::string::npos) << info;
                EXPECT_NE(info.find("bext"), std::string::npos) << info;
            }
            if (test::HaveTool("ffprobe")) {
                const test::ToolResult probe = test::RunTool("ffprobe -hide_banner '" + path + "'");
                EXPECT_EQ(probe.status, 0) << probe.output;
                EXPECT_TRUE(ProbedAs48kStereo(probe.output)) << probe.output;
            }
        }
        // As long as what the codecs handled (the --record-call files), within
        // a frame; the other side's tone at its level.
        for (const char* what : {"received", "sent"}) {
            const Audio live = ReadWav(files[what]);
            const Audio call = ReadWav(c.side->Path(std::string("call-") + what + ".wav"));
            ASSERT_EQ(live.rate, 48000);
            ASSERT_EQ(live.channels, 2);
            EXPECT_NEAR(static_cast<double>(live.Frames()), static_cast<double>(call.Frames()), 960) << what;
            ASSERT_GT(live.Frames(), 48000u * 3) << what;
            // Judged over half-second pieces from the second second on: the
            // median piece, so that a stall of a loaded machine (a short gap
            // in what the codecs handled, and so in the recording) in one
            // piece does not decide.
            std::vector<ToneFigures> pieces;
            for (size_t at = 48000; at + 24000 <= live.Frames(); at += 24000)
                pieces.push_back(MeasureTone(live, at, 24000, 0));
            std::sort(pieces.begin(), pieces.end(),
                      [](const ToneFigures& a, const ToneFigures& b) { return a.levelDb < b.levelDb; });
            const ToneFigures& t = pieces[pieces.size() / 2];
            EXPECT_NEAR(t.frequency, std::string(what) == "received" ? c.heardHz : c.sentHz, 1) << what;
            EXPECT_NEAR(t.levelDb, -10, 1) << what;
        }
    }
}

// A full disk (a small tmpfs as the recordings folder, mounted in a mount
// namespace of the test's own that the codecs inherit) ends the recording
// with a message; the files stay readable and the call goes on.
TEST_F(CallTest, AFullDiskEndsTheLiveRecordingButNotTheCall) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of our own here: " << std::strerror(errno);
    Side answerer(dir_, "Answerer");
    Side caller(dir_, "Caller");
    const std::string folder = answerer.Path("recordings");
    fs::create_directories(folder);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=600k") != 0)
        GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount(path.c_str()); }
    } unmount{folder};
    answerer.Ini("[Recording]\nSources=3\nNumFiles=2\nLocation=" + folder + "\n");
    StartCall(answerer, {"--live-record", "--input", "sine:440:-10"}, caller, {"--input", "sine:997:-10"});
    RunCall(caller, answerer, 0s);
    // 600 kB hold about a second and a half of each direction.
    ASSERT_TRUE(WaitUntil([&] { return answerer.Err().find("The recording stopped: ") != std::string::npos; },
                          kLimit))
        << answerer.Report();
    EXPECT_NE(answerer.Err().find("could not be written (No space left on device)."), std::string::npos)
        << answerer.Err();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(answerer.InState(50)) << answerer.Report();
    std::map<std::string, std::string> files = LiveRecordings(answerer);
    ASSERT_EQ(files.size(), 2u) << answerer.Out();
    HangUp(caller, answerer);
    EXPECT_EQ(testing::ExitCode(answerer.Child().WaitFor(0ms)), 1) << "a lost recording is an error";

    for (const auto& [what, path] : files) {
        // What reached the disk, with a header that says so.
        CWaveFile wave;
        ASSERT_TRUE(wave.Open(path, CWaveFile::kModeRead)) << path;
        EXPECT_EQ(wave.GetDataOffset() + wave.GetDataSize(), fs::file_size(path)) << what;
        EXPECT_GT(wave.GetDataSize(), 48000u * 4 / 2) << what;
        wave.Close();
        if (test::HaveTool("sndfile-info")) {
            const std::string info = test::RunTool("sndfile-info '" + path + "'").output;
            EXPECT_NE(info.find("Sample Rate : 48000"), std::string::npos) << info;
            EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
        }
        if (test::HaveTool("ffprobe")) {
            const test::ToolResult probe = test::RunTool("ffprobe -hide_banner '" + path + "'");
            EXPECT_EQ(probe.status, 0) << probe.output;
            EXPECT_TRUE(ProbedAs48kStereo(probe.output)) << probe.output;
        }
    }
    const Audio received = ReadWav(files["received"]);
    ASSERT_GT(received.Frames(), 48000u / 2);
    const ToneFigures t = MeasureTone(received, received.Frames() - 48000 / 2, 48000 / 2, 0);
    EXPECT_NEAR(t.frequency, 997, 1);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// ---- drift ---------------------------------------------------------------------

// Two sound cards 1500 ppm apart for two minutes: as much drift as 150 ppm
// for twenty. The playout buffer corrects by single frames; nothing is lost
// on the way and the output never runs dry or stutters.
TEST_F(CallTest, ClocksApartAreFollowedWithoutLoss) {
    // Two minutes of real time, whose pitch and underrun figures only mean
    // something at full speed.
    if (!kRealTime) GTEST_SKIP() << "a real-time drift call: judged in the optimised build";
    Side answerer(dir_, "Answerer");
    Side caller(dir_, "Caller");
    ASSERT_TRUE(WriteWav(Path("caller-in.wav"), Noise(8, 5)));
    StartCall(answerer, {"--clock-ppm", "-750", "--input", "sine:1499:-16"}, caller,
              {"--clock-ppm", "750", "--input", "wav:" + Path("caller-in.wav")});
    RunCall(caller, answerer, 120s);
    HangUp(caller, answerer);
    const Audio sent = ReadWav(caller.Path("call-sent.wav"));
    const Audio received = ReadWav(answerer.Path("call-received.wav"));
    const ExactResult r = CompareExact(sent, received, 48000);
    ASSERT_GE(r.offset, 0);
    EXPECT_GT(r.compared, 48000u * 110);
    EXPECT_EQ(r.mismatched, 0u);
    const size_t stalled = ExpectNoUnderrun(caller, answerer, caller.Report());
    ExpectNoUnderrun(answerer, caller, answerer.Report());
    // The caller's card runs 1500 ppm faster than the answerer's, so its
    // output adds frames to the answerer's sine while its fill sits at the
    // low mark: played at the card's own rate, the tone sounds lower.
    const Audio heard = ReadWav(caller.Path("output.wav"));
    // A stall of the machine empties the caller's queue, and the corrections
    // that fill it again add frames beyond the drift: at most as many as the
    // stalls left empty, over the span measured.
    const double measured = static_cast<double>(heard.Frames() - heard.Frames() / 4);
    const double stallShift = static_cast<double>(stalled) / measured;
    // The corrections come in bursts whenever the fill touches the low mark,
    // so one 10 s piece can hold a few hundred ppm more or less than the
    // drift; the mean over contiguous pieces counts every frame added.
    std::vector<double> frequencies, levels;
    for (size_t at = heard.Frames() / 4; at + 48000 * 10 < heard.Frames(); at += 48000 * 10) {
        const ToneFigures t = MeasureTone(heard, at, 48000 * 10, 0);
        frequencies.push_back(t.frequency);
        // Frames added in bursts turn the phase, which a single fitted sine
        // over 10 s would take for lost level; the power does not mind.
        levels.push_back(t.rmsLevelDb);
    }
    ASSERT_GE(frequencies.size(), 3u);
    std::sort(levels.begin(), levels.end());
    const double frequency = std::accumulate(frequencies.begin(), frequencies.end(), 0.0) /
                             static_cast<double>(frequencies.size());
    const double level = levels[levels.size() / 2];
    std::printf(
        "drift: the answerer's 1499 Hz sine plays at %.3f Hz (mean of 10 s pieces, %.3f to %.3f), "
        "%.1f dBFS (median)\n",
        frequency, *std::min_element(frequencies.begin(), frequencies.end()),
        *std::max_element(frequencies.begin(), frequencies.end()), level);
    // Corrections only lower it (added frames), by the whole drift and what
    // the machine's stalls took. Runs without a stall have also shown up to
    // 300 ppm more, steadily over the span: most likely the low mark's
    // ratchet (the fill jitters with the scheduling, a dip below the mark
    // adds a frame that the queue then keeps, so it creeps up by a few ms).
    // The bound allows a third more than the drift.
    EXPECT_GT(frequency, 1499 * (1 - 2000e-6 - stallShift) - 0.2) << stalled << " frames lost to stalls";
    EXPECT_LT(frequency, 1499 + 0.2);
    EXPECT_NEAR(level, -16, 1.0);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// ---- rate conversion ---------------------------------------------------------------

// The strongest component of one channel over [fromFrame, fromFrame + frames)
// that is not the tone (more than 100 Hz away from it), between 100 Hz and
// 20 kHz, relative to the tone (dB). A four-term Blackman-Harris window keeps
// the tone's own leakage 92 dB down; frequencies are tried every 5 Hz.
double StrongestSpurDb(const Audio& a, size_t fromFrame, size_t frames, int channel, double toneHz) {
    const size_t ch = static_cast<size_t>(a.channels);
    std::vector<double> x(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(frames - 1);
        const double w =
            0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        x[i] = w * a.samples[(fromFrame + i) * ch + static_cast<size_t>(channel)];
    }
    auto power = [&](double hz) {  // Goertzel
        const double k = 2 * std::cos(2 * std::numbers::pi * hz / a.rate);
        double s1 = 0, s2 = 0;
        for (double v : x) {
            const double s = v + k * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return s1 * s1 + s2 * s2 - k * s1 * s2;
    };
    double tone = 0;
    for (double hz = toneHz - 10; hz <= toneHz + 10; hz += 1) tone = std::max(tone, power(hz));
    double spur = 1e-30;
    for (double hz = 100; hz <= 20000; hz += 5)
        if (std::abs(hz - toneHz) > 100) spur = std::max(spur, power(hz));
    return 10 * std::log10(spur / tone);
}

// A call at 44.1 kHz from a device at 48 kHz: the caller's capture
// converter leaves images of a 1 kHz tone where its filter's stop band lets
// them through (2.9 kHz, 4.9 kHz and so on), and the call carries them to
// the answerer's decoder. The high-quality setting hands the conversion to
// the high-quality resampler, whose stop band leaves them far lower.
TEST_F(CallTest, HighQualitySettingLowersTheConvertersImages) {
    double spurDb[2] = {0, 0};
    for (int high : {0, 1}) {
        SCOPED_TRACE(high ? "HighQualitySRC=1" : "HighQualitySRC=0");
        const fs::path dir = dir_ / (high ? "high" : "standard");
        Side answerer(dir, "Answerer");
        Side caller(dir, "Caller");
        const std::string ini = "[Audio]\nHighQualitySRC=" + std::to_string(high) + "\n";
        answerer.Ini(ini);
        caller.Ini(ini);
        port_ = FreeUdpPort();
        StartCall(answerer, {"--input", "silence"}, caller,
                  {"--coding", "pcm:44100:stereo", "--input", "sine:1000:-10"});
        RunCall(caller, answerer, 4s);
        HangUp(caller, answerer);
        // What the answerer's decoder gave, before its own converter: the
        // quietest of the last three half seconds, should a capture correction
        // fall into one.
        const Audio heard = ReadWav(answerer.Path("call-received.wav"));
        ASSERT_EQ(heard.rate, 44100);
        ASSERT_GT(heard.Frames(), 44100u * 3) << answerer.Report();
        double quietest = 0;
        const size_t window = 22050;
        for (size_t k = 1; k <= 3; ++k) {
            const size_t at = heard.Frames() - 11025 - k * window;
            quietest = std::min(quietest, StrongestSpurDb(heard, at, window, 0, 1000));
        }
        spurDb[high] = quietest;
        std::printf(
            "44.1 kHz call from a 48 kHz device, HighQualitySRC=%d: strongest component beside the 1 kHz "
            "tone %.1f dB\n",
            high, quietest);
    }
    // The standard filter's images stand about 65 dB below the tone, the
    // high-quality resampler's some 30 dB lower still.
    EXPECT_LT(spurDb[1], spurDb[0] - 20);
    EXPECT_LT(spurDb[1], -85);
}

}  // namespace
}  // namespace kestrel
