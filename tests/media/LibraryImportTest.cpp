// Tests of CLibraryImport: WAV, MP2 and MP3 files made by outside tools, imported as 48 kHz items.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/AudioLibrary.h"
#include "media/LibraryImport.h"
#include "media/OutsideTool.h"
#include "store/TempDir.h"
#include "support/Tone.h"

namespace kestrel::test {
namespace {

// The frequency written by MakeWav, and the one that every imported channel must measure.
constexpr double kToneHz = 1000;
// Half of the 16-bit full scale of 32768. It is the reference for the level check in decibels.
constexpr double kTonePeak = 16384;  // sox's "vol 0.5"

// Sources are written in dir_ and items in the subfolder library_, so LibraryFiles sees only what
// the import leaves behind.
class LibraryImportTest : public TempDirTest {
protected:
    // The base SetUp runs first, because library_ is built from dir_.
    void SetUp() override {
        TempDirTest::SetUp();
        library_ = dir_ / "Library";
        fs::create_directories(library_);
    }

    // Makes a tone file with sox: `seconds` of 1 kHz at half scale.
    std::string MakeWav(const std::string& name, int rate, int channels, double seconds,
                        const std::string& encoding = "-b 16") {
        // `-n` gives sox no input file. `synth` makes the sine for `seconds` at the given rate and
        // channels. The encoding defaults to 16-bit PCM, or takes an ADPCM or A-law option.
        std::string path = (dir_ / name).string();
        ToolResult r = RunTool("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " " +
                               encoding + " '" + path + "' synth " + std::to_string(seconds) + " sine " +
                               std::to_string(kToneHz) + " vol 0.5");
        EXPECT_EQ(r.status, 0) << r.output;
        return path;
    }

    // Runs the import to its end; the result of the last step.
    CLibraryImport::StepResult RunImport(CLibraryImport& import) {
        // The step cap makes an import that keeps returning kMore fail the test instead of hanging
        // it. That case reports kFailed.
        for (int steps = 0; steps < 100000; ++steps) {
            CLibraryImport::StepResult r = import.Step();
            if (r != CLibraryImport::StepResult::kMore) return r;
        }
        ADD_FAILURE() << "the import never ended";
        return CLibraryImport::StepResult::kFailed;
    }

