// Tests of the kestrel-audio-analyze command: options, WAV files in and out, and the report formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio-analyze/AnalyzeCommand.h"
#include "audio-analyze/AudioClip.h"
#include "audio-analyze/TestSignal.h"
#include "store/TempDir.h"

namespace kestrel::test {
namespace {

// Fixture for the command's tests, built on TempDirTest, whose PathOf and FilesInDir give each
// test's paths and the count of files it left behind.
class AnalyzeCommandTest : public TempDirTest {
protected:
    // Puts the program name in front so the given words become argv[1] onwards, as from a shell;
    // argv points into args, which lives until RunAnalyzeCommand returns. Clearing out_ and err_
    // first means each check sees only the latest run's text.
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), "kestrel-audio-analyze");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        out_.clear();
        err_.clear();
        return RunAnalyzeCommand(static_cast<int>(argv.size()), argv.data(), out_, err_);
    }
    std::string out_, err_;
};

// Each row must end with status 2, print no report, and name the program in its error text, so a
// refusal is told apart from a report or a file error (status 1).
TEST_F(AnalyzeCommandTest, BadOptionsAreRefusedWithStatus2) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
    } rows[] = {
        {"nothing", {}},
        {"one file", {"a.wav"}},
        {"three files", {"a.wav", "b.wav", "c.wav"}},
        {"unknown option", {"a.wav", "b.wav", "--fast"}},
        {"option without value", {"a.wav", "b.wav", "--settle"}},
        {"negative settle", {"a.wav", "b.wav", "--settle", "-1"}},
        {"settle not a number", {"a.wav", "b.wav", "--settle", "3s"}},
        {"offset not a number", {"a.wav", "b.wav", "--offset-ms", "nan"}},
        {"generate without length", {"--generate", "x.wav"}},
        {"generate with a file besides", {"--generate", "x.wav", "--seconds", "5", "a.wav"}},
        {"rate too low", {"--generate", "x.wav", "--seconds", "5", "--rate", "1000"}},
        {"fractional rate", {"--generate", "x.wav", "--seconds", "5", "--rate", "48000.5"}},
        {"three channels", {"--generate", "x.wav", "--seconds", "5", "--channels", "3"}},
        {"interval too short", {"--generate", "x.wav", "--seconds", "5", "--interval", "0.01"}},
        {"interval longer than the signal", {"--generate", "x.wav", "--seconds", "5", "--interval", "9"}},
        {"unknown signal", {"--generate", "x.wav", "--seconds", "5", "--signal", "noise"}},
        {"speech without its recording", {"--generate", "x.wav", "--seconds", "5", "--signal", "speech"}},
        {"a recording without speech", {"--generate", "x.wav", "--seconds", "5", "--speech", "v.wav"}},
        {"a recording to analyse", {"a.wav", "b.wav", "--signal", "speech", "--speech", "v.wav"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Run(row.args), 2);
        EXPECT_TRUE(out_.empty());
        EXPECT_NE(err_.find("kestrel-audio-analyze: "), std::string::npos) << err_;
    }
    // No row may leave a file behind, not even the --generate rows: options are refused before
    // anything is written.
    EXPECT_EQ(FilesInDir(), 0u);
}

TEST_F(AnalyzeCommandTest, HelpNamesEveryReportedKey) {
    EXPECT_EQ(Run({"--help"}), 0);
    for (const char* key : {"latency_ms", "damaged_blocks", "glitches", "dropouts", "gain_db", "short_ms",
                            "seg_snr_db", "baseline_snr_db"}) {
        EXPECT_NE(out_.find(key), std::string::npos) << key;
    }
}

// A 6 s mono signal at 44100 Hz holds 6 × 44100 = 264600 frames; compared with itself, its latency
// must be zero, none of its three markers may be lost and no block may be damaged.
TEST_F(AnalyzeCommandTest, AGeneratedSignalAnalysedAgainstItselfIsPerfect) {
    const std::string ref = PathOf("ref.wav");
    ASSERT_EQ(Run({"--generate", ref, "--seconds", "6", "--rate", "44100", "--channels", "1"}), 0) << err_;
    // Only ref.wav may be in the folder, so the file is written without leaving another beside it.
    EXPECT_EQ(FilesInDir(), 1u);  // no temporary file left behind
    AudioClip clip;
    std::string error;
    ASSERT_TRUE(ReadWaveFile(ref, clip, error)) << error;
    EXPECT_EQ(clip.rate, 44100);
    EXPECT_EQ(clip.channels, 1);
    EXPECT_EQ(clip.Frames(), 6u * 44100);

    ASSERT_EQ(Run({ref, ref, "--settle", "1"}), 0) << err_;
    EXPECT_NE(out_.find("latency_ms=0.00 "), std::string::npos) << out_;
    EXPECT_NE(out_.find(" markers_found=3 markers_expected=3 "), std::string::npos) << out_;
    EXPECT_NE(out_.find(" damaged_blocks=0 glitches=0 "), std::string::npos) << out_;
    EXPECT_NE(out_.find(" rate=44100 channels=1"), std::string::npos) << out_;
    EXPECT_EQ(out_.back(), '\n');
    // The only newline is the last character, so the key-value report is one line.
    EXPECT_EQ(out_.find('\n'), out_.size() - 1);
}

