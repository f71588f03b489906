// CWaveCatalog: the usable WAVE devices and their recording lines for the device lists, read from the WAVE
// system.
#include "audio/WaveCatalog.h"

namespace kestrel {

// The mixer object exists only when the WAVE system provides mixer controls; without them every
// source-line query finds no mixer.
CWaveCatalog::CWaveCatalog(CWaveSystem& system) : system_(system), controls_(system.MixerControls()) {
    if (controls_) mixer_ = std::make_unique<CMixer>(*controls_);
}

CMixer* CWaveCatalog::MixerOf(int device) {
    if (!mixer_) return nullptr;
    // A mixer is opened only when the device changes, and a failed open is remembered as well, so
    // the same device is not tried again until another device has been asked for.
    if (device != mixerDevice_) {
        mixerDevice_ = device;
        mixerOpen_ = mixer_->Open(device, true);
    }
    return mixerOpen_ ? mixer_.get() : nullptr;
}

int CWaveCatalog::NumSourceLines(int device) {
    CMixer* mixer = MixerOf(device);
    return mixer ? mixer->GetLineCount() : 0;
}

bool CWaveCatalog::SourceLineName(int device, int line, std::string& name) {
    CMixer* mixer = MixerOf(device);
    uint32_t id = 0;
    return mixer && mixer->LineAt(line, id, name);
}

int CWaveCatalog::SourceLineId(int device, int line) {
    CMixer* mixer = MixerOf(device);
    uint32_t id = 0;
    std::string name;
    // Both a missing mixer and an unknown line give id 0.
    return mixer && mixer->LineAt(line, id, name) ? static_cast<int>(id) : 0;
}

}  // namespace kestrel
