// CWavePlay over a fake WAVE device: block and header rules, opening, the silent start, auto-pause,
// corrections, level, peaks and mixing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "FakeWaveSystem.h"
#include "audio/WavePlay.h"

namespace kestrel {
namespace {

std::vector<int16_t> Samples(const std::vector<uint8_t>& block) {
    std::vector<int16_t> s(block.size() / 2);
    std::memcpy(s.data(), block.data(), s.size() * 2);
    return s;
}

bool AllZero(const std::vector<uint8_t>& block) {
    for (uint8_t b : block) {
        if (b != 0) return false;
    }
    return true;
}

class WavePlayTest : public ::testing::Test {
protected:
    // An open player at 48000 Hz (no conversion) in mode.
    void Open(int mode, int deviceMode = 20, int blockTime = 10) {
        ASSERT_TRUE(play_.Init(blockTime, false));
        play_.SetDevice(0);
        play_.SetSmoothing(mode, 0);
        play_.SetFormat(48000, deviceMode);
        ASSERT_TRUE(play_.Start()) << play_.GetLastError();
        ASSERT_NE(system_.lastOutput, nullptr);
        play_.SetSmoothing(mode, 0);
    }
    // Hands n bytes of a constant stereo value, as far as they are taken.
    int Feed(int bytes, int16_t value) {
        std::vector<int16_t> pcm(static_cast<size_t>(bytes / 2), value);
        return play_.AddData(pcm.data(), bytes);
    }
    FakeWaveDevice& Device() { return *system_.lastOutput; }

