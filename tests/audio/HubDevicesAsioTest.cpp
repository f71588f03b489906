// The audio hub's device half on the ASIO kind, over a fake driver.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeAsioDriver.h"
#include "audio/AsioHost.h"
#include "audio/AudioDevices.h"
#include "audio/HubDevices.h"
#include "codec/CodingParams.h"

namespace kestrel {
namespace {

class HubDevicesAsioTest : public ::testing::Test {
protected:
    std::unique_ptr<CHubDevices> Make(int card = 0, bool adaptive = false) {
        AudioHubSettings settings;
        settings.interfaceKind = AIK_ASIO;
        settings.adaptivePlayout = adaptive;
        settings.asioCard = card;
        auto devices = std::make_unique<CHubDevices>(
            nullptr,
            [this] {
                auto list = std::make_unique<FakeAsioList>();
                list_ = list.get();
                return list;
            },
            settings);
        devices->Init(RateQuality::kStandard);
        return devices;
    }
    int32_t Output(int channel, int half, int i) {
        int32_t v;
        std::memcpy(&v, list_->last->Buffer(2 + channel, half) + 4 * i, 4);
        return v;
    }

    FakeAsioList* list_ = nullptr;
};

// Before a call the driver opens and starts; the decoded audio reaches its
// outputs; once both directions stop, the driver is closed.
TEST_F(HubDevicesAsioTest, ACallOpensThePlaysAndClosesTheDriver) {
    std::unique_ptr<CHubDevices> devices = Make();
    ASSERT_TRUE(devices->CanOpen());
    CAsioHost* asio = devices->Asio();
    ASSERT_NE(asio, nullptr);
    EXPECT_EQ(asio->GetState(), CAsioHost::kRunning);
    ASSERT_TRUE(devices->OpenOutput(1, 48000, 20, false));
    ASSERT_TRUE(devices->OpenInput(48000, 20));
    devices->SetSmoothing(10, 30, 0);  // the output as it comes
    std::vector<int16_t> pcm(2 * 4096, 1234);
    int taken = 0;
    for (int k = 0; k < 64 && taken < 8192; ++k) {
        taken += devices->Play(pcm.data(), 8192);
        asio->BufferSwitch(k & 1);
    }
    ASSERT_GT(taken, 0);
    bool heard = false;
    for (int k = 0; k < 64 && !heard; ++k) {
        asio->BufferSwitch(k & 1);
        heard = Output(0, k & 1, 0) == 1234 * 65536 && Output(1, k & 1, 0) == 1234 * 65536;
    }
    EXPECT_TRUE(heard);
    int left = 0, right = 0;
    devices->GetOutputPeaks(left, right);
    EXPECT_EQ(left, 1234);
    devices->StopOutput();
    EXPECT_EQ(asio->GetState(), CAsioHost::kRunning);  // the input still runs
    devices->StopInput();
    EXPECT_EQ(asio->GetState(), CAsioHost::kListRead);
}

TEST_F(HubDevicesAsioTest, AMissingOrFailingDriverGivesItsText) {
    std::unique_ptr<CHubDevices> devices = Make(3);
    EXPECT_FALSE(devices->CanOpen());
    std::string text;
    ASSERT_TRUE(devices->TakeErrorText(text));
    EXPECT_EQ(text, "ASIO device does not exist or is already open.");

    devices = Make();
    list_->setup.rate = 44100;
    list_->setup.rateSettable = false;
    EXPECT_FALSE(devices->OpenOutput(1, 48000, 20, false));
    ASSERT_TRUE(devices->TakeErrorText(text));
    EXPECT_EQ(text, "Unable to set ASIO samplerate.");
}

// The playout setting reaches the driver's output: adaptive playout starts
// from a little silence, not a full buffer, and reports its delay and ratio.
TEST_F(HubDevicesAsioTest, ThePlayoutSettingReachesTheOutput) {
    for (bool adaptive : {false, true}) {
        std::unique_ptr<CHubDevices> devices = Make(0, adaptive);
        ASSERT_TRUE(devices->CanOpen());
        ASSERT_TRUE(devices->OpenOutput(1, 48000, DM_STEREO, false));
        double delayMs = -1;
        double ratio = -1;
        EXPECT_EQ(devices->GetPlayout(delayMs, ratio), adaptive);
        const CAsioHost& host = *devices->Asio();
        if (adaptive) {
            EXPECT_EQ(host.OutputQueued() / 4, host.Controller().StartFrames());
        } else {
            EXPECT_EQ(host.OutputQueued(), host.OutputCapacity());
        }
        devices->StopOutput();
    }
}

}  // namespace
}  // namespace kestrel