// A file compared with itself reads 60.00 dB on both SNR keys under the programme signal, while
// the tone signal gives no SNR and reports none.
TEST_F(AnalyzeCommandTest, AGeneratedProgrammeIsJudgedBySegmentalSnr) {
    const std::string ref = PathOf("programme.wav");
    ASSERT_EQ(Run({"--generate", ref, "--seconds", "6", "--signal", "programme"}), 0) << err_;
    ASSERT_EQ(Run({ref, ref, "--settle", "1", "--signal", "programme"}), 0) << err_;
    EXPECT_NE(out_.find(" markers_found=3 markers_expected=3 "), std::string::npos) << out_;
    EXPECT_NE(out_.find(" damaged_blocks=0 glitches=0 "), std::string::npos) << out_;
    EXPECT_NE(out_.find(" seg_snr_db=60.00 baseline_snr_db=60.00 "), std::string::npos) << out_;
    // The tone's judge has no SNR to give.
    ASSERT_EQ(Run({"--generate", PathOf("tone.wav"), "--seconds", "6"}), 0) << err_;
    ASSERT_EQ(Run({PathOf("tone.wav"), PathOf("tone.wav")}), 0) << err_;
    EXPECT_NE(out_.find(" seg_snr_db=none baseline_snr_db=none "), std::string::npos) << out_;
}

// A voice with pauses: bursts of a 150 Hz buzz with its harmonics, 0.4 s
// on and 0.3 s off, at rate.
AudioClip Voice(int rate, int channels) {
    // Two seconds of frames, rate × 2, with each value copied into every channel, frame after
    // frame.
    AudioClip v;
    v.rate = rate;
    v.channels = channels;
    for (int i = 0; i < rate * 2; ++i) {
        const double t = static_cast<double>(i) / rate;
        // On for the first 0.4 s of each 0.7 s period: at t = 0.75, fmod gives 0.05 (voiced); at t
        // = 0.5 it gives 0.5 (silent).
        const bool on = std::fmod(t, 0.7) < 0.4;
        double x = 0;
        // Harmonics 1 to 8 at 1/h strength; their weights add up to about 2.72, so the 0.1 scale
        // keeps the peak near 0.27 at most, well below the 0.5 the generator raises it to.
        for (int h = 1; h <= 8; ++h) x += std::sin(2 * 3.14159265358979 * 150 * h * t) / h;
        for (int c = 0; c < channels; ++c) v.samples.push_back(on ? static_cast<float>(0.1 * x) : 0.0f);
    }
    return v;
}

