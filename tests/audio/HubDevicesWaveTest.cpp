// The audio hub's device half on the WAVE kind, over a fake WAVE system.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeWaveSystem.h"
#include "audio/AudioDevices.h"
#include "audio/HubDevices.h"
#include "audio/WavePlay.h"
#include "audio/WaveRecord.h"
#include "codec/CodingParams.h"

namespace kestrel {
namespace {

class HubDevicesWaveTest : public ::testing::Test {
protected:
    std::unique_ptr<CHubDevices> Make(int playCard = 0, int recCard = 0, bool adaptive = false) {
        AudioHubSettings settings;
        settings.interfaceKind = AIK_WAVE;
        settings.adaptivePlayout = adaptive;
        settings.playCard = playCard;
        settings.recCard = recCard;
        auto devices = std::make_unique<CHubDevices>(nullptr, nullptr, settings, [this] {
            auto system = std::make_unique<FakeWaveSystem>();
            system_ = system.get();
            return system;
        });
        devices->Init(RateQuality::kStandard);
        return devices;
    }
    FakeWaveSystem* system_ = nullptr;
};

// A call opens the output at 48000 Hz with the call's channels and plays the
// decoded audio through it; the input records at the device rate and reads
// back converted; stopping both closes the devices.
TEST_F(HubDevicesWaveTest, ACallPlaysAndRecordsThroughTheWaveDevices) {
    std::unique_ptr<CHubDevices> devices = Make();
    ASSERT_TRUE(devices->HasOutput());
    ASSERT_TRUE(devices->HasInput());
    EXPECT_TRUE(devices->CanOpen());
    ASSERT_TRUE(devices->OpenOutput(1, 16000, DM_STEREO, false));
    ASSERT_TRUE(devices->OpenInput(16000, DM_STEREO));
    devices->SetSmoothing(10, 30, 0);  // output as it comes, input without corrections
    FakeWaveDevice& out = *system_->lastOutput;
    EXPECT_EQ(out.format.rate, 48000);
    EXPECT_EQ(out.format.channels, 2);
    std::vector<int16_t> pcm(2 * 384, 2000);  // 24 ms at 16000 Hz
    int taken = 0;
    for (int i = 0; i < 40; ++i) {
        taken += devices->Play(pcm.data(), static_cast<int>(pcm.size() * 2));
        devices->Activate();
        out.Return(12);
    }
    EXPECT_GT(taken, 0);
    ASSERT_GT(out.played.size(), size_t{12});
    std::vector<int16_t> last(out.played.back().size() / 2);
    std::memcpy(last.data(), out.played.back().data(), last.size() * 2);
    EXPECT_NEAR(last[100], 2000 * 0.88, 2000 * 0.1);  // through the converter

    std::vector<int16_t> buffer(4096);
    EXPECT_GT(devices->Capture(buffer.data(), 8192), 0);  // the silence it starts with
    FakeWaveDevice& in = *system_->lastInput;
    EXPECT_EQ(in.format.rate, 48000);
    EXPECT_TRUE(in.started);

    devices->StopOutput();
    devices->StopInput();
    EXPECT_FALSE(devices->WaveOutput()->Open());
    EXPECT_FALSE(devices->WaveInput()->IsOpen());
}

// Devices that cannot be opened leave the WAVE texts of their codes.
TEST_F(HubDevicesWaveTest, OpenFailuresLeaveTheWaveTexts) {
    std::unique_ptr<CHubDevices> devices = Make(5, 0);
    EXPECT_FALSE(devices->OpenOutput(1, 48000, DM_STEREO, false));
    std::string text;
    ASSERT_TRUE(devices->TakeErrorText(text));
    EXPECT_EQ(text, WaveDeviceErrorText(kWaveBadDeviceId, true));
    system_->mappedResult = kWaveAllocated;
    EXPECT_FALSE(devices->OpenInput(48000, DM_STEREO));
    ASSERT_TRUE(devices->TakeErrorText(text));
    EXPECT_EQ(text, WaveDeviceErrorText(kWaveAllocated, false));
}

// Without a WAVE system the kind has no devices and says so.
TEST_F(HubDevicesWaveTest, NoWaveSystemMeansNoDevice) {
    AudioHubSettings settings;
    settings.interfaceKind = AIK_WAVE;
    CHubDevices devices(nullptr, nullptr, settings);
    devices.Init(RateQuality::kStandard);
    EXPECT_FALSE(devices.HasOutput());
    EXPECT_FALSE(devices.OpenOutput(1, 48000, DM_STEREO, false));
    std::string text;
    ASSERT_TRUE(devices.TakeErrorText(text));
    EXPECT_EQ(text, WaveDeviceErrorText(kWaveBadDeviceId, true));
}

// The playout setting reaches the WAVE output: adaptive playout reports its
// delay and ratio while a call plays, the marks nothing; library playback
// is never resampled.
TEST_F(HubDevicesWaveTest, ThePlayoutSettingReachesTheOutput) {
    struct Case {
        bool adaptive, local, reported;
    };
    const Case cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    for (const Case& c : cases) {
        std::unique_ptr<CHubDevices> devices = Make(0, 0, c.adaptive);
        ASSERT_TRUE(devices->OpenOutput(1, 48000, DM_STEREO, c.local));
        double delayMs = -1;
        double ratio = -1;
        EXPECT_EQ(devices->GetPlayout(delayMs, ratio), c.reported) << c.adaptive << c.local;
        if (c.reported) {
            EXPECT_DOUBLE_EQ(ratio, 1.0);
        }
        devices->StopOutput();
        EXPECT_FALSE(devices->GetPlayout(delayMs, ratio));
    }
}

}  // namespace
}  // namespace kestrel
