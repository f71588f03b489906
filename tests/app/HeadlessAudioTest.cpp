// Tests of the headless host's sound options: back end, virtual device input, clock offset, recordings,
// playback.
#include "app/HeadlessAudio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/StartupCommandLine.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Puts "kestrel" in front as the program name so the tested options start at argv[1]. The command
// line must parse first, and its error is reported as it is; only after that does
// ParseHeadlessAudio read and check the audio options.
bool ParseArgs(std::vector<std::string> args, HeadlessAudioOptions& audio, std::string& error) {
    args.insert(args.begin(), "kestrel");
    std::vector<const char*> argv;
    // The pointers point into the local copy of args, which is not changed again and outlives the
    // Parse call.
    for (const std::string& a : args) argv.push_back(a.c_str());
    CStartupCommandLine line("");
    if (!line.Parse(static_cast<int>(argv.size()), argv.data())) {
        error = line.ErrorText();
        return false;
    }
    return ParseHeadlessAudio(line.Options(), audio, error);
}

// Each case gives the arguments, whether parsing succeeds, the back end expected on success, and a
// piece of text the error must contain on failure.
TEST(HeadlessAudioTest, OptionsAreReadAndChecked) {
    using B = HeadlessAudioOptions::Backend;
    struct Case {
        std::vector<std::string> args;
        bool ok;
        B backend;
        const char* errorHas;  // a word the error names
    };
    // No options leaves kSettings; --input, --record and --clock-ppm choose kVirtual and fail
    // together with --audio pulse. --voice-over and --play-level fail without --play. The cases
    // accept play levels -30 and 0 and reject -31, 3, -1.5 and text.
    const Case cases[] = {
        {{}, true, B::kSettings, ""},
        {{"--audio", "pulse"}, true, B::kPulse, ""},
        {{"--audio", "virtual"}, true, B::kVirtual, ""},
        {{"--audio", "alsa"}, false, B::kSettings, "alsa"},
        // The virtual device's own options choose it.
        {{"--input", "sine:440:-20"}, true, B::kVirtual, ""},
        {{"--input", "clicks:500"}, true, B::kVirtual, ""},
        {{"--input", "silence"}, true, B::kVirtual, ""},
        {{"--input", "wav:/tmp/in.wav"}, true, B::kVirtual, ""},
        {{"--record", "out.wav"}, true, B::kVirtual, ""},
        {{"--clock-ppm", "-1500"}, true, B::kVirtual, ""},
        {{"--clock-ppm", "150.5"}, true, B::kVirtual, ""},
        {{"--audio", "pulse", "--input", "silence"}, false, B::kSettings, "--audio pulse"},
        {{"--audio", "pulse", "--record", "x.wav"}, false, B::kSettings, "--audio pulse"},
        {{"--input", "sine"}, false, B::kSettings, "--input"},
        {{"--input", "square:440"}, false, B::kSettings, "--input"},
        {{"--input", "wav:"}, false, B::kSettings, "wav:"},
        {{"--clock-ppm", "fast"}, false, B::kSettings, "fast"},
        {{"--clock-ppm", "100001"}, false, B::kSettings, "100001"},
        {{"--clock-ppm", "nan"}, false, B::kSettings, "nan"},
        // Any back end records the calls.
        {{"--audio", "pulse", "--record-call", "call"}, true, B::kPulse, ""},
        {{"--play", "item.spcm", "--voice-over"}, true, B::kSettings, ""},
        {{"--voice-over"}, false, B::kSettings, "--play"},
        {{"--play", "item.spcm", "--play-level", "-30"}, true, B::kSettings, ""},
        {{"--play", "item.spcm", "--play-level", "0"}, true, B::kSettings, ""},
        {{"--play-level", "-10"}, false, B::kSettings, "--play"},
        {{"--play", "item.spcm", "--play-level", "-31"}, false, B::kSettings, "-31"},
        {{"--play", "item.spcm", "--play-level", "3"}, false, B::kSettings, "\"3\""},
        {{"--play", "item.spcm", "--play-level", "-1.5"}, false, B::kSettings, "-1.5"},
        {{"--play", "item.spcm", "--play-level", "loud"}, false, B::kSettings, "loud"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        // Every check in this loop reports the joined arguments, so a failure names its case.
        SCOPED_TRACE(joined);
        HeadlessAudioOptions audio;
        std::string error;
        // ASSERT ends the whole test at the first case whose success is wrong, because checking
        // the error or back end of such a case tells nothing.
        ASSERT_EQ(ParseArgs(c.args, audio, error), c.ok) << error;
        if (!c.ok) {
            // Only failing cases get here, and each of them has non-empty errorHas; the empty text
            // of the successful cases is never searched for.
            EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
            continue;
        }
        // The back end is checked only after a successful parse.
        EXPECT_EQ(audio.backend, c.backend);
    }
}

// One parse carries a value for every option, so that each one can be checked to reach its own
// field.
TEST(HeadlessAudioTest, ValuesReachTheOptions) {
    HeadlessAudioOptions audio;
    std::string error;
    ASSERT_TRUE(ParseArgs({"--input", "wav:take 1.wav", "--record", "o.wav", "--clock-ppm", "-750",
                           "--record-call", "c", "--play", "i.mpcm", "--voice-over", "--play-level", "-12"},
                          audio, error))
        << error;
    // The "wav:" prefix is removed and the path keeps its space; input stays empty when a WAV file
    // is given.
    EXPECT_EQ(audio.wavPath, "take 1.wav");
    EXPECT_EQ(audio.input, "");
    EXPECT_EQ(audio.recordPath, "o.wav");
    EXPECT_TRUE(audio.ppmGiven);
    EXPECT_DOUBLE_EQ(audio.ppm, -750);
    EXPECT_EQ(audio.callRecordPrefix, "c");
    EXPECT_EQ(audio.playItem, "i.mpcm");
    EXPECT_TRUE(audio.voiceOver);
    EXPECT_TRUE(audio.playLevelGiven);
    EXPECT_EQ(audio.playLevel, -12);
    // The same options object is parsed again: the earlier flags do not carry over, and input
    // keeps the full text for a non-WAV source.
    ASSERT_TRUE(ParseArgs({"--input", "clicks:250:-6"}, audio, error));
    EXPECT_FALSE(audio.playLevelGiven) << "the settings' level stays";
    EXPECT_EQ(audio.input, "clicks:250:-6");
    EXPECT_FALSE(audio.ppmGiven);
}

// Each test gets its own temporary folder, named from the process id and the test name so that
// parallel runs do not share files; TearDown removes it with its contents.
class HeadlessAudioFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kestrel-headless-audio-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// The [Library] MicOn value in the file given with --ini sets voiceOver when --play is given
// without --voice-over; both "0" and "1" are checked.
TEST_F(HeadlessAudioFiles, TheWindowsVoiceOverSettingIsTakenWithoutTheOption) {
    for (const char* micOn : {"0", "1"}) {
        SCOPED_TRACE(micOn);
        // The temporary stream is flushed and closed at the end of this statement, before the
        // parse reads the file.
        std::ofstream(Path("k.ini")) << "[Library]\nMicOn=" << micOn << "\n";
        HeadlessAudioOptions audio;
        std::string error;
        ASSERT_TRUE(ParseArgs({"--ini", Path("k.ini"), "--play", "item.spcm"}, audio, error)) << error;
        EXPECT_EQ(audio.voiceOver, std::string(micOn) == "1");
    }
}

// Prepare fails and names the file it could not open or create.
TEST_F(HeadlessAudioFiles, FilesThatCannotBeUsedAreNamed) {
    std::ofstream(Path("not.wav")) << "not a wave file";
    struct Case {
        const char* name;
        HeadlessAudioOptions options;
        std::string errorHas;
    };
    // These options are set directly, without the command line parser, so that only Prepare's own
    // file checks are tested.
    HeadlessAudioOptions missingInput;
    missingInput.backend = HeadlessAudioOptions::Backend::kVirtual;
    missingInput.wavPath = Path("missing.wav");
    HeadlessAudioOptions badInput = missingInput;
    badInput.wavPath = Path("not.wav");
    HeadlessAudioOptions badRecord;
    badRecord.backend = HeadlessAudioOptions::Backend::kVirtual;
    // The folder does not exist, so the recording file cannot be created there.
    badRecord.recordPath = Path("no/such/folder/out.wav");
    HeadlessAudioOptions badCall;
    badCall.callRecordPrefix = Path("no/such/folder/call");
    HeadlessAudioOptions badItem;
    badItem.playItem = Path("missing.spcm");
    // The call recording error names the prefix followed by "-sent.wav", not the bare prefix.
    const Case cases[] = {
        {"missing input", missingInput, "missing.wav"},
        {"input that is no WAV file", badInput, "not.wav"},
        {"recording in a missing folder", badRecord, "out.wav"},
        {"call recording in a missing folder", badCall, "call-sent.wav"},
        {"missing library item", badItem, "missing.spcm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new CHeadlessAudio for each case, so a failure in one case leaves no state for the
        // next.
        CHeadlessAudio audio;
        std::string error;
        EXPECT_FALSE(audio.Prepare(c.options, error));
        EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace kestrel
