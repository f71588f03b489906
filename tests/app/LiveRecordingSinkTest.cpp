// Tests of CLiveRecordingSink: a recording per call, from the first codec to the call's end, in front of
// another sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/LiveRecordingSink.h"
#include "codec/CodingParams.h"
#include "store/TempDir.h"

namespace kestrel::test {
namespace {

// Counts what reaches the sink behind the live recording.
struct CountingSink final : CAudioRecordingSink {
    void SetReceiveFormat(int rate, int) override { receiveRate = rate; }
    void SetSendFormat(int rate, int) override { sendRate = rate; }
    int PutReceived(const int16_t*, int bytes) override { return received += bytes, bytes; }
    int PutSent(const int16_t*, int bytes) override { return sent += bytes, bytes; }
    void CallEnded() override { ++calls; }
    int receiveRate = 0, sendRate = 0, received = 0, sent = 0, calls = 0;
};

class LiveRecordingSinkTest : public TempDirTest {
protected:
    LiveRecordingSettings Settings() const {
        LiveRecordingSettings s;
        s.sources = LiveRecordingSettings::kSourceReceived | LiveRecordingSettings::kSourceSent;
        s.numFiles = 2;
        s.location = (dir_ / "rec").string();
        return s;
    }
    // One call's audio through the sink: formats, then `blocks` 10 ms blocks each way.
    static void Call(CAudioRecordingSink& sink, int blocks) {
        std::vector<int16_t> pcm(960, 1000);
        sink.SetSendFormat(48000, DM_STEREO);
        sink.SetReceiveFormat(48000, DM_STEREO);
        for (int i = 0; i < blocks; ++i) {
            sink.PutSent(pcm.data(), 1920);
            sink.PutReceived(pcm.data(), 1920);
        }
        sink.CallEnded();
    }
};

TEST_F(LiveRecordingSinkTest, EachCallGetsItsOwnCompleteFilesAndTheNextSinkEverything) {
    CountingSink next;
    CLiveRecordingSink sink(Settings(), &next);
    Call(sink, 50);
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
    for (const std::string& path : second) {
        EXPECT_GT(fs::file_size(path), 30u * 1920);
        EXPECT_LT(fs::file_size(path), 50u * 1920);
    }
}

TEST_F(LiveRecordingSinkTest, ARecordingThatCannotStartIsToldOncePerCall) {
    WriteAll(dir_ / "rec", "a file where the folder should be");
    CountingSink next;
    CLiveRecordingSink sink(Settings(), &next);
    Call(sink, 5);
    const std::string error = sink.TakeErrorText();
    EXPECT_EQ(error.find("The call is not recorded: The recording folder"), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "told more than once: " << error;
    EXPECT_TRUE(sink.TakeStartedPaths().empty());
    // The audio still reaches the sink behind.
    EXPECT_EQ(next.received, 5 * 1920);
    Call(sink, 5);
    EXPECT_NE(sink.TakeErrorText(), "") << "the next call tries again";
}

}  // namespace
}  // namespace kestrel::test
