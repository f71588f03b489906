// CMixerControls: the simple mixer controls of a WAVE input device's card, as CMixer reads and sets them.
#pragma once

#include <string>
#include <vector>

namespace kestrel {

// One control element of a card's simple mixer, as it concerns recording.
struct MixerElement {
    std::string name;
    bool volume = false;  // a capture volume, from min to max
    long min = 0;
    long max = 0;
    bool captureSwitch = false;            // a capture switch (on: recorded)
    std::vector<std::string> sourceItems;  // an enumerated capture source: its items
};

// The controls of one card, by element index. Any one thread at a time.
class CMixerControls {
public:
    virtual ~CMixerControls() = default;
    // Opens the mixer of WAVE input device index's card; false without one.
    virtual bool Open(int device) = 0;
    virtual void Close() = 0;
    virtual std::vector<MixerElement> Elements() = 0;
    virtual bool GetVolume(int element, long& value) = 0;
    virtual bool SetVolume(int element, long value) = 0;
    virtual bool GetSwitch(int element, bool& on) = 0;
    virtual bool SetSwitch(int element, bool on) = 0;
    virtual bool GetItem(int element, unsigned& item) = 0;
    virtual bool SetItem(int element, unsigned item) = 0;
    // A descriptor that becomes readable when a control of the card changes,
    // whoever changed it; -1 when the card does not report changes.
    virtual int ChangeDescriptor() { return -1; }
    // The elements whose values changed since the last call, each once, in
    // element order. Never blocks.
    virtual std::vector<int> TakeChanged() { return {}; }
};

}  // namespace kestrel