// The generated speech signal must be the voice repeated to six seconds, with its peak raised; the
// report must judge only the voiced blocks; and a voice at the wrong rate or with no sound must be
// refused.
TEST_F(AnalyzeCommandTest, SpeechIsRepeatedToLengthAndJudgedBySegmentalSnr) {
    std::string error;
    ASSERT_TRUE(WriteWaveFile(PathOf("voice.wav"), Voice(48000, 2), error)) << error;
    const std::string ref = PathOf("speech.wav");
    ASSERT_EQ(
        Run({"--generate", ref, "--seconds", "6", "--signal", "speech", "--speech", PathOf("voice.wav")}), 0)
        << err_;
    AudioClip clip;
    ASSERT_TRUE(ReadWaveFile(ref, clip, error)) << error;
    ASSERT_EQ(clip.Frames(), 6u * 48000);
    // The two-second voice comes round again, its peak raised to the
    // programme's, away from the markers (the first starts at 1 s).
    EXPECT_NEAR(clip.At(48000 / 2, 0), clip.At(48000 / 2 + 2 * 48000, 0), 1e-4);
    float peak = 0;
    // The first 0.8 s, 38400 frames, ends before the first marker at 1 s, so only the voice sets
    // this peak.
    for (size_t i = 0; i < 48000 * 4 / 5; ++i) peak = std::max(peak, std::abs(clip.At(i, 0)));
    EXPECT_NEAR(peak, 0.5f, 0.01f);

    ASSERT_EQ(Run({ref, ref, "--settle", "1", "--signal", "speech"}), 0) << err_;
    EXPECT_NE(out_.find(" markers_found=3 markers_expected=3 "), std::string::npos) << out_;
    EXPECT_NE(out_.find(" damaged_blocks=0 glitches=0 "), std::string::npos) << out_;
    EXPECT_NE(out_.find(" seg_snr_db=60.00 "), std::string::npos) << out_;
    // The pauses are not judged: only the voiced share of the blocks is.
    const size_t at = out_.find(" blocks=");
    ASSERT_NE(at, std::string::npos) << out_;
    // Eight characters, the length of " blocks=", are skipped so stol reads the number itself.
    const long blocks = std::stol(out_.substr(at + 8));
    EXPECT_GT(blocks, 200);
    // After one settling second, 5 s remain: 500 blocks of 10 ms, of which four sevenths (about
    // 286) are voiced.
    EXPECT_LT(blocks, 400) << "5 s of 10 ms blocks, four sevenths voiced";

    // A voice at another rate, or a silent one, makes no signal.
    ASSERT_TRUE(WriteWaveFile(PathOf("voice44.wav"), Voice(44100, 1), error)) << error;
    // A voice whose rate differs from the signal's is a file error (status 1); a silent voice is
    // refused as a bad option (status 2), and x.wav is not created.
    EXPECT_EQ(Run({"--generate", PathOf("x.wav"), "--seconds", "6", "--signal", "speech", "--speech",
                   PathOf("voice44.wav")}),
              1);
    EXPECT_NE(err_.find("is at 44100 Hz, the signal at 48000 Hz"), std::string::npos) << err_;
    AudioClip silent = Voice(48000, 1);
    std::fill(silent.samples.begin(), silent.samples.end(), 0.0f);
    ASSERT_TRUE(WriteWaveFile(PathOf("silent.wav"), silent, error)) << error;
    EXPECT_EQ(Run({"--generate", PathOf("x.wav"), "--seconds", "6", "--signal", "speech", "--speech",
                   PathOf("silent.wav")}),
              2);
    EXPECT_NE(err_.find("silent"), std::string::npos) << err_;
    EXPECT_FALSE(fs::exists(PathOf("x.wav")));
}

// A clip goes through a 16-bit WAV file and is read back; a failed write must give an error
// message or leave no file.
TEST_F(AnalyzeCommandTest, WrittenSamplesComeBackWithin16BitRounding) {
    AudioClip clip;
    clip.rate = 48000;
    clip.channels = 2;
    clip.samples = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -1.5f, 0.25f};
    const std::string path = PathOf("clip.wav");
    std::string error;
    ASSERT_TRUE(WriteWaveFile(path, clip, error)) << error;
    AudioClip back;
    ASSERT_TRUE(ReadWaveFile(path, back, error)) << error;
    // Values beyond full scale are clipped, not wrapped.
    const std::vector<float> expected = {0.0f,  0.5f, -0.5f, 32767 / 32768.0f, -1.0f, 32767 / 32768.0f,
                                         -1.0f, 0.25f};
    ASSERT_EQ(back.samples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(back.samples[i], expected[i], 1e-6) << i;

    EXPECT_FALSE(WriteWaveFile(PathOf("missing/clip.wav"), clip, error));
    EXPECT_FALSE(error.empty());
    clip.channels = 3;
    // Three channels are refused, and no file is left at that path.
    EXPECT_FALSE(WriteWaveFile(PathOf("three.wav"), clip, error));
    EXPECT_FALSE(fs::exists(PathOf("three.wav")));
}

// Files that cannot be read, or whose sample rate differs from the reference's, end with status 1,
// print no report, and name the file or the problem in the error text.
TEST_F(AnalyzeCommandTest, UnreadableOrMismatchedFilesEndWithStatus1) {
    const std::string ref = PathOf("ref.wav");
    ASSERT_EQ(Run({"--generate", ref, "--seconds", "4"}), 0) << err_;
    const std::string other = PathOf("other.wav");
    ASSERT_EQ(Run({"--generate", other, "--seconds", "4", "--rate", "32000"}), 0) << err_;
    WriteAll(PathOf("text.wav"), "not a wave file at all");

    struct Row {
        const char* name;
        std::string recording;
        const char* message;
    } rows[] = {
        {"missing file", PathOf("none.wav"), "none.wav"},
        {"not a WAVE file", PathOf("text.wav"), "text.wav"},
        {"other sample rate", other, "sample rate"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Run({ref, row.recording}), 1);
        EXPECT_TRUE(out_.empty());
        EXPECT_NE(err_.find(row.message), std::string::npos) << err_;
    }
    // Generating into a folder that does not exist is also status 1.
    EXPECT_EQ(Run({"--generate", PathOf("missing/x.wav"), "--seconds", "2"}), 1);
}

