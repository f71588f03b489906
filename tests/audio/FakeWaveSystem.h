// A WAVE system for tests: devices that keep the headers handed to them until the test returns them.
#pragma once

#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeMixerControls.h"
#include "audio/WaveSystem.h"

namespace kestrel {

class FakeWaveDevice final : public CWaveDevice {
public:
    FakeWaveDevice(bool output, WaveFormat format, bool direct, WaveDoneCallback done)
        : output(output), format(format), direct(direct), done_(std::move(done)) {}
    int Add(WaveHeader* h) override {
        if (!h || !h->data || h->bytes <= 0) return kWaveInvalidParam;
        for (WaveHeader* q : queue) {
            if (q == h) return kWaveStillPlaying;
        }
        h->done = false;
        h->recorded = 0;
        queue.push_back(h);
        if (output) played.emplace_back(h->data, h->data + h->bytes);
        return kWaveOk;
    }
    int Start() override {
        started = true;
        return startResult;
    }
    int Pause() override {
        paused = true;
        return kWaveOk;
    }
    int Restart() override {
        paused = false;
        return kWaveOk;
    }
    int Reset() override {
        ++resets;
        while (!queue.empty()) ReturnFront(0, {}, 0);
        return kWaveOk;
    }
    // Returns up to n headers, oldest first; input headers are filled with
    // samples from source (repeated), or value when it is empty.
    int Return(int n, const std::vector<int16_t>& source = {}, int16_t value = 1000) {
        int count = 0;
        for (; count < n && !queue.empty(); ++count) ReturnFront(queue.front()->bytes, source, value);
        return count;
    }

    const bool output;
    const WaveFormat format;
    const bool direct;
    std::deque<WaveHeader*> queue;
    std::vector<std::vector<uint8_t>> played;  // each block as it was added
    bool paused = false;
    bool started = false;
    int startResult = kWaveOk;
    int resets = 0;

private:
    void ReturnFront(int bytes, const std::vector<int16_t>& source, int16_t value) {
        WaveHeader* h = queue.front();
        queue.pop_front();
        if (!output) {
            auto* s = reinterpret_cast<int16_t*>(h->data);
            for (int i = 0; i < bytes / 2; ++i) {
                s[i] =
                    source.empty() ? value : source[static_cast<size_t>(recordedSamples_++) % source.size()];
            }
            h->recorded = bytes;
        }
        if (done_) done_(h);
        h->done = true;
    }

    WaveDoneCallback done_;
    int64_t recordedSamples_ = 0;
};

// One output and one input device; Open gives back the results set here.
class FakeWaveSystem final : public CWaveSystem {
public:
    int NumDevices(bool) override { return 1; }
    bool UsableDevice(bool, int index, std::string& name) override {
        if (index != 0) return false;
        name = "Fake";
        return true;
    }
    int Open(bool output, int index, const WaveFormat& format, bool direct, WaveDoneCallback done,
             std::unique_ptr<CWaveDevice>& device) override {
        opens.push_back(direct);
        if (index != 0) return kWaveBadDeviceId;
        const int result = direct ? directResult : mappedResult;
        if (result != kWaveOk) return result;
        auto d = std::make_unique<FakeWaveDevice>(output, format, direct, std::move(done));
        (output ? lastOutput : lastInput) = d.get();
        device = std::move(d);
        return kWaveOk;
    }

    std::unique_ptr<CMixerControls> MixerControls() override {
        return mixer ? std::make_unique<SharedControls>(*mixer) : nullptr;
    }

    std::optional<FakeControls> mixer;  // the input devices' mixer, when set
    int directResult = kWaveOk;
    int mappedResult = kWaveOk;
    std::vector<bool> opens;  // direct or not, each attempt
    FakeWaveDevice* lastOutput = nullptr;
    FakeWaveDevice* lastInput = nullptr;
};

}  // namespace kestrel
