// Mixer controls for tests: elements and values held in memory.
#pragma once

#include <string>
#include <vector>

#include "audio/MixerControls.h"

namespace kestrel {

class FakeControls final : public CMixerControls {
public:
    bool Open(int device) override {
        opened = device;
        return device == 0;
    }
    void Close() override { ++closes; }
    std::vector<MixerElement> Elements() override { return elements; }
    bool GetVolume(int e, long& v) override { return Valid(e) && (v = volume[e], true); }
    bool SetVolume(int e, long v) override { return Valid(e) && (volume[e] = v, true); }
    bool GetSwitch(int e, bool& on) override { return Valid(e) && (on = switches[e], true); }
    bool SetSwitch(int e, bool on) override { return Valid(e) && (switches[e] = on, true); }
    bool GetItem(int e, unsigned& item) override { return Valid(e) && (item = items[e], true); }
    bool SetItem(int e, unsigned item) override { return Valid(e) && (items[e] = item, true); }

    void Add(MixerElement e) {
        elements.push_back(std::move(e));
        volume.push_back(0);
        switches.push_back(false);
        items.push_back(0);
    }
    bool Valid(int e) const { return e >= 0 && e < static_cast<int>(elements.size()); }

    std::vector<MixerElement> elements;
    std::vector<long> volume;
    std::vector<bool> switches;
    std::vector<unsigned> items;
    int opened = -1;
    int closes = 0;
};

}  // namespace kestrel