TEST_F(AnalyzeCommandTest, UnmeasuredValuesReadNoneOrNull) {
    const std::string ref = PathOf("ref.wav");
    ASSERT_EQ(Run({"--generate", ref, "--seconds", "5"}), 0) << err_;
    AudioClip silent;
    std::string error;
    ASSERT_TRUE(ReadWaveFile(ref, silent, error)) << error;
    std::fill(silent.samples.begin(), silent.samples.end(), 0.0f);
    // Samples are interleaved, so halving the vector halves the frames whatever the channel count.
    silent.samples.resize(silent.samples.size() / 2);  // 2.5 s of 5 expected
    const std::string rec = PathOf("silent.wav");
    ASSERT_TRUE(WriteWaveFile(rec, silent, error)) << error;

    // With no markers in the recording, every latency key reads none. A 5 s expectation against a
    // 2.5 s recording gives short_ms of 5000 − 2500 = 2500.0 and a single glitch.
    ASSERT_EQ(Run({ref, rec, "--settle", "0", "--expect-seconds", "5"}), 0) << err_;
    EXPECT_NE(out_.find("latency_ms=none latency_min_ms=none latency_max_ms=none markers_found=0 "),
              std::string::npos)
        << out_;
    EXPECT_NE(out_.find(" gain_db=none "), std::string::npos) << out_;
    EXPECT_NE(out_.find(" short_ms=2500.0 "), std::string::npos) << out_;
    EXPECT_NE(out_.find(" glitches=1 "), std::string::npos) << out_;

    ASSERT_EQ(Run({ref, rec, "--json", "--settle", "0", "--expect-seconds", "5"}), 0) << err_;
    EXPECT_EQ(out_.rfind("{\"latency_ms\":null,", 0), 0u) << out_;
    // Five seconds give two expected markers, where six gave three, and marker_latency_ms holds
    // one null for each marker that was not found.
    EXPECT_NE(out_.find("\"markers_expected\":2,"), std::string::npos) << out_;
    EXPECT_NE(out_.find("\"marker_latency_ms\":[null,null]}\n"), std::string::npos) << out_;
}

// The same result goes through both formatters. Neither output ends in a newline, so the command
// adds it when it prints.
TEST(AnalyzeReportTest, KeyValueAndJsonCarryTheSameFigures) {
    AnalysisResult r;
    r.rate = 48000;
    r.channels = 2;
    r.latencyMs = 41.25;
    r.latencyMinMs = 40.5;
    r.latencyMaxMs = 43;
    r.markerLatencyMs = {40.5, std::nullopt, 43.0};
    r.markersFound = 2;
    r.markersExpected = 3;
    r.blocks = 57000;
    r.damagedBlocks = 12;
    r.glitches = 3;
    r.dropouts = 1;
    r.dropoutMs = 4;
    r.gainDb = -0.125;
    r.analyzedS = 30;
    r.recordedS = 33.5;
    // glitches_per_min is 3 glitches over 30 s analysed, 6.00; gain_db -0.125 prints with two
    // decimals as -0.12; the empty SNR fields read none here and null in JSON.
    EXPECT_EQ(FormatKeyValues(r),
              "latency_ms=41.25 latency_min_ms=40.50 latency_max_ms=43.00 markers_found=2 markers_expected=3 "
              "blocks=57000 damaged_blocks=12 glitches=3 glitches_per_min=6.00 dropouts=1 dropout_ms=4.0 "
              "gain_db=-0.12 seg_snr_db=none baseline_snr_db=none analyzed_s=30.000 recorded_s=33.500 "
              "short_ms=0.0 rate=48000 channels=2");
    // Only the JSON form carries the per-marker latencies, with null for the marker that was not
    // found.
    EXPECT_EQ(FormatJson(r),
              "{\"latency_ms\":41.25,\"latency_min_ms\":40.50,\"latency_max_ms\":43.00,\"markers_found\":2,"
              "\"markers_expected\":3,\"blocks\":57000,\"damaged_blocks\":12,\"glitches\":3,"
              "\"glitches_per_min\":6.00,\"dropouts\":1,\"dropout_ms\":4.0,\"gain_db\":-0.12,"
              "\"seg_snr_db\":null,\"baseline_snr_db\":null,\"analyzed_s\":30.000,\"recorded_s\":33.500,"
              "\"short_ms\":0.0,\"rate\":48000,\"channels\":2,"
              "\"marker_latency_ms\":[40.50,null,43.00]}");
}

}  // namespace
}  // namespace kestrel::test
