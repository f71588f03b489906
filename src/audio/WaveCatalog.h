// CWaveCatalog: the usable WAVE devices and their recording lines for the device lists, read from the WAVE
// system.
#pragma once

#include <memory>
#include <string>

#include "audio/AudioDevices.h"
#include "audio/Mixer.h"
#include "audio/WaveSystem.h"

namespace kestrel {

// Answers the device lists from a WAVE system; the source lines of an input
// device are its mixer's lines (CMixer), read when asked for and kept until
// another device's are asked for. Any one thread at a time.
class CWaveCatalog final : public CWaveDeviceCatalog {
public:
    explicit CWaveCatalog(CWaveSystem& system);

    int NumInputDevices() override { return system_.NumDevices(false); }
    int NumOutputDevices() override { return system_.NumDevices(true); }
    bool UsableInput(int device, std::string& name) override {
        return system_.UsableDevice(false, device, name);
    }
    bool UsableOutput(int device, std::string& name) override {
        return system_.UsableDevice(true, device, name);
    }
    int NumSourceLines(int device) override;
    bool SourceLineName(int device, int line, std::string& name) override;
    int SourceLineId(int device, int line) override;

private:
    // The mixer of device, read once; null when it has none.
    CMixer* MixerOf(int device);

    CWaveSystem& system_;
    std::unique_ptr<CMixerControls> controls_;
    std::unique_ptr<CMixer> mixer_;
    int mixerDevice_ = -1;
    bool mixerOpen_ = false;
};

}  // namespace kestrel