    // The item is read as raw interleaved 16-bit samples in host byte order. An odd last byte is
    // dropped by the division.
    std::vector<int16_t> ReadItem(const std::string& path) {
        std::string bytes = ReadAll(path);
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

    // Names of every file in the library folder.
    std::vector<std::string> LibraryFiles() const {
        std::vector<std::string> names;
        // The names are sorted because directory_iterator gives no fixed order.
        for (const auto& e : fs::directory_iterator(library_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path library_;
};

// sox makes the WAV sources, lame the MP3s and twolame the MP2s.
bool HaveTools() {
    return HaveTool("sox") && HaveTool("lame") && HaveTool("twolame");
}

struct FormatCase {
    const char* label;
    const char* kind;  // "wav", "adpcm", "alaw", "mp3", "mp2"
    int rate;
    int channels;
    RateQuality quality;
};

// All cases import into the one library folder, so `number` counts the imports and each import
// must take the next number.
TEST_F(LibraryImportTest, FilesOfEachFormatBecomeA48kHzItemHoldingTheTone) {
    if (!HaveTools()) GTEST_SKIP() << "sox, lame or twolame is not installed (scripts/deps.sh test)";
    const FormatCase cases[] = {
        {"pcm-44k-stereo", "wav", 44100, 2, RateQuality::kStandard},
        {"pcm-48k-mono", "wav", 48000, 1, RateQuality::kStandard},
        {"pcm-44k-mono-hq", "wav", 44100, 1, RateQuality::kHigh},
        {"adpcm-44k-mono", "adpcm", 44100, 1, RateQuality::kStandard},
        {"alaw-48k-stereo", "alaw", 48000, 2, RateQuality::kStandard},
        {"mp3-44k-stereo", "mp3", 44100, 2, RateQuality::kStandard},
        {"mp3-48k-mono", "mp3", 48000, 1, RateQuality::kStandard},
        {"mp3-44k-mono-hq", "mp3", 44100, 1, RateQuality::kHigh},
        {"mp2-44k-mono", "mp2", 44100, 1, RateQuality::kStandard},
        {"mp2-48k-stereo", "mp2", 48000, 2, RateQuality::kStandard},
    };
    constexpr double kSeconds = 2.0;
    int number = 0;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string kind = c.kind;
        std::string source;
        if (kind == "wav") {
            source = MakeWav(std::string(c.label) + ".wav", c.rate, c.channels, kSeconds);
        } else if (kind == "adpcm") {
            source = MakeWav(std::string(c.label) + ".wav", c.rate, c.channels, kSeconds, "-e ima-adpcm");
        } else if (kind == "alaw") {
            source = MakeWav(std::string(c.label) + ".wav", c.rate, c.channels, kSeconds, "-e a-law");
        } else {
            // An MPEG source is made from a PCM WAV in dir_. lame encodes at 128 kbps and twolame
            // at 192 kbps, with `-m m` for mono and `-m s` for stereo.
            std::string wav = MakeWav(std::string(c.label) + "-src.wav", c.rate, c.channels, kSeconds);
            source = (dir_ / (std::string(c.label) + "." + kind)).string();
            std::string mode = c.channels == 1 ? "-m m" : "-m s";
            ToolResult r =
                kind == "mp3" ? RunTool("lame --quiet -b 128 " + mode + " '" + wav + "' '" + source + "'")
                              : RunTool("twolame --quiet -b 192 " + mode + " '" + wav + "' '" + source + "'");
            ASSERT_EQ(r.status, 0) << r.output;
        }

        // A new import is made for each case, all over the same library folder.
        CLibraryImport import(CAudioLibrary(library_.string()), c.quality);
        ASSERT_TRUE(import.Start(source)) << import.ErrorText();
        EXPECT_EQ(import.Number(), ++number);
        EXPECT_EQ(RunImport(import), CLibraryImport::StepResult::kDone) << import.ErrorText();
        EXPECT_EQ(import.Percent(), 100);

        // The item is named after its source without the extension. The second case is mono, so it
        // gives "0002 pcm-48k-mono.mpcm".
        const std::string want =
            (library_ / CAudioLibrary::ItemFileName(number, c.label, c.channels)).string();
        EXPECT_EQ(import.ItemPath(), want);
        ASSERT_TRUE(fs::exists(want));
        std::vector<int16_t> item = ReadItem(want);
        // The samples are interleaved, so dividing by the channel count gives frames.
        const double frames = static_cast<double>(item.size()) / c.channels;
        // PCM: the source's length at 48 kHz; ADPCM: up to one block of
        // padding; MPEG: within an MPEG frame or two (the encoders' delay
        // and padding).
        const double tolerance = kind == "wav" || kind == "alaw" ? 2
                                 : kind == "adpcm"               ? 1024 * 48000.0 / c.rate
                                                                 : 2 * 1152 * 48000.0 / c.rate;
        // Two seconds at 48 kHz is 96000 frames. For a 44.1 kHz source, ADPCM may be off by about
        // 1115 frames and MPEG by about 2508.
        EXPECT_NEAR(frames, kSeconds * 48000, tolerance);
        // The check stops here if the item is shorter than 1.5 s at 48 kHz, before any measuring.
        ASSERT_GE(frames, 72000);
        for (int ch = 0; ch < c.channels; ++ch) {
            // Each channel is measured on its own. It must be within 1 Hz of the tone and more
            // than 98% pure.
            ToneMeasure m = MeasureTone(item, c.channels, ch, 24000, 24000, kToneHz, 48000);
            EXPECT_NEAR(m.frequency, kToneHz, 1) << "channel " << ch;
            EXPECT_GT(m.purity, 0.98) << "channel " << ch;
            // The level within 2 dB (the standard converter's gain is 0.88,
            // -1.1 dB; MP3 takes a little more).
            const double db = 20 * std::log10(m.SinePeak() / kTonePeak);
            // The level is measured against kTonePeak. For example, a peak of 0.88 × 16384 gives
            // about -1.1 dB. The upper bound of 0.5 dB allows a slight overshoot.
            EXPECT_GT(db, -2) << "channel " << ch;
            EXPECT_LT(db, 0.5) << "channel " << ch;
        }
    }
    // Nothing but the items is left in the folder.
    EXPECT_EQ(LibraryFiles().size(), std::size(cases));
}

// One import object is reused for three bad sources: a text file with an audio name, an empty
// file, and a path that does not exist. All three give the same message, and a Step after a failed
// Start reports kFailed. No number file is left in the library.
TEST_F(LibraryImportTest, UnknownFilesAreRefusedWithTheirMessageAndLeaveNothing) {
    const std::string text = (dir_ / "notes.wav").string();
    WriteAll(text, "This is not audio at all, only a text with the wrong name.\n");
    const std::string empty = (dir_ / "empty.mp3").string();
    WriteAll(empty, "");
    const std::string missing = (dir_ / "missing.wav").string();

    CLibraryImport import(CAudioLibrary(library_.string()), RateQuality::kStandard);
    for (const std::string& path : {text, empty, missing}) {
        EXPECT_FALSE(import.Start(path));
        EXPECT_EQ(import.ErrorText(),
                  "The format of the file:\n\n" + path + "\n\nis unrecognised or unsupported.");
        EXPECT_EQ(import.Step(), CLibraryImport::StepResult::kFailed);
    }
    EXPECT_TRUE(LibraryFiles().empty());
}

// The library is filled to kMaxNumber. Start then refuses, and the file count shows that no extra
// file was made.
TEST_F(LibraryImportTest, AFullLibraryRefusesTheImport) {
    if (!HaveTool("sox")) GTEST_SKIP() << "sox is not installed (scripts/deps.sh test)";
    for (int n = 1; n <= CAudioLibrary::kMaxNumber; ++n)
        WriteAll(library_ / CAudioLibrary::ItemFileName(n, "x", 1), "");
    const std::string source = MakeWav("jingle.wav", 48000, 2, 0.1);
    CLibraryImport import(CAudioLibrary(library_.string()), RateQuality::kStandard);
    EXPECT_FALSE(import.Start(source));
    EXPECT_EQ(import.ErrorText(), "Unable to add more audio: the audio library is full");
    EXPECT_EQ(LibraryFiles().size(), size_t{CAudioLibrary::kMaxNumber});
}

// Item 1 exists, so the import takes number 2. Ten seconds of stereo at 48 kHz is 1,920,000 bytes
// of output, so five steps are far from the end.
TEST_F(LibraryImportTest, ACancelInTheMiddleLeavesNoItemAndTheNumberFree) {
    if (!HaveTool("sox")) GTEST_SKIP() << "sox is not installed (scripts/deps.sh test)";
    WriteAll(library_ / "0001 a.spcm", "a");
    const std::string source = MakeWav("long.wav", 44100, 2, 10);
    CAudioLibrary library(library_.string());
    CLibraryImport import(library, RateQuality::kStandard);
    ASSERT_TRUE(import.Start(source));
    EXPECT_EQ(import.Number(), 2);
    int steps = 0;
    for (; steps < 5; ++steps) ASSERT_EQ(import.Step(), CLibraryImport::StepResult::kMore);
    // Each step writes at most 65536 bytes (whole blocks of the converter).
    EXPECT_LE(import.BytesWritten(), 5 * CLibraryImport::kStepBytes);
    EXPECT_GT(import.BytesWritten(), 4 * CLibraryImport::kStepBytes);
    const int percent = import.Percent();
    EXPECT_GT(percent, 0);
    EXPECT_LT(percent, 100);
    // The unfinished item is not in the library while it is written.
    EXPECT_EQ(library.Items().size(), 1u);
    import.Cancel();
    // After Cancel, the next Step reports kCancelled. Only item 1 is left, and number 2 is free
    // again.
    EXPECT_EQ(import.Step(), CLibraryImport::StepResult::kCancelled);
    EXPECT_EQ(LibraryFiles(), std::vector<std::string>{"0001 a.spcm"});
    EXPECT_EQ(library.FindFreeNumber(), 2);
}

// The items are checked under "gone", where the library folder now lives.
TEST_F(LibraryImportTest, AWriteFailureEndsTheImportWithoutAnItem) {
    if (!HaveTool("sox")) GTEST_SKIP() << "sox is not installed (scripts/deps.sh test)";
    const std::string source = MakeWav("jingle.wav", 48000, 2, 1);
    CLibraryImport import(CAudioLibrary(library_.string()), RateQuality::kStandard);
    ASSERT_TRUE(import.Start(source));
    // The library folder goes away under the running import: its file
    // cannot be given its name.
    fs::rename(library_, dir_ / "gone");
    EXPECT_EQ(RunImport(import), CLibraryImport::StepResult::kFailed);
    EXPECT_EQ(import.ErrorText(), "The destination file could not be written.");
    EXPECT_TRUE(CAudioLibrary((dir_ / "gone").string()).Items().empty());
}

// Start takes number 1. Another file then claims number 1, so the import finishes under 2 and does
// not replace that file. The mono source gives the ".mpcm" ending.
TEST_F(LibraryImportTest, AnotherImportTakingTheNumberMovesTheItemOn) {
    if (!HaveTool("sox")) GTEST_SKIP() << "sox is not installed (scripts/deps.sh test)";
    const std::string source = MakeWav("jingle.wav", 48000, 1, 0.5);
    CLibraryImport import(CAudioLibrary(library_.string()), RateQuality::kStandard);
    ASSERT_TRUE(import.Start(source));
    EXPECT_EQ(import.Number(), 1);
    WriteAll(library_ / "0001 other.spcm", "x");
    EXPECT_EQ(RunImport(import), CLibraryImport::StepResult::kDone);
    EXPECT_EQ(import.Number(), 2);
    EXPECT_EQ(LibraryFiles(), (std::vector<std::string>{"0001 other.spcm", "0002 jingle.mpcm"}));
    EXPECT_EQ(ReadAll(library_ / "0001 other.spcm"), "x");
}

}  // namespace
}  // namespace kestrel::test
