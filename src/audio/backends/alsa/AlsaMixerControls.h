// CAlsaMixerControls: the simple mixer of the card behind a WAVE input device on ALSA.
#pragma once

#include <string>
#include <vector>

#include "audio/MixerControls.h"

typedef struct _snd_mixer snd_mixer_t;
typedef struct _snd_mixer_elem snd_mixer_elem_t;

namespace kestrel {

class CAlsaWaveSystem;

// Opens the control device of the input device's card ("hw:CARD=x" for a
// card's hardware device; the PCM's own name for "default" and "pulse") and
// reads its simple mixer elements that are active.
class CAlsaMixerControls final : public CMixerControls {
public:
    explicit CAlsaMixerControls(CAlsaWaveSystem& system) : system_(system) {}
    ~CAlsaMixerControls() override { Close(); }
    CAlsaMixerControls(const CAlsaMixerControls&) = delete;
    CAlsaMixerControls& operator=(const CAlsaMixerControls&) = delete;

    // The control device of an ALSA PCM name.
    static std::string ControlName(const std::string& pcm);

    bool Open(int device) override;
    void Close() override;
    std::vector<MixerElement> Elements() override { return elements_; }
    bool GetVolume(int element, long& value) override;
    bool SetVolume(int element, long value) override;
    bool GetSwitch(int element, bool& on) override;
    bool SetSwitch(int element, bool on) override;
    bool GetItem(int element, unsigned& item) override;
    bool SetItem(int element, unsigned item) override;
    int ChangeDescriptor() override;
    std::vector<int> TakeChanged() override;

private:
    snd_mixer_elem_t* Element(int element) const;
    static int OnElementEvent(snd_mixer_elem_t* e, unsigned mask);

    CAlsaWaveSystem& system_;
    snd_mixer_t* mixer_ = nullptr;
    std::vector<snd_mixer_elem_t*> handles_;
    std::vector<MixerElement> elements_;
    std::vector<bool> changed_;  // by element, since TakeChanged
};

}  // namespace kestrel
