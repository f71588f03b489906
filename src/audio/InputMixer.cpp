// CInputMixer: the mixer of the configured WAVE input: its recording source and the volume of its line.
#include "audio/InputMixer.h"

#include <algorithm>
#include <vector>

#include "audio/AudioDevices.h"
#include "audio/DeviceTrace.h"

namespace kestrel {

// Without a WAVE system, or without mixer controls from it, mixer_ stays null and every method
// below answers false, -1 or nothing.
CInputMixer::CInputMixer(std::unique_ptr<CWaveSystem> system) : system_(std::move(system)) {
    if (system_) controls_ = system_->MixerControls();
    if (controls_) mixer_ = std::make_unique<CMixer>(*controls_);
}

bool CInputMixer::Apply(int interfaceKind, int card, int line) {
    if (!mixer_) return false;
    // Stored before any check, so the volume methods follow the configured line even when this
    // call returns false.
    line_ = static_cast<uint32_t>(line);
    // Opened afresh each time: the card's controls may have changed since.
    if (interfaceKind != AIK_WAVE || !mixer_->Open(card, true)) {
        mixer_->Close();
        return false;
    }
    if (!mixer_->SelectSourceOfLine(line_)) {
        DeviceTrace("CInputMixer.Apply: line %d of input device %d is not a recording source\n", line, card);
        return false;
    }
    return true;
}

bool CInputMixer::VolumeRange(long& min, long& max) const {
    return mixer_ && mixer_->GetControlRange(line_, CMixer::kVolume, min, max);
}

long CInputMixer::Volume() {
    return mixer_ ? mixer_->GetValue(line_, CMixer::kVolume) : -1;
}

bool CInputMixer::SetVolume(long value) {
    return mixer_ && mixer_->SetValue(line_, CMixer::kVolume, value);
}

bool CInputMixer::TakeVolumeChange(long& value) {
    if (!mixer_) return false;
    // Taking the list clears it, so changes of other controls are dropped here; the result is true
    // only when the line's volume control is among them and its value can be read.
    const std::vector<int> changed = mixer_->TakeChangedControls();
    const int volume = mixer_->GetControlId(line_, CMixer::kVolume);
    if (volume < 0 || std::find(changed.begin(), changed.end(), volume) == changed.end()) return false;
    value = Volume();
    return value >= 0;
}

}  // namespace kestrel
