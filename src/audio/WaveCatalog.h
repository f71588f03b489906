// CWaveCatalog: the usable WAVE devices for the device lists, read from the WAVE system.
#pragma once

#include <string>

#include "audio/AudioDevices.h"
#include "audio/WaveSystem.h"

namespace kestrel {

// Answers the device lists from a WAVE system. The input devices' mixers
// are not read here: each input device has no source lines. Any one thread
// at a time.
class CWaveCatalog final : public CWaveDeviceCatalog {
public:
    explicit CWaveCatalog(CWaveSystem& system) : system_(system) {}

    int NumInputDevices() override { return system_.NumDevices(false); }
    int NumOutputDevices() override { return system_.NumDevices(true); }
    bool UsableInput(int device, std::string& name) override {
        return system_.UsableDevice(false, device, name);
    }
    bool UsableOutput(int device, std::string& name) override {
        return system_.UsableDevice(true, device, name);
    }
    int NumSourceLines(int) override { return 0; }
    bool SourceLineName(int, int, std::string&) override { return false; }
    int SourceLineId(int, int) override { return 0; }

private:
    CWaveSystem& system_;
};

}  // namespace kestrel
