// CAlsaMixerControls: the simple mixer of the card behind a WAVE input device on ALSA.
#include "audio/backends/alsa/AlsaMixerControls.h"

#include <alsa/asoundlib.h>

#include "audio/DeviceTrace.h"
#include "audio/backends/alsa/AlsaWaveSystem.h"

namespace kestrel {

std::string CAlsaMixerControls::ControlName(const std::string& pcm) {
    // A hardware name keeps its card and loses the device: "hw:1,0" becomes "hw:1"; other names,
    // such as "default", stay as they are.
    if (pcm.rfind("hw:", 0) == 0) return pcm.substr(0, pcm.find(','));
    return pcm;
}

bool CAlsaMixerControls::Open(int device) {
    // Close first, so opening again drops the old mixer and its elements.
    Close();
    const auto& devices = system_.Devices(false);
    if (device < 0 || device >= static_cast<int>(devices.size())) return false;
    const std::string name = ControlName(devices[static_cast<size_t>(device)].pcm);
    // Each step runs only after the ones before it succeed, and err holds the first failure.
    int err = snd_mixer_open(&mixer_, 0);
    if (err >= 0) err = snd_mixer_attach(mixer_, name.c_str());
    if (err >= 0) err = snd_mixer_selem_register(mixer_, nullptr, nullptr);
    if (err >= 0) err = snd_mixer_load(mixer_);
    // Change events are read without waiting, whenever asked for.
    snd_hctl_t* hctl = nullptr;
    // Non-blocking reads let TakeChanged return at once; a failure to get the control handle does
    // not fail the open.
    if (err >= 0 && snd_mixer_get_hctl(mixer_, name.c_str(), &hctl) >= 0) snd_hctl_nonblock(hctl, 1);
    if (err < 0) {
        DeviceTrace("CAlsaMixerControls: no mixer for %s: %s\n", name.c_str(), snd_strerror(err));
        // Close frees a mixer that was opened but not fully set up.
        Close();
        return false;
    }
    // Only active elements are kept, and the index of an element in handles_, elements_ and
    // changed_ is the element number the other methods take.
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e)) {
        if (!snd_mixer_selem_is_active(e)) continue;
        MixerElement m;
        m.name = snd_mixer_selem_get_name(e);
        m.volume = snd_mixer_selem_has_capture_volume(e) != 0;
        if (m.volume) snd_mixer_selem_get_capture_volume_range(e, &m.min, &m.max);
        m.captureSwitch = snd_mixer_selem_has_capture_switch(e) != 0;
        if (snd_mixer_selem_is_enum_capture(e)) {
            const int items = snd_mixer_selem_get_enum_items(e);
            for (int i = 0; i < items; ++i) {
                // An item whose name cannot be read keeps an empty name, so item numbers still
                // match their positions.
                char text[100] = {};
                if (snd_mixer_selem_get_enum_item_name(e, static_cast<unsigned>(i), sizeof text, text) < 0)
                    text[0] = 0;
                m.sourceItems.emplace_back(text);
            }
        }
        // ALSA keeps a pointer to this object for the callback, so it must stay at the same
        // address while the mixer is open.
        snd_mixer_elem_set_callback(e, &CAlsaMixerControls::OnElementEvent);
        snd_mixer_elem_set_callback_private(e, this);
        handles_.push_back(e);
        elements_.push_back(std::move(m));
    }
    changed_.assign(handles_.size(), false);
    return true;
}

void CAlsaMixerControls::Close() {
    if (mixer_) snd_mixer_close(mixer_);
    mixer_ = nullptr;
    handles_.clear();
    elements_.clear();
    changed_.clear();
}

int CAlsaMixerControls::OnElementEvent(snd_mixer_elem_t* e, unsigned mask) {
    // Removals and events without a value change set no flag.
    if (mask == SND_CTL_EVENT_MASK_REMOVE || !(mask & SND_CTL_EVENT_MASK_VALUE)) return 0;
    auto* self = static_cast<CAlsaMixerControls*>(snd_mixer_elem_get_callback_private(e));
    // The element is found by a linear search through handles_.
    for (size_t i = 0; self && i < self->handles_.size(); ++i) {
        if (self->handles_[i] == e) self->changed_[i] = true;
    }
    return 0;
}

int CAlsaMixerControls::ChangeDescriptor() {
    pollfd fd{};
    // Only the first poll descriptor is returned; -1 when the mixer is not open or has none.
    if (!mixer_ || snd_mixer_poll_descriptors(mixer_, &fd, 1) != 1) return -1;
    return fd.fd;
}

std::vector<int> CAlsaMixerControls::TakeChanged() {
    std::vector<int> elements;
    if (!mixer_) return elements;
    // The control device reads without waiting: this takes what has come.
    const int err = snd_mixer_handle_events(mixer_);
    if (err < 0) DeviceTrace("CAlsaMixerControls: change events: %s\n", snd_strerror(err));
    for (size_t i = 0; i < changed_.size(); ++i) {
        if (!changed_[i]) continue;
        changed_[i] = false;
        elements.push_back(static_cast<int>(i));
    }
    return elements;
}

snd_mixer_elem_t* CAlsaMixerControls::Element(int element) const {
    // An element number out of range gives null, so every getter and setter then returns false.
    return element >= 0 && element < static_cast<int>(handles_.size())
               ? handles_[static_cast<size_t>(element)]
               : nullptr;
}

bool CAlsaMixerControls::GetVolume(int element, long& value) {
    snd_mixer_elem_t* e = Element(element);
    // Reads the front left channel only, while SetVolume sets every channel.
    return e && snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &value) >= 0;
}

bool CAlsaMixerControls::SetVolume(int element, long value) {
    snd_mixer_elem_t* e = Element(element);
    return e && snd_mixer_selem_set_capture_volume_all(e, value) >= 0;
}

bool CAlsaMixerControls::GetSwitch(int element, bool& on) {
    snd_mixer_elem_t* e = Element(element);
    int value = 0;
    // On failure on is left untouched.
    if (!e || snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &value) < 0) return false;
    on = value != 0;
    return true;
}

bool CAlsaMixerControls::SetSwitch(int element, bool on) {
    snd_mixer_elem_t* e = Element(element);
    return e && snd_mixer_selem_set_capture_switch_all(e, on ? 1 : 0) >= 0;
}

bool CAlsaMixerControls::GetItem(int element, unsigned& item) {
    snd_mixer_elem_t* e = Element(element);
    return e && snd_mixer_selem_get_enum_item(e, SND_MIXER_SCHN_FRONT_LEFT, &item) >= 0;
}

bool CAlsaMixerControls::SetItem(int element, unsigned item) {
    snd_mixer_elem_t* e = Element(element);
    return e && snd_mixer_selem_set_enum_item(e, SND_MIXER_SCHN_FRONT_LEFT, item) >= 0;
}

}  // namespace kestrel
