// CAlsaWaveSystem: the WAVE devices on ALSA: its PCM devices, in a stable order, opened direct or through a
// plug.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/WaveSystem.h"

namespace kestrel {

// The devices, read when made: the "default" PCM, the sound server's PCM
// ("pulse") when ALSA has it, then each card's hardware devices ("hw:...")
// in ALSA's order; both directions list the devices that have that
// direction. A direct open sets the format on the device as it is; the
// other goes through ALSA's plug, which converts rate, channels and sample
// format. Any one thread at a time.
class CAlsaWaveSystem final : public CWaveSystem {
public:
    struct Device {
        std::string pcm;   // the ALSA PCM name
        std::string name;  // for the lists
    };

    CAlsaWaveSystem();

    int NumDevices(bool output) override;
    bool UsableDevice(bool output, int index, std::string& name) override;
    int Open(bool output, int index, const WaveFormat& format, bool direct, WaveDoneCallback done,
             std::unique_ptr<CWaveDevice>& device) override;
    std::unique_ptr<CMixerControls> MixerControls() override;

    const std::vector<Device>& Devices(bool output) const { return output ? outputs_ : inputs_; }

    // The WaveResult of an ALSA error code from opening or setting up a PCM.
    static int ResultOf(int alsaError);

private:
    std::vector<Device> outputs_;
    std::vector<Device> inputs_;
};

}  // namespace kestrel
