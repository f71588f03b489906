// A driver of the ASIO host whose buffers a test reads and writes, and whose list it shapes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/AsioDriver.h"

namespace kestrel {

// A driver whose buffers the test reads and writes, and whose bufferSwitch
// the test calls in place of a driver thread.
struct FakeAsioSetup {
    // What Init returns; when it fails, ErrorMessage hands back message.
    bool init = true;
    std::string message = "no such device";
    double rate = 48000;
    bool rateSettable = true;
    int inputs = 2;
    int outputs = 2;
    int type = ASIOSTInt32LSB;
    int minimum = 64, maximum = 2048, preferred = 256, granularity = -1;
    int createResult = ASE_OK;
    int startResult = ASE_OK;
};

class FakeAsioDriver final : public CAsioDriver {
public:
    // The setup is held by reference, so a test can change it after the driver exists (rate,
    // rateSettable) and later calls follow. The setup must outlive the driver.
    explicit FakeAsioDriver(FakeAsioSetup& setup) : s_(setup) {}
    bool Init() override { return s_.init; }
    std::string ErrorMessage() override { return s_.message; }
    int GetChannels(int& inputs, int& outputs) override {
        inputs = s_.inputs;
        outputs = s_.outputs;
        return ASE_OK;
    }
    int GetSampleRate(double& rate) override {
        rate = s_.rate;
        return ASE_OK;
    }
    int CanSampleRate(double rate) override {
        // When the rate is fixed, only the current rate is accepted, e.g. 44100 passes and 48000
        // gives ASE_NoClock.
        return s_.rateSettable || rate == s_.rate ? ASE_OK : ASE_NoClock;
    }
    int SetSampleRate(double rate) override {
        // A refused change leaves the rate as it was.
        if (!s_.rateSettable) return ASE_NoClock;
        s_.rate = rate;
        return ASE_OK;
    }
    int GetBufferSize(int& minimum, int& maximum, int& preferred, int& granularity) override {
        minimum = s_.minimum;
        maximum = s_.maximum;
        preferred = s_.preferred;
        granularity = s_.granularity;
        return ASE_OK;
    }
    int GetChannelInfo(AsioChannelInfo& info) override {
        info.type = s_.type;
        // Names such as "in 0" or "out 1", built from the direction and the channel number.
        info.name = (info.isInput ? "in " : "out ") + std::to_string(info.channel);
        return ASE_OK;
    }
    // The callbacks are ignored because the test drives the buffer switches itself. A preset
    // failure returns before anything is allocated.
    int CreateBuffers(AsioBufferInfo* infos, int count, int bufferSize, const AsioCallbacks&) override {
        if (s_.createResult != ASE_OK) return s_.createResult;
        // For example, 256 frames of a 4-byte sample type give 1024 bytes per half.
        const size_t bytes = static_cast<size_t>(bufferSize * AsioSampleBytes(s_.type));
        for (int i = 0; i < count; ++i) {
            for (int h = 0; h < 2; ++h) {
                // Each half is its own zero-filled vector. A move of the outer vector keeps each
                // inner vector's heap block, so pointers already handed out stay valid as more are
                // added.
                memory_.emplace_back(bytes, 0);
                infos[i].buffers[h] = memory_.back().data();
            }
            // Infos are recorded in the order the host passed them, across every CreateBuffers
            // call, and Buffer's n indexes that order.
            all_.push_back(infos[i]);
        }
        return ASE_OK;
    }
    // The memory is kept, so buffer pointers stay readable until the driver goes.
    int DisposeBuffers() override { return ASE_OK; }
    int Start() override { return s_.startResult; }
    int Stop() override { return ASE_OK; }
    int ControlPanel() override { return ASE_NotPresent; }
    int OutputReady() override { return ASE_NotPresent; }

    // Buffer half h of the n-th buffer (inputs first, then outputs).
    uint8_t* Buffer(int n, int h) {
        // at() throws for an n past the recorded buffers; h is not checked.
        return static_cast<uint8_t*>(all_.at(static_cast<size_t>(n)).buffers[h]);
    }

private:
    FakeAsioSetup& s_;
    std::vector<std::vector<uint8_t>> memory_;
    std::vector<AsioBufferInfo> all_;
};

// One driver, made from setup.
class FakeAsioList final : public CAsioDriverList {
public:
    FakeAsioSetup setup;
    // The driver most recently created, so a test can reach its buffers through it.
    FakeAsioDriver* last = nullptr;
    bool Refresh() override { return true; }
    int Count() const override { return 1; }
    std::string Name(int) const override { return "Fake"; }
    std::unique_ptr<CAsioDriver> Create(int index) override {
        // Only index 0 exists, matching Count.
        if (index != 0) return nullptr;
        auto d = std::make_unique<FakeAsioDriver>(setup);
        last = d.get();
        return d;
    }
};

}  // namespace kestrel
