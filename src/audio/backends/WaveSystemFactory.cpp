// The WAVE devices of this build: ALSA's PCM devices, when this build has ALSA.
#include "audio/backends/WaveSystemFactory.h"

#if KESTREL_WITH_ALSA
#include "audio/backends/alsa/AlsaWaveSystem.h"
#endif

namespace kestrel {
namespace {

class CNoWaveDevices final : public CWaveSystem {
public:
    int NumDevices(bool) override { return 0; }
    bool UsableDevice(bool, int, std::string&) override { return false; }
    int Open(bool, int, const WaveFormat&, bool, WaveDoneCallback, std::unique_ptr<CWaveDevice>&) override {
        return kWaveBadDeviceId;
    }
};

}  // namespace

std::unique_ptr<CWaveSystem> CreateWaveSystem() {
#if KESTREL_WITH_ALSA
    return std::make_unique<CAlsaWaveSystem>();
#else
    return std::make_unique<CNoWaveDevices>();
#endif
}

}  // namespace kestrel
