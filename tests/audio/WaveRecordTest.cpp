// CWaveRecord over a fake WAVE device: sizes, the start with its silence, channel folding, gain, peaks,
// corrections and the error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FakeWaveSystem.h"
#include "audio/WaveRecord.h"

namespace kestrel {
namespace {

class WaveRecordTest : public ::testing::Test {
protected:
    void Open(int outputRate, int deviceMode, bool src = true, int smoothing = 10) {
        ASSERT_TRUE(rec_.Init(10, 10, src));
        rec_.SetDevice(0);
        rec_.SetFormat(outputRate, deviceMode);
        rec_.SetSmoothing(smoothing);
        ASSERT_TRUE(rec_.Open()) << rec_.GetLastError();
    }
    // Reads until the capture buffer is empty; each read takes one returned
    // block. (While the silent start lasts, reading an empty buffer gives
    // zeros without end, so this stops at the first empty buffer.)
    std::vector<int16_t> ReadAll() {
        std::vector<int16_t> out;
        std::vector<int16_t> buf(4096);
        for (int i = 0; i < 100; ++i) {
            const int n = rec_.Read(buf.data(), 8192);
            out.insert(out.end(), buf.begin(), buf.begin() + n / 2);
            if (rec_.Fill() == 0) break;
        }
        return out;
    }
    FakeWaveDevice& Device() { return *system_.lastInput; }

    FakeWaveSystem system_;
    CWaveRecord rec_{system_};
};

TEST_F(WaveRecordTest, SizesFollowTheSettingsAndFormat) {
    struct Case {
        int numBlocks, outputRate, deviceMode;
        bool src;
        int headers, deviceBlock, outputBlock, high;
    };
    const Case cases[] = {
        {10, 48000, 20, true, 10, 4608, 4608, 4608 + 2 * 2306},
        {1, 48000, 20, true, 3, 4608, 4608, 4608 + 2 * 2306},  // at least 3 blocks
        {5, 16000, 10, true, 5, 2304, 768, 768 + 2306},        // device at 48000 mono
        {5, 16000, 10, false, 5, 768, 768, 768 + 2306},        // device at the call's rate
        {5, 32000, 11, true, 5, 4608, 1536, 1536 + 2306},      // two channels into one
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(rec_.Init(10, c.numBlocks, c.src));
        rec_.SetFormat(c.outputRate, c.deviceMode);
        EXPECT_EQ(rec_.BlockMs(), 24);
        EXPECT_EQ(rec_.NumBlocks(), c.headers) << c.numBlocks;
        EXPECT_EQ(rec_.DeviceBlockBytes(), c.deviceBlock) << c.outputRate << "/" << c.deviceMode;
        EXPECT_EQ(rec_.OutputBlockBytes(), c.outputBlock) << c.outputRate << "/" << c.deviceMode;
        EXPECT_EQ(rec_.HighMark(), c.high) << c.outputRate << "/" << c.deviceMode;
    }
}

// The first read starts the device with every header; the stream starts with
// the capacity's worth of silence, then 25 silent blocks, then the input.
TEST_F(WaveRecordTest, StartsWithSilenceThenTheInput) {
    Open(48000, 20, true, 1);  // corrections off: the whole buffer
    std::vector<int16_t> first = ReadAll();
    EXPECT_TRUE(Device().started);
    EXPECT_EQ(Device().queue.size(), 10u);
    EXPECT_EQ(first.size(), size_t{24 * 768 / 2});
    for (int16_t s : first) ASSERT_EQ(s, 0);
    std::vector<int16_t> heard;
    for (int i = 0; i < 40; ++i) {
        Device().Return(1, {}, 1234);
        const std::vector<int16_t> got = ReadAll();
        heard.insert(heard.end(), got.begin(), got.end());
    }
    size_t zeros = 0;
    while (zeros < heard.size() && heard[zeros] == 0) ++zeros;
    EXPECT_EQ(zeros, size_t{25 * 2304});
    ASSERT_LT(zeros, heard.size());
    EXPECT_EQ(heard.back(), 1234);
    EXPECT_EQ(rec_.Frames(), 40 * 4608 / 2);  // recorded bytes / device channels
    // Returned headers go back to the device.
    EXPECT_EQ(Device().queue.size(), 10u);
}

// Mode 11 folds two device channels into one output channel (their sum, as
// the converter mixes).
TEST_F(WaveRecordTest, TwoChannelsIntoOne) {
    Open(48000, 11, true, 1);
    ReadAll();
    EXPECT_EQ(Device().format.channels, 2);
    std::vector<int16_t> heard;
    for (int i = 0; i < 30; ++i) {
        Device().Return(1, {1000, 3000});
        const std::vector<int16_t> got = ReadAll();
        heard.insert(heard.end(), got.begin(), got.end());
    }
    ASSERT_FALSE(heard.empty());
    EXPECT_NE(heard.back(), 0);
    EXPECT_EQ(heard.back(), 4000);  // both channels summed
}

// The input level multiplies with clipping; the meters show the level's
// effect too.
TEST_F(WaveRecordTest, GainAndPeaks) {
    Open(48000, 20, true, 1);
    rec_.SetLevel(10);
    ReadAll();
    std::vector<int16_t> heard;
    for (int i = 0; i < 30; ++i) {
        Device().Return(1, {10000, -20000});
        const std::vector<int16_t> got = ReadAll();
        heard.insert(heard.end(), got.begin(), got.end());
    }
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard[heard.size() - 1], -32768);  // clipped
    EXPECT_EQ(heard[heard.size() - 2], static_cast<int16_t>(std::lround(10000 * std::exp(1.0))));
    int left = 0;
    int right = 0;
    rec_.GetPeaks(&left, &right);
    EXPECT_EQ(left, static_cast<int>(10000 * std::exp(1.0)));
    EXPECT_EQ(right, 32767);
}

// With corrections on the buffer holds two output blocks (and two samples):
// what comes on top is dropped, the delay stays bounded.
TEST_F(WaveRecordTest, CorrectionsOnBoundTheBuffer) {
    Open(48000, 20, true, 0);
    EXPECT_EQ(rec_.Capacity(), 2 * 2 + 2 * 4608);
    std::vector<int16_t> buf(4096);
    rec_.Read(buf.data(), 2);
    for (int i = 0; i < 6; ++i) {
        Device().Return(1, {}, 500);
        rec_.Read(buf.data(), 2);  // takes a block, reads almost nothing
        EXPECT_LE(rec_.Fill(), rec_.Capacity());
    }
    EXPECT_EQ(Device().queue.size(), 10u);
}

TEST_F(WaveRecordTest, OpenFailuresKeepTheirCodes) {
    ASSERT_TRUE(rec_.Init(10, 10, true));
    rec_.SetFormat(48000, 20);
    rec_.SetDevice(0);
    system_.mappedResult = kWaveAllocated;
    EXPECT_FALSE(rec_.Open());
    EXPECT_EQ(system_.opens, std::vector<bool>{false});  // input opens with conversion only
    EXPECT_EQ(
        rec_.GetLastError(),
        "Input device error: Can't support full-duplex audio, or is already in use by another application.");
    system_.mappedResult = kWaveOk;
    ASSERT_TRUE(rec_.Open());
    Device().startResult = kWaveNoDriver;
    std::vector<int16_t> buf(64);
    EXPECT_EQ(rec_.Read(buf.data(), 128), 0);
    EXPECT_EQ(rec_.GetLastError(),
              "Input device error: The driver for the device is not properly installed.");
    rec_.Stop();
    EXPECT_FALSE(rec_.IsOpen());
}

}  // namespace
}  // namespace kestrel
