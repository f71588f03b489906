// Tests of CSampleRecorder: what is handed over reaches the WAV file whole, in its format, without waiting.
#include "app/SampleRecorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "codec/CodingParams.h"
#include "media/WaveReader.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// The format and every sample read back from a recording.
struct Read {
    CodingParams params = CodingParams::Cleared();
    std::vector<int16_t> samples;
};

// A file that cannot be opened gives Cleared params and no samples; Read takes and returns bytes,
// so 4096 samples are 8192 bytes, got / 2 counts samples, and the loop ends at a zero read.
Read ReadBack(const std::string& path) {
    Read r;
    CWaveReader reader;
    if (!reader.Open(path, CWaveReader::kModeRead)) return r;
    reader.GetParams(r.params);
    std::vector<int16_t> block(4096);
    while (uint32_t got = reader.Read(block.data(), static_cast<uint32_t>(block.size() * 2)))
        r.samples.insert(r.samples.end(), block.begin(), block.begin() + got / 2);
    return r;
}

class SampleRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Named by process id and test name so that tests and concurrent runs don't share a file;
        // TearDown removes it.
        path_ = (fs::temp_directory_path() /
                 ("kestrel-recorder-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav"))
                    .string();
    }
    void TearDown() override { fs::remove(path_); }
    std::string path_;
};

TEST_F(SampleRecorderTest, AudioFromAnotherThreadArrivesInOrderInItsFormat) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        CSampleRecorder recorder;
        std::string error;
        ASSERT_TRUE(recorder.Create(path_, error)) << error;
        // Three seconds at 16 kHz per channel, filled with consecutive values so any lost or
        // reordered sample shows in the final comparison.
        std::vector<int16_t> all(static_cast<size_t>(16000) * static_cast<size_t>(channels) * 3);
        std::iota(all.begin(), all.end(), int16_t{-20000});
        // The producer hands over 10 ms blocks while the consumer drains.
        std::thread producer([&] {
            // SetFormat comes from the producer thread, before its first Put.
            recorder.SetFormat(16000, channels);
            // 160 frames are 10 ms at 16 kHz; Put counts samples, and the last block is cut to
            // what is left.
            const size_t block = 160 * static_cast<size_t>(channels);
            for (size_t at = 0; at < all.size(); at += block) {
                recorder.Put(&all[at], std::min(block, all.size() - at));
                std::this_thread::yield();
            }
        });
        // Drains run while the producer works; whatever is still queued at the end reaches the
        // file by Close, as the comparison below requires.
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(recorder.Drain());
        producer.join();
        ASSERT_TRUE(recorder.Close());
        EXPECT_EQ(recorder.Dropped(), 0u);
        EXPECT_GT(recorder.FirstSampleMicros(), 0u);
        const Read r = ReadBack(path_);
        EXPECT_EQ(r.params.Samplerate, 16000);
        EXPECT_EQ(r.params.DeviceMode, channels == 1 ? DM_MONO : DM_STEREO);
        EXPECT_EQ(r.samples, all);
        // FramesWritten counts frames: 96000 stereo samples are 48000 frames.
        EXPECT_EQ(recorder.FramesWritten(), all.size() / static_cast<size_t>(channels));
    }
}

TEST_F(SampleRecorderTest, AnotherFormatEndsTheRecording) {
    CSampleRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.Create(path_, error));
    std::vector<int16_t> block(960, 123);
    recorder.SetFormat(48000, 2);
    recorder.Put(block.data(), block.size());
    recorder.SetFormat(48000, 2);  // the same again changes nothing
    recorder.Put(block.data(), block.size());
    recorder.SetFormat(16000, 1);
    recorder.Put(block.data(), block.size());
    recorder.SetFormat(48000, 2);  // and the file does not pick up again
    recorder.Put(block.data(), block.size());
    ASSERT_TRUE(recorder.Close());
    // Dropped counts samples: the 16 kHz mono block and the later 48 kHz block, 2 × 960; the file
    // keeps the first format.
    EXPECT_EQ(recorder.Dropped(), 2 * block.size());
    const Read r = ReadBack(path_);
    EXPECT_EQ(r.params.Samplerate, 48000);
    EXPECT_EQ(r.samples.size(), 2 * block.size());
}

TEST_F(SampleRecorderTest, AFullRingCountsWholeFramesInsteadOfWaiting) {
    CSampleRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.Create(path_, error));
    recorder.SetFormat(48000, 2);
    // More than the ring holds, with no drain in between.
    const size_t ring = size_t{48000} * 2 * CSampleRecorder::kRingSeconds;
    // 4801 stereo frames, 9602 samples, a size that does not divide the ring evenly.
    std::vector<int16_t> block(4801 * 2, 7);
    size_t put = 0;
    while (put < ring + block.size()) {
        recorder.Put(block.data(), block.size());
        put += block.size();
    }
    ASSERT_TRUE(recorder.Close());
    const Read r = ReadBack(path_);
    // An even count means only whole stereo frames were written; written and dropped add up to
    // what was put, and the file holds no more than the ring.
    EXPECT_EQ(r.samples.size() % 2, 0u);
    EXPECT_EQ(r.samples.size() + recorder.Dropped(), put);
    EXPECT_GT(recorder.Dropped(), 0u);
    EXPECT_LE(r.samples.size(), ring);
}

TEST_F(SampleRecorderTest, NothingHandedOverLeavesNoFileBehind) {
    CSampleRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.Create(path_, error));
    // Create makes the file at once; Close with no audio removes it again.
    EXPECT_TRUE(fs::exists(path_));
    EXPECT_TRUE(recorder.Close());
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(recorder.FramesWritten(), 0u);
    EXPECT_EQ(recorder.FirstSampleMicros(), 0u);
    CSampleRecorder nowhere;
    // The parent folder below the removed file path does not exist, so Create fails and its error
    // names the file.
    EXPECT_FALSE(nowhere.Create((fs::path(path_) / "sub" / "x.wav").string(), error));
    EXPECT_NE(error.find("x.wav"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
