// CInputMixer: the mixer of the configured WAVE input: its recording source and the volume of its line.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/Mixer.h"
#include "audio/MixerControls.h"
#include "audio/WaveSystem.h"

namespace kestrel {

// Holds the mixer of the WAVE input device the settings choose while WAVE
// devices are the interface kind in use. Apply makes the configured line
// (its identifier, as the device lists store it) the card's recording
// source; the line's volume control is the input level, and a change of it
// made anywhere (another mixer program, the card itself) is reported. UI
// thread.
class CInputMixer {
public:
    // The mixers of system's input devices; null: no device has a mixer.
    explicit CInputMixer(std::unique_ptr<CWaveSystem> system);

    // With the WAVE kind, opens the mixer of input device card and selects
    // line as the recording source; any other kind closes the mixer. False
    // when nothing was selected: no mixer, no line of that identifier, or
    // the card refused (the source is then left as it was).
    bool Apply(int interfaceKind, int card, int line);

    // The configured line's volume control: its range and value (-1 without
    // one), and setting it.
    bool VolumeRange(long& min, long& max) const;
    long Volume();
    bool SetVolume(long value);

    // A descriptor that becomes readable when a control of the card changes;
    // -1 without one.
    int ChangeDescriptor() { return mixer_ ? mixer_->ChangeDescriptor() : -1; }
    // True, with its value, when the configured line's volume changed since
    // the last call. Never blocks.
    bool TakeVolumeChange(long& value);

private:
    std::unique_ptr<CWaveSystem> system_;
    std::unique_ptr<CMixerControls> controls_;  // after their system: they refer to it
    std::unique_ptr<CMixer> mixer_;             // after its controls: it refers to them
    uint32_t line_ = 0;
};

}  // namespace kestrel
