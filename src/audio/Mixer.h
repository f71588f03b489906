// CMixer: the recording lines of a WAVE input device's mixer: their volume, mute and the recording source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/MixerControls.h"

namespace kestrel {

// The line table of a recording mixer: entry 0 is the destination (the
// card's capture), entries 1 ... n its source lines (every element with a
// capture volume or switch). Each line may have a control of each kind:
// 10 volume, 20 mute, 30 peak meter (never, on this system), 40 recording
// source selection (the destination only: an enumerated capture source, its
// items; else the sources' capture switches, one item per line). Line and
// control identifiers are stable while the mixer is open.
class CMixer {
public:
    static constexpr int kVolume = 10;
    static constexpr int kMute = 20;
    static constexpr int kPeakMeter = 30;
    static constexpr int kSelect = 40;

    explicit CMixer(CMixerControls& controls) : controls_(controls) {}
    ~CMixer() { Close(); }
    CMixer(const CMixer&) = delete;
    CMixer& operator=(const CMixer&) = delete;

    // Reads the lines of WAVE input device's mixer; false (table empty) when
    // it has none. Only recording mixers are read here.
    bool Open(int device, bool recording);
    void Close();

    int GetLineCount() const { return static_cast<int>(lines_.size()); }
    // The identifier and name of entry index, whatever its controls.
    bool LineAt(int index, uint32_t& lineId, std::string& name) const;
    // False when index is out of range or the line lacks a control of kind;
    // for kind 10 also a line with a selection control but no volume.
    bool GetLine(int index, uint32_t& lineId, std::string& name, int kind) const;
    bool GetLineName(uint32_t lineId, std::string& name) const;
    int GetControlId(uint32_t lineId, int kind) const;
    int GetControlItems(uint32_t lineId, int kind) const;
    bool GetControlRange(uint32_t lineId, int kind, long& min, long& max) const;
    // One value: the volume, 1 when muted, or the selected item; -1 on failure.
    long GetValue(uint32_t lineId, int kind);
    bool SetValue(uint32_t lineId, int kind, long value);
    // The item names and states of a selection control.
    bool GetListTexts(int controlId, std::vector<std::string>& items) const;
    bool SetBooleans(int controlId, const std::vector<bool>& on);
    // Makes the selection item named name the recording source (the first
    // with that name); false, nothing changed, when no item has it.
    bool SelectSource(const std::string& name);
    // The same by the name of the line lineId.
    bool SelectSourceOfLine(uint32_t lineId);

    // A descriptor that becomes readable when a control of the mixer changes
    // (here or elsewhere); -1 when the card does not report changes.
    int ChangeDescriptor() { return open_ ? controls_.ChangeDescriptor() : -1; }
    // The identifiers (as GetControlId gives them) of the controls whose
    // values changed since the last call. Never blocks.
    std::vector<int> TakeChangedControls();

private:
    struct Control {
        int element = -1;  // -1: none
        int items = 1;
        long min = 0;
        long max = 0;
    };
    struct Line {
        uint32_t id = 0;
        std::string name;
        Control controls[4];  // by kind / 10 - 1
    };
    const Line* Find(uint32_t lineId) const;
    static const Control* ControlOf(const Line& line, int kind);
    const Control* ControlById(int controlId, const Line** line) const;

    CMixerControls& controls_;
    bool open_ = false;
    std::vector<Line> lines_;
    std::vector<std::string> selectItems_;
    std::vector<int> selectElements_;  // the switch of each item (mixer-like selection)
    bool selectIsEnum_ = false;
};

}  // namespace kestrel
