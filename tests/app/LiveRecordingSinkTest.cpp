// Tests of CLiveRecordingSink: a recording per call, from the first codec to the call's end, in front of
// another sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "app/LiveRecordingSink.h"
#include "codec/CodingParams.h"
#include "media/WaveReader.h"
#include "store/TempDir.h"

namespace kestrel::test {
namespace {

// Counts what reaches the sink behind the live recording.
struct CountingSink final : CAudioRecordingSink {
    // Keeps only the rate; the channel argument is dropped.
    void SetReceiveFormat(int rate, int) override { receiveRate = rate; }
    void SetSendFormat(int rate, int) override { sendRate = rate; }
    // The comma expression adds the byte count to the running total and returns it, so every block
    // counts as fully taken.
    int PutReceived(const int16_t*, int bytes) override { return received += bytes, bytes; }
    int PutSent(const int16_t*, int bytes) override { return sent += bytes, bytes; }
    void CallEnded() override { ++calls; }
    // These totals cover the sink's whole life and are never reset between calls, so after two
    // calls they hold the sum of both.
    int receiveRate = 0, sendRate = 0, received = 0, sent = 0, calls = 0;
};

// Fixture on TempDirTest, whose dir_ holds each test's recordings; its helpers drive the sink with
// whole calls or with loose blocks.
class LiveRecordingSinkTest : public TempDirTest {
protected:
    // Both directions with two files, which the tests expect to give two started paths per
    // recording, under dir_/rec.
    LiveRecordingSettings Values() const {
        LiveRecordingSettings s;
        s.sources = LiveRecordingSettings::kSourceReceived | LiveRecordingSettings::kSourceSent;
        s.numFiles = 2;
        s.location = (dir_ / "rec").string();
        return s;
    }
    std::function<LiveRecordingSettings()> Settings() const {
        // The lambda holds one copy made now, so every read returns the same settings; the last
        // test passes a lambda over a live variable instead.
        return [s = Values()] { return s; };
    }
    // One call's audio through the sink: formats, then `blocks` 10 ms blocks each way.
    static void Call(CAudioRecordingSink& sink, int blocks) {
        StartCall(sink);
        Blocks(sink, blocks, 1000);
        sink.CallEnded();
    }
    static void StartCall(CAudioRecordingSink& sink) {
        sink.SetSendFormat(48000, DM_STEREO);
        sink.SetReceiveFormat(48000, DM_STEREO);
    }
    // `blocks` 10 ms blocks of 48 kHz stereo each way, every sample `value`.
    static void Blocks(CAudioRecordingSink& sink, int blocks, int16_t value) {
        // One block is 480 frames of stereo, so 960 samples, which is 1920 bytes; the sink's Put
        // calls take a byte count, not samples.
        std::vector<int16_t> pcm(960, value);
        for (int i = 0; i < blocks; ++i) {
            sink.PutSent(pcm.data(), 1920);
            sink.PutReceived(pcm.data(), 1920);
        }
    }
    // The samples of a recording file.
    static std::vector<int16_t> Samples(const std::string& path) {
        CWaveReader reader;
        std::vector<int16_t> samples;
        if (!reader.Open(path, CWaveReader::kModeRead)) return samples;
        std::vector<int16_t> block(4096);
        // Read takes and returns bytes: 8192 bytes fill the 4096-sample block, and got / 2 turns
        // the result into samples.
        for (uint32_t got; (got = reader.Read(block.data(), 8192)) > 0;)
            samples.insert(samples.end(), block.begin(), block.begin() + got / 2);
        return samples;
    }
};

TEST_F(LiveRecordingSinkTest, EachCallGetsItsOwnCompleteFilesAndTheNextSinkEverything) {
    CountingSink next;
    CLiveRecordingSink sink(Settings(), true, &next);
    Call(sink, 50);
    // Takes the paths started since the previous take, so each list holds one recording's files
    // only.
    std::vector<std::string> first = sink.TakeStartedPaths();
    ASSERT_EQ(first.size(), 2u);
    Call(sink, 30);
    std::vector<std::string> second = sink.TakeStartedPaths();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(first, second);
    EXPECT_EQ(sink.TakeErrorText(), "");
    EXPECT_EQ(next.received, 80 * 1920);
    EXPECT_EQ(next.sent, 80 * 1920);
    EXPECT_EQ(next.receiveRate, 48000);
    EXPECT_EQ(next.calls, 2);
    // Closed at each call's end: the header tells the audio (44 bytes of
    // WAVE header plus "bext" and "fact" before it).
    for (const std::string& path : first) EXPECT_GT(fs::file_size(path), 50u * 1920);
    // The second files hold 30 blocks: larger than that audio by their header, yet smaller than 50
    // blocks, so the first recording did not run on into them.
    for (const std::string& path : second) {
        EXPECT_GT(fs::file_size(path), 30u * 1920);
        EXPECT_LT(fs::file_size(path), 50u * 1920);
    }
}

TEST_F(LiveRecordingSinkTest, ARecordingThatCannotStartIsToldOncePerCall) {
    // A plain file stands at dir_/rec, so the recording folder cannot be used and every start
    // fails.
    WriteAll(dir_ / "rec", "a file where the folder should be");
    CountingSink next;
    CLiveRecordingSink sink(Settings(), true, &next);
    Call(sink, 5);
    const std::string error = sink.TakeErrorText();
    EXPECT_EQ(error.find("The call is not recorded: The recording folder"), 0u) << error;
    // Audio kept arriving for five blocks after the failure; a single line of text shows it was
    // reported once for the call, not once per block.
    EXPECT_EQ(error.find('\n'), std::string::npos) << "told more than once: " << error;
    EXPECT_TRUE(sink.TakeStartedPaths().empty());
    // The audio still reaches the sink behind.
    EXPECT_EQ(next.received, 5 * 1920);
    // The file is still there, so the next call fails again and reports afresh.
    Call(sink, 5);
    EXPECT_NE(sink.TakeErrorText(), "") << "the next call tries again";
}

TEST_F(LiveRecordingSinkTest, TheSwitchRecordsTheCallFromOnToOff) {
    CountingSink next;
    CLiveRecordingSink sink(Settings(), false, &next);
    StartCall(sink);
    Blocks(sink, 20, 100);
    EXPECT_FALSE(sink.IsRecording());
    EXPECT_TRUE(sink.TakeStartedPaths().empty()) << "recorded without being asked";

    sink.SetRecording(true);  // during the call: at once
    EXPECT_TRUE(sink.IsRecording());
    // The files start at the switch itself, before any more audio arrives.
    const std::vector<std::string> first = sink.TakeStartedPaths();
    ASSERT_EQ(first.size(), 2u);
    Blocks(sink, 30, 2000);
    sink.SetRecording(false);
    EXPECT_FALSE(sink.IsRecording());
    // These 40 blocks of 300 fall between off and on and must appear in neither recording.
    Blocks(sink, 40, 300);
    sink.SetRecording(true);  // on again: files of its own
    const std::vector<std::string> second = sink.TakeStartedPaths();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(first, second);
    Blocks(sink, 10, 4000);
    sink.CallEnded();
    EXPECT_FALSE(sink.IsRecording());
    EXPECT_EQ(sink.TakeErrorText(), "");

    // Each file holds exactly the audio between its on and its off.
    for (const auto& [paths, blocks, value] : {std::tuple{first, 30, 2000}, std::tuple{second, 10, 4000}}) {
        for (const std::string& path : paths) {
            const std::vector<int16_t> samples = Samples(path);
            EXPECT_EQ(samples.size(), static_cast<size_t>(blocks) * 960) << path;
            // Every sample has the expected value, so none of the 100 or 300 blocks leaked into a
            // file.
            EXPECT_EQ(std::count(samples.begin(), samples.end(), value),
                      static_cast<ptrdiff_t>(samples.size()))
                << path;
        }
    }
    // The switch was for that call: the next one is not recorded.
    Call(sink, 5);
    EXPECT_TRUE(sink.TakeStartedPaths().empty());
    // 20 + 30 + 40 + 10 + 5 = 105 blocks, recorded or not.
    EXPECT_EQ(next.received, 105 * 1920) << "the sink behind has every block";
}

TEST_F(LiveRecordingSinkTest, TheSwitchBetweenCallsHoldsForTheNextCall) {
    CLiveRecordingSink sink(Settings(), false, nullptr);
    sink.SetRecording(true);
    EXPECT_FALSE(sink.IsRecording()) << "nothing to record between calls";
    // This CallEnded arrives with no call under way and must not clear the pending switch, or the
    // next call would go unrecorded.
    sink.CallEnded();  // a hub made again before the call
    Call(sink, 5);
    EXPECT_EQ(sink.TakeStartedPaths().size(), 2u);
    Call(sink, 5);
    // The switch lasted one call; with false given at construction, the following call is not
    // recorded.
    EXPECT_TRUE(sink.TakeStartedPaths().empty());
}

TEST_F(LiveRecordingSinkTest, AlwaysRecordsEveryCallAndTheSwitchEndsOnlyTheCurrentOne) {
    CLiveRecordingSink sink(Settings(), true, nullptr);
    StartCall(sink);
    Blocks(sink, 10, 1000);
    const std::vector<std::string> first = sink.TakeStartedPaths();
    ASSERT_EQ(first.size(), 2u);
    // Stops the current recording only; the constructor's true still holds for later calls.
    sink.SetRecording(false);
    Blocks(sink, 10, 1000);
    sink.CallEnded();
    // Only the 10 blocks before the switch: 10 × 960 samples per file.
    for (const std::string& path : first) EXPECT_EQ(Samples(path).size(), 10u * 960) << path;
    Call(sink, 5);
    EXPECT_EQ(sink.TakeStartedPaths().size(), 2u) << "the next call is recorded again";
}

TEST_F(LiveRecordingSinkTest, TheSettingsOfEachRecordingsStartAreTaken) {
    // Changed between the calls; no source named: both directions.
    LiveRecordingSettings settings = Values();
    int reads = 0;
    CLiveRecordingSink sink(
        [&] {
            ++reads;
            return settings;
        },
        true, nullptr);
    Call(sink, 5);
    ASSERT_EQ(sink.TakeStartedPaths().size(), 2u);
    // No source bit and one file: the test expects a single file holding both directions.
    settings.sources = 0;
    settings.numFiles = 1;
    settings.location = (dir_ / "elsewhere").string();
    Call(sink, 5);
    const std::vector<std::string> paths = sink.TakeStartedPaths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].find((dir_ / "elsewhere").string()), 0u) << paths[0];
    EXPECT_NE(paths[0].find(" call.wav"), std::string::npos) << "both directions in one file: " << paths[0];
    // Two recordings give two reads: not one per block or per file.
    EXPECT_EQ(reads, 2) << "read once per recording";
    EXPECT_EQ(sink.TakeErrorText(), "");
}

}  // namespace
}  // namespace kestrel::test
