// Mixer controls for tests: elements and values held in memory.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "audio/MixerControls.h"

namespace kestrel {

class FakeControls final : public CMixerControls {
public:
    bool Open(int device) override {
        opened = device;
        // The requested device is recorded even when the open fails; only device 0 opens.
        return device == 0;
    }
    // Close just counts calls and clears no values.
    void Close() override { ++closes; }
    std::vector<MixerElement> Elements() override { return elements; }
    // The comma expression stores the value and then yields true. An index that fails Valid
    // short-circuits, leaving the output untouched and returning false.
    bool GetVolume(int e, long& v) override { return Valid(e) && (v = volume[e], true); }
    // Each setter marks the element changed even when the new value equals the old one.
    bool SetVolume(int e, long v) override { return Valid(e) && (volume[e] = v, Changed(e), true); }
    bool GetSwitch(int e, bool& on) override { return Valid(e) && (on = switches[e], true); }
    bool SetSwitch(int e, bool on) override { return Valid(e) && (switches[e] = on, Changed(e), true); }
    bool GetItem(int e, unsigned& item) override { return Valid(e) && (item = items[e], true); }
    bool SetItem(int e, unsigned item) override { return Valid(e) && (items[e] = item, Changed(e), true); }
    // Changes are reported, like a card's, whoever made them.
    std::vector<int> TakeChanged() override {
        std::vector<int> taken;
        // Swapping hands back the list and leaves it empty, so each change is reported once.
        taken.swap(changed);
        return taken;
    }
    void Changed(int e) {
        // Repeats collapse while first-change order is kept: changes to 2, then 0, then 2 again
        // give {2, 0}.
        if (std::find(changed.begin(), changed.end(), e) == changed.end()) changed.push_back(e);
    }

    // The four vectors grow together so that one index addresses all of them; new entries start at
    // 0, false and 0.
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
    std::vector<int> changed;  // elements changed since TakeChanged
    int opened = -1;
    int closes = 0;
};

// Passes every call on to controls the test keeps, so that it sees what the
// code under test did to them.
class SharedControls final : public CMixerControls {
public:
    // Holds the test's controls by reference, so they must outlive this wrapper. TakeChanged
    // through it also empties the test's own list.
    explicit SharedControls(FakeControls& c) : c_(c) {}
    bool Open(int device) override { return c_.Open(device); }
    void Close() override { c_.Close(); }
    std::vector<MixerElement> Elements() override { return c_.Elements(); }
    bool GetVolume(int e, long& v) override { return c_.GetVolume(e, v); }
    bool SetVolume(int e, long v) override { return c_.SetVolume(e, v); }
    bool GetSwitch(int e, bool& on) override { return c_.GetSwitch(e, on); }
    bool SetSwitch(int e, bool on) override { return c_.SetSwitch(e, on); }
    bool GetItem(int e, unsigned& item) override { return c_.GetItem(e, item); }
    bool SetItem(int e, unsigned item) override { return c_.SetItem(e, item); }
    std::vector<int> TakeChanged() override { return c_.TakeChanged(); }

private:
    FakeControls& c_;
};

}  // namespace kestrel
