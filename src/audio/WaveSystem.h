// CWaveSystem: the WAVE output and input devices of the system, by index, and opening one.
#pragma once

#include <memory>
#include <string>

#include "audio/MixerControls.h"
#include "audio/WaveDevice.h"

namespace kestrel {

// The format every WAVE device plays and records: 16-bit PCM.
struct WaveFormat {
    int rate = 48000;
    int channels = 2;
};

// The devices in a stable order, each with a readable name. Any one thread
// at a time.
class CWaveSystem {
public:
    virtual ~CWaveSystem() = default;

    virtual int NumDevices(bool output) = 0;
    // The name of device index when it takes 16-bit stereo at 48000 or 44100
    // Hz; false (name untouched) when it does not or does not exist.
    virtual bool UsableDevice(bool output, int index, std::string& name) = 0;
    // Opens device index for format. direct: the device must take the format
    // as it is; otherwise it may convert. A WaveResult; on kWaveOk device
    // holds the open device, whose callback is done.
    virtual int Open(bool output, int index, const WaveFormat& format, bool direct, WaveDoneCallback done,
                     std::unique_ptr<CWaveDevice>& device) = 0;
    // The mixer controls of the input devices' cards; null when the system
    // has none.
    virtual std::unique_ptr<CMixerControls> MixerControls() { return nullptr; }
};

}  // namespace kestrel