    FakeWaveSystem system_;
    CWavePlay play_{system_};
};

TEST_F(WavePlayTest, BlockSizesFollowTheBlockTime) {
    struct Case {
        int blockTime, deviceMode, ms, bytes, frame;
    };
    const Case cases[] = {
        {10, 20, 24, 4608, 4608}, {40, 20, 60, 8192, 4608}, {0, 20, 12, 2304, 4608},
        {9, 20, 12, 2304, 4608},  {-5, 20, 12, 2304, 4608}, {19, 20, 24, 4608, 4608},
        {10, 10, 24, 2304, 2304}, {20, 11, 36, 3456, 2304},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(play_.Init(c.blockTime, true));
        play_.SetFormat(48000, c.deviceMode);
        EXPECT_EQ(play_.BlockMs(), c.ms) << c.blockTime;
        EXPECT_EQ(play_.BlockBytes(), c.bytes) << c.blockTime << "/" << c.deviceMode;
        EXPECT_EQ(play_.FrameBytes(), c.frame) << c.blockTime << "/" << c.deviceMode;
    }
}

TEST_F(WavePlayTest, ModesSetHeadersPrimingAndHighMark) {
    struct Case {
        int mode, blockTime, headers;
        bool priming;
        int high;
    };
    const Case cases[] = {
        {0, 10, 5, true, 4608 + 2 * 4608},  // two blocks, raised to a frame + 2 blocks
        {100, 10, 5, true, 13824},
        {110, 10, 5, true, 12 * 4608},
        {10, 10, 12, false, 12 * 4608},
        {20, 10, 12, false, 12 * 4608},
        {30, 10, 12, false, 12 * 4608},
        {10, 40, 12, false, 61440},  // 12 blocks of 8192 limited to the queue
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(play_.Init(c.blockTime, true));
        play_.SetFormat(48000, 20);
        play_.SetSmoothing(c.mode, 0);
        EXPECT_EQ(play_.HeadersInUse(), c.headers) << c.mode;
        EXPECT_EQ(play_.Priming(), c.priming) << c.mode;
        EXPECT_EQ(play_.HighMark(), c.high) << c.mode << "/" << c.blockTime;
    }
}

// A device that refuses the direct open is opened with conversion; one that
// refuses both keeps the code, whose text the user sees.
TEST_F(WavePlayTest, DirectThenMappedOpenAndTheErrorTexts) {
    ASSERT_TRUE(play_.Init(10, false));
    play_.SetDevice(0);
    play_.SetFormat(44100, 20);
    system_.directResult = kWaveBadFormat;
    ASSERT_TRUE(play_.Start());
    EXPECT_EQ(system_.opens, (std::vector<bool>{true, false}));
    EXPECT_FALSE(Device().direct);
    EXPECT_EQ(Device().format.rate, 44100);  // no SRC: the source rate
    play_.Stop();

    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {kWaveBadFormat, "Output device error: The audio format is not supported."},
        {kWaveAllocated,
         "Output device error: Can't support full-duplex audio, or is already in use by another "
         "application."},
        {kWaveNoMem, "Output device error: Not enough memory."},
        {kWaveNoDriver, "Output device error: The driver for the device is not properly installed."},
    };
    for (const Case& c : cases) {
        system_.directResult = system_.mappedResult = c.code;
        EXPECT_FALSE(play_.Start());
        EXPECT_FALSE(play_.Open());
        EXPECT_EQ(play_.LastErrorCode(), c.code);
        EXPECT_EQ(play_.GetLastError(), c.text);
    }
    system_.directResult = system_.mappedResult = kWaveOk;
    play_.SetDevice(3);
    EXPECT_FALSE(play_.Start());
    EXPECT_EQ(play_.GetLastError(),
              "Output device error: The device selected does not exist, or there is no device selected.");
}

// With SRC the device runs at 48000 Hz whatever the source rate.
TEST_F(WavePlayTest, SrcRunsTheDeviceAt48000) {
    ASSERT_TRUE(play_.Init(10, true));
    play_.SetDevice(0);
    play_.SetFormat(16000, 10);
    ASSERT_TRUE(play_.Start());
    EXPECT_EQ(Device().format.rate, 48000);
    EXPECT_EQ(Device().format.channels, 1);
    EXPECT_TRUE(Device().direct);
}

// Mode 10 starts paused, fills its headers and restarts once the queue is
// full; the first 10 blocks are silent.
TEST_F(WavePlayTest, Mode10AutoPausesUntilTheQueueIsFullAndStartsSilent) {
    Open(10);
    int taken = Feed(4608, 5000);
    EXPECT_EQ(taken, 4608);
    EXPECT_TRUE(Device().paused);
    EXPECT_TRUE(play_.AutoPaused());
    for (int i = 0; i < 40 && play_.AutoPaused(); ++i) Feed(4608, 5000);
    EXPECT_FALSE(play_.AutoPaused());
    EXPECT_FALSE(Device().paused);
    // Keep the device returning blocks and the queue topped up.
    for (int i = 0; i < 40; ++i) {
        Device().Return(1);
        Feed(4608, 5000);
    }
    const auto& played = Device().played;
    ASSERT_GT(played.size(), size_t{12});
    // The silence block that kept the device fed, then ten muted blocks.
    size_t silent = 0;
    while (silent < played.size() && AllZero(played[silent])) ++silent;
    EXPECT_GE(silent, size_t{10});
    EXPECT_LE(silent, size_t{11});
    EXPECT_EQ(Samples(played[silent])[0], 5000);
}

// Mute silences whole blocks; switched off, 10 more blocks stay silent.
TEST_F(WavePlayTest, MuteAndTheBlocksAfterIt) {
    Open(30);
    auto run = [&](int blocks) {
        const size_t before = Device().played.size();
        for (int i = 0; i < blocks; ++i) {
            Feed(4608, 7000);
            Device().Return(12);
        }
        return std::vector<std::vector<uint8_t>>(Device().played.begin() + static_cast<long>(before),
                                                 Device().played.end());
    };
    run(20);  // past the silent start
    play_.SetMute(true);
    for (const auto& b : run(5)) EXPECT_TRUE(AllZero(b));
    play_.SetMute(false);
    const auto after = run(15);
    ASSERT_GE(after.size(), size_t{12});
    for (size_t i = 0; i < 10; ++i) EXPECT_TRUE(AllZero(after[i])) << i;
    EXPECT_EQ(Samples(after[10])[0], 7000);
}

// In mode 20 a told correction adds a frame to (or drops one from) each of
// the next blocks.
TEST_F(WavePlayTest, ToldCorrectionsChangeEachBlockByOneFrame) {
    for (int sign : {1, -1}) {
        CWavePlay play(system_);
        ASSERT_TRUE(play.Init(10, false));
        play.SetDevice(0);
        play.SetSmoothing(20, 0);
        play.SetFormat(48000, 20);
        ASSERT_TRUE(play.Start());
        play.SetSmoothing(20, sign);
        EXPECT_EQ(play.Correction(), sign > 0 ? 4608 + 4608 / 4 : -4608);
        std::vector<int16_t> pcm(2304, 100);
        for (int i = 0; i < 6; ++i) {
            play.AddData(pcm.data(), 4608);
            play.Continue();
            system_.lastOutput->Return(12);
        }
        const auto& played = system_.lastOutput->played;
        ASSERT_GE(played.size(), size_t{3});
        for (size_t i = 1; i < played.size(); ++i) EXPECT_EQ(played[i].size(), 4608u + sign * 4) << i;
    }
}

// The level divides by e^(-0.1 x level); the peaks a block carried reach the
// meters when the device returns it, the loudest sample anywhere in it.
TEST_F(WavePlayTest, LevelAndPeaks) {
    Open(30);
    play_.SetLevel(-10);
    for (int i = 0; i < 12; ++i) {
        Feed(4608, 0);
        Device().Return(12);
    }
    std::vector<int16_t> pcm(2304, 0);
    pcm[1001] = -20000;  // right channel, one sample
    pcm[2000] = 12000;   // left
    for (int i = 0; i < 4 && Device().played.size() < 14; ++i) play_.AddData(pcm.data(), 4608);
    const std::vector<int16_t> out = Samples(Device().played.back());
    EXPECT_EQ(out[1001], static_cast<int16_t>(std::lround(-20000 / std::exp(1.0))));
    EXPECT_EQ(out[2000], static_cast<int16_t>(std::lround(12000 / std::exp(1.0))));
    int left = -1;
    int right = -1;
    play_.GetPeaks(&left, &right);  // arms the reset
    Device().Return(12);
    play_.GetPeaks(&left, &right);
    EXPECT_EQ(left, 12000);
    EXPECT_EQ(right, 20000);
}

// Priming keeps the device fed: with nothing queued a silent block goes out.
TEST_F(WavePlayTest, PrimingNeverLeavesTheDeviceWithoutData) {
    Open(0);
    Feed(3 * 4608, 300);
    play_.Poll();  // two blocks queued: the device starts
    const size_t sent = Device().played.size();
    EXPECT_GE(sent, size_t{2});
    Device().Return(12);
    play_.Poll();
    EXPECT_GT(Device().played.size(), sent);
    EXPECT_LE(play_.Playing(), 5);
    play_.Stop();
    EXPECT_FALSE(play_.Open());
    EXPECT_EQ(play_.SmoothingMode(), -1);
}

// Mixed audio is added with clipping once more than 3 blocks are held.
TEST_F(WavePlayTest, MixIsAddedWithClipping) {
    Open(30);
    play_.SetMixParams(48000, 20);
    for (int i = 0; i < 12; ++i) {
        Feed(4608, 0);
        Device().Return(12);
    }
    std::vector<int16_t> mix(4 * 2304, 30000);
    EXPECT_EQ(play_.AddMixData(mix.data(), 4 * 4608), 4 * 4608);
    EXPECT_EQ(play_.GetMixSpace(), CWavePlay::kMixBytes - 4 * 4608);
    Feed(4608, 10000);
    play_.Poll();
    const std::vector<int16_t> out = Samples(Device().played.back());
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(Samples(Device().played[Device().played.size() - 2])[0], 30000);  // silence and the mix
}

}  // namespace
}  // namespace kestrel
