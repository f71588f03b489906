// CMixer: the recording lines of a WAVE input device's mixer: their volume, mute and the recording source.
#include "audio/Mixer.h"

#include <algorithm>

namespace kestrel {
namespace {

// Line identifiers start at this value: the destination gets it and each source gets it plus its
// index in lines_. Control identifiers are built from the offset from this value, so it never
// appears in a control id.
constexpr uint32_t kFirstLineId = 0x10000;
// Names of the element that is the card's own capture (the destination).
bool IsCaptureName(const std::string& name) {
    return name == "Capture";
}

}  // namespace

// Close runs first so a reopen starts from an empty table. open_ is set before the elements are
// read so that a later Close also closes the controls. Among the elements, the first one with
// source items becomes the destination's selection. An element named Capture that has a volume
// becomes the destination's volume. Elements with neither a volume nor a capture switch are
// skipped. Every other element becomes a source line.
bool CMixer::Open(int device, bool recording) {
    Close();
    if (!recording || !controls_.Open(device)) return false;
    open_ = true;
    const std::vector<MixerElement> elements = controls_.Elements();
    Line destination;
    destination.id = kFirstLineId;
    destination.name = "Capture";
    std::vector<Line> sources;
    for (size_t i = 0; i < elements.size(); ++i) {
        const MixerElement& e = elements[i];
        const int index = static_cast<int>(i);
        if (!e.sourceItems.empty()) {
            // An enumerated capture source selects among its items.
            if (destination.controls[kSelect / 10 - 1].element < 0) {
                destination.controls[kSelect / 10 - 1] = {index, static_cast<int>(e.sourceItems.size()), 0,
                                                          static_cast<long>(e.sourceItems.size()) - 1};
                selectItems_ = e.sourceItems;
                selectIsEnum_ = true;
            }
            continue;
        }
        // A Capture element without a volume falls through here and may still become a source line
        // through its capture switch.
        if (IsCaptureName(e.name) && e.volume) {
            destination.controls[kVolume / 10 - 1] = {index, 1, e.min, e.max};
            continue;
        }
        if (!e.volume && !e.captureSwitch) continue;
        Line line;
        line.name = e.name;
        if (e.volume) line.controls[kVolume / 10 - 1] = {index, 1, e.min, e.max};
        if (e.captureSwitch) line.controls[kMute / 10 - 1] = {index, 1, 0, 1};
        sources.push_back(std::move(line));
    }
    // Without an enumerated source the capture switches of the sources
    // select, one item per line.
    if (!selectIsEnum_) {
        // Only sources with a capture switch give an item, so item i is selectElements_[i], in the
        // same order as selectItems_.
        for (const Line& l : sources) {
            const int element = l.controls[kMute / 10 - 1].element;
            if (element < 0) continue;
            selectItems_.push_back(l.name);
            selectElements_.push_back(element);
        }
        // The selection points at the first switch, and its range is 0..1 because each item is a
        // separate on/off switch. When no source has a switch, the destination gets no selection
        // control.
        if (!selectItems_.empty()) {
            destination.controls[kSelect / 10 - 1] = {selectElements_.front(),
                                                      static_cast<int>(selectItems_.size()), 0, 1};
        }
    }
    lines_.push_back(std::move(destination));
    for (Line& l : sources) {
        // The destination is already in lines_, so the first source gets kFirstLineId + 1. For
        // example, two sources get 0x10001 and 0x10002.
        l.id = kFirstLineId + static_cast<uint32_t>(lines_.size());
        lines_.push_back(std::move(l));
    }
    return true;
}

void CMixer::Close() {
    if (open_) controls_.Close();
    open_ = false;
    lines_.clear();
    selectItems_.clear();
    selectElements_.clear();
    selectIsEnum_ = false;
}

const CMixer::Line* CMixer::Find(uint32_t lineId) const {
    for (const Line& l : lines_) {
        if (l.id == lineId) return &l;
    }
    return nullptr;
}

// A kind maps to slot kind / 10 - 1 (10 gives 0, 40 gives 3), and any other value gives null.
// kPeakMeter is never filled by Open, so it always gives null here.
const CMixer::Control* CMixer::ControlOf(const Line& line, int kind) {
    if (kind != kVolume && kind != kMute && kind != kPeakMeter && kind != kSelect) return nullptr;
    const Control& c = line.controls[kind / 10 - 1];
    return c.element >= 0 ? &c : nullptr;
}

bool CMixer::GetLine(int index, uint32_t& lineId, std::string& name, int kind) const {
    if (index < 0 || index >= GetLineCount()) return false;
    const Line& l = lines_[static_cast<size_t>(index)];
    if (!ControlOf(l, kind)) return false;
    if (kind == kVolume && !ControlOf(l, kVolume) && ControlOf(l, kSelect)) return false;
    lineId = l.id;
    name = l.name;
    return true;
}

bool CMixer::LineAt(int index, uint32_t& lineId, std::string& name) const {
    if (index < 0 || index >= GetLineCount()) return false;
    lineId = lines_[static_cast<size_t>(index)].id;
    name = lines_[static_cast<size_t>(index)].name;
    return true;
}

bool CMixer::GetLineName(uint32_t lineId, std::string& name) const {
    const Line* l = Find(lineId);
    if (!l) return false;
    name = l->name;
    return true;
}

int CMixer::GetControlId(uint32_t lineId, int kind) const {
    const Line* l = Find(lineId);
    if (!l || !ControlOf(*l, kind)) return -1;
    return static_cast<int>((l->id - kFirstLineId) * 64 + static_cast<uint32_t>(kind));
}

int CMixer::GetControlItems(uint32_t lineId, int kind) const {
    const Line* l = Find(lineId);
    const Control* c = l ? ControlOf(*l, kind) : nullptr;
    return c ? c->items : -1;
}

bool CMixer::GetControlRange(uint32_t lineId, int kind, long& min, long& max) const {
    const Line* l = Find(lineId);
    const Control* c = l ? ControlOf(*l, kind) : nullptr;
    if (!c) return false;
    min = c->min;
    max = c->max;
    return true;
}

long CMixer::GetValue(uint32_t lineId, int kind) {
    const Line* l = Find(lineId);
    const Control* c = l ? ControlOf(*l, kind) : nullptr;
    if (!c) return -1;
    if (kind == kVolume) {
        long v = 0;
        return controls_.GetVolume(c->element, v) ? v : -1;
    }
    if (kind == kMute) {
        bool on = false;
        // A switch that is on means the line is recorded, so on maps to 0 (not muted) and off maps
        // to 1. A selection made of switches has no single value, so it falls through to -1.
        return controls_.GetSwitch(c->element, on) ? (on ? 0 : 1) : -1;
    }
    if (kind == kSelect && selectIsEnum_) {
        unsigned item = 0;
        return controls_.GetItem(c->element, item) ? static_cast<long>(item) : -1;
    }
    return -1;
}

bool CMixer::SetValue(uint32_t lineId, int kind, long value) {
    const Line* l = Find(lineId);
    const Control* c = l ? ControlOf(*l, kind) : nullptr;
    if (!c) return false;
    if (kind == kVolume) return value >= c->min && value <= c->max && controls_.SetVolume(c->element, value);
    // Value 0 turns the capture switch on (not muted); any other value turns it off.
    if (kind == kMute) return controls_.SetSwitch(c->element, value == 0);
    if (kind == kSelect && selectIsEnum_) {
        return value >= 0 && value < c->items && controls_.SetItem(c->element, static_cast<unsigned>(value));
    }
    return false;
}

const CMixer::Control* CMixer::ControlById(int controlId, const Line** line) const {
    if (controlId < 0) return nullptr;
    // The line is handed back even when it lacks that kind of control.
    const Line* l = Find(kFirstLineId + static_cast<uint32_t>(controlId / 64));
    const Control* c = l ? ControlOf(*l, controlId % 64) : nullptr;
    if (line) *line = l;
    return c;
}

bool CMixer::GetListTexts(int controlId, std::vector<std::string>& items) const {
    if (controlId % 64 != kSelect || !ControlById(controlId, nullptr)) return false;
    items = selectItems_;
    return true;
}

bool CMixer::SetBooleans(int controlId, const std::vector<bool>& on) {
    if (controlId % 64 != kSelect || !ControlById(controlId, nullptr) || on.size() != selectItems_.size())
        return false;
    // With an enumerated source, the first true entry is selected and the rest are ignored. When
    // all entries are false, nothing is set and the result is false.
    if (selectIsEnum_) {
        for (size_t i = 0; i < on.size(); ++i) {
            if (on[i])
                return controls_.SetItem(lines_[0].controls[kSelect / 10 - 1].element,
                                         static_cast<unsigned>(i));
        }
        return false;
    }
    bool ok = true;
    // SetSwitch comes before && so every switch is set even after one fails; ok ends up false if
    // any switch failed.
    for (size_t i = 0; i < on.size(); ++i) ok = controls_.SetSwitch(selectElements_[i], on[i]) && ok;
    return ok;
}

bool CMixer::SelectSourceOfLine(uint32_t lineId) {
    std::string name;
    return GetLineName(lineId, name) && SelectSource(name);
}

std::vector<int> CMixer::TakeChangedControls() {
    std::vector<int> ids;
    if (!open_) return ids;
    // The changed elements are taken from the card once per call, so a second call reports only
    // newer changes.
    const std::vector<int> elements = controls_.TakeChanged();
    auto changed = [&elements](int element) {
        return std::find(elements.begin(), elements.end(), element) != elements.end();
    };
    for (const Line& l : lines_) {
        for (int kind = kVolume; kind <= kSelect; kind += 10) {
            const Control* c = ControlOf(l, kind);
            if (!c) continue;
            // Capture switches that select do so together.
            const bool hit = kind == kSelect && !selectIsEnum_
                                 ? std::any_of(selectElements_.begin(), selectElements_.end(), changed)
                                 : changed(c->element);
            if (hit) ids.push_back(GetControlId(l.id, kind));
        }
    }
    return ids;
}

bool CMixer::SelectSource(const std::string& name) {
    if (lines_.empty()) return false;
    // Only the destination, entry 0, can carry a selection control.
    const int control = GetControlId(lines_[0].id, kSelect);
    if (control < 0) return false;
    for (size_t i = 0; i < selectItems_.size(); ++i) {
        if (selectItems_[i] != name) continue;
        // All other items are set to false, so in switch mode exactly one source stays switched
        // on.
        std::vector<bool> on(selectItems_.size(), false);
        on[i] = true;
        return SetBooleans(control, on);
    }
    return false;
}

}  // namespace kestrel
