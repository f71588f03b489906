// Shared set-up of the audio hub tests: a settings file, a simulated virtual device, a hand-stepped clock,
// a link between the hub's encoder and decoder, and a stand-in for the sound-file reader.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "CoreTestRig.h"
#include "audio/AudioHub.h"
#include "audio/AudioHubSettings.h"
#include "audio/SoundFileReader.h"
#include "audio/backends/virtual/VirtualComponent.h"
#include "codec/CodingParams.h"
#include "store/Settings.h"
#include "store/TempDir.h"
#include "support/Coding.h"

namespace kestrel::test {

// A sound file in memory: the format and the PCM bytes a reader hands out.
struct FakeSound {
    CodingParams params = CodingParams::Cleared();
    std::vector<uint8_t> pcm;
    bool opens = true;
};

class FakeSoundReader final : public CSoundFileReader {
public:
    explicit FakeSoundReader(std::shared_ptr<FakeSound> sound, std::shared_ptr<std::string> openedPath)
        : sound_(std::move(sound)), openedPath_(std::move(openedPath)) {}
    bool Open(const std::string& path) override {
        *openedPath_ = path;
        return sound_->opens;
    }
    void GetParams(CodingParams& out) const override { out = sound_->params; }
    int64_t Length() const override { return static_cast<int64_t>(sound_->pcm.size()); }
    uint32_t Read(void* buffer, uint32_t count) override {
        size_t n = std::min<size_t>(count, sound_->pcm.size() - position_);
        std::memcpy(buffer, sound_->pcm.data() + position_, n);
        position_ += n;
        return static_cast<uint32_t>(n);
    }

private:
    std::shared_ptr<FakeSound> sound_;
    std::shared_ptr<std::string> openedPath_;
    size_t position_ = 0;
};

inline std::vector<uint8_t> Bytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out(samples.size() * 2);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

inline std::vector<int16_t> Samples(const uint8_t* bytes, size_t count) {
    std::vector<int16_t> out(count / 2);
    std::memcpy(out.data(), bytes, out.size() * 2);
    return out;
}

// A hub on a simulated virtual device, with its settings in a file of its own.
class HubTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ini_ = PathOf("KestrelFree.Ini");
        CSettings::SetDefaultPath(ini_);
        notify_ = std::make_shared<FakeSound>();
        notify_->opens = false;
        openedPath_ = std::make_shared<std::string>();
    }
    void TearDown() override {
        hub_.reset();
        time_.reset();
        device_.reset();
        CSettings::SetDefaultPath("");
        TempDirTest::TearDown();
    }

    void SetInt(const char* section, const char* key, int value) {
        ASSERT_TRUE(CSettings(ini_).SetInt(section, key, value));
    }
    // The hub's settings as the test's settings file holds them now.
    AudioHubSettings Settings() const { return AudioHubSettings::Read(CSettings(ini_)); }

    // Builds the device and the hub; call after the settings and options.
    void MakeHub(int fastCpu = 0) {
        // One hand-stepped clock at a time: a second would restore the
        // system clock when the first goes.
        hub_.reset();
        time_.reset();
        device_ = std::make_shared<CVirtualComponent>(options_);
        if (options_.pacing == VirtualPacing::kSimulated) time_ = std::make_unique<SimulatedTime>(*device_);
        AudioHubServices services;
        std::shared_ptr<CVirtualComponent> device = device_;
        services.endpoints = [device] { return std::static_pointer_cast<CEndpointComponent>(device); };
        auto sound = notify_;
        auto opened = openedPath_;
        services.soundFiles = [sound, opened] { return std::make_unique<FakeSoundReader>(sound, opened); };
        services.recordingSink = recordingSink_;
        hub_ = std::make_unique<CAudioHub>(std::move(services), Settings());
        ASSERT_TRUE(hub_->Init(fastCpu));
    }

    // A capture signal of samples at 48000 Hz, repeated.
    void CaptureSamples(std::vector<int16_t> samples, int channels) {
        options_.captureEndpoints[0].input = CVirtualSignal::Samples(
            std::make_shared<const std::vector<int16_t>>(std::move(samples)), channels, true);
    }

    // One pass of a streaming engine over a lossless link: capture and
    // encode, move at most one frame to the link and from the link to the
    // decoder (whatever fits for lossless), decode and play.
    void Pass(const CodingParams& tx, const CodingParams& rx) {
        hub_->CaptureAndEncode();
        if (hub_->GetEncodedBytes() > 0 && tx.FrameBytes > 0) {
            std::vector<uint8_t> frame(static_cast<size_t>(tx.FrameBytes));
            int n = hub_->TakeEncoded(frame.data(), tx.FrameBytes);
            link_.insert(link_.end(), frame.begin(), frame.begin() + n);
            sent_.insert(sent_.end(), frame.begin(), frame.begin() + n);
        }
        if (!loopback_) link_.assign(static_cast<size_t>(std::max(rx.FrameBytes, 0)), 0);
        const int space = hub_->GetDecoderInputSpace();
        const int received = static_cast<int>(link_.size());
        int n = 0;
        if (rx.CodingType == CT_LOSSLESS) {
            n = std::min(space, received);
        } else if (rx.FrameBytes > 0 && space >= rx.FrameBytes && received >= rx.FrameBytes) {
            n = rx.FrameBytes;
        }
        if (n > 0) {
            std::vector<uint8_t> bytes(link_.begin(), link_.begin() + n);
            ASSERT_TRUE(hub_->AppendDecoderInput(bytes.data(), n));
            link_.erase(link_.begin(), link_.begin() + n);
        }
        hub_->DecodeAndPlay();
    }

    // Runs ms passes, one per millisecond of simulated time.
    void Run(int ms, const CodingParams& tx, const CodingParams& rx) {
        for (int i = 0; i < ms; ++i) {
            KeepUpWithPlayer();
            time_->AdvanceMs(1);
            Pass(tx, rx);
        }
    }
    // Idle passes: only the playout pump (local playback).
    void RunIdle(int ms) {
        for (int i = 0; i < ms; ++i) {
            KeepUpWithPlayer();
            time_->AdvanceMs(1);
            hub_->DecodeAndPlay();
        }
    }

    // Starts both directions with one coding, like an engine whose peer uses
    // the same, and lets the output be heard.
    void StartCall(const CodingParams& c) {
        hub_->StoreEncoderCoding(c);
        ASSERT_TRUE(hub_->StartEncoder());
        bool restarted = false;
        ASSERT_TRUE(hub_->SetDecoderCoding(c, &restarted));
        EXPECT_TRUE(restarted);
        // No corrections on either side (what an engine sets for a call of
        // the third buffering type until its delay buffer asks for one), so
        // the played audio runs exactly at the captured rate.
        hub_->SetSmoothing(10, 20, 0);
        hub_->SetOutputMute(false);
    }

    // The library player converts on its own thread in real time while the
    // device runs on simulated time: while an item plays, each simulated
    // millisecond waits until the player has audio ready (or has ended).
    // Near the end of the file its last block may still be on the way into
    // the FIFO, so an empty FIFO waits too.
    void KeepUpWithPlayer() {
        if (!hub_->Playing() || hub_->PlaybackPaused()) return;
        CLibraryPlayer& p = hub_->Player();
        for (int i = 0; i < 2000; ++i) {
            if (p.IsEnded()) return;
            if (p.IsReady() && (p.FifoBytes() >= 8192 || (p.EndOfFile() && p.FifoBytes() > 0))) return;
            SleepMs(1);
        }
    }

    std::vector<int16_t> Played() const { return device_->Recording(0); }

    std::string ini_;
    VirtualComponentOptions options_ = SimulatedDevice();
    std::shared_ptr<CVirtualComponent> device_;
    std::unique_ptr<SimulatedTime> time_;
    std::unique_ptr<CAudioHub> hub_;
    std::shared_ptr<FakeSound> notify_;
    std::shared_ptr<std::string> openedPath_;
    // Handed to the next hub made (null: its own meter); outlives it.
    CAudioRecordingSink* recordingSink_ = nullptr;
    // false: the decoder gets silence instead of what the encoder sends.
    bool loopback_ = true;
    std::deque<uint8_t> link_;
    std::vector<uint8_t> sent_;
};

}  // namespace kestrel::test
