// CAudioDevices: the sound-interface kinds, their device lists and the device error texts.
#include "audio/AudioDevices.h"

#include <cstdio>

#include "audio/EndpointComponent.h"
#include "store/LanguageTable.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

// Size of the stack buffers that receive endpoint names, both in AddSharedEntries and in
// DeviceDescription.
constexpr int kEndpointNameBytes = 100;

// Formats two integers into a 64-byte buffer. snprintf cuts off longer output, so the result has
// at most 63 characters. Callers only pass short "%d/%d" formats.
std::string Printf(const char* format, int a, int b) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// One ASIO channel-pair entry. For example, driver 1, channel 2, "Card" and "In 3" give
// "ASIO\t1/2\tCard (In 3)".
std::string AsioEntry(int driver, int channel, const std::string& driverName,
                      const std::string& channelName) {
    return Printf("ASIO\t%d/%d\t", driver, channel) + driverName + " (" + channelName + ")";
}

// The trailing tab keeps selection exact. The prefix "ASIO\t1/2\t" cannot match "ASIO\t1/20\t",
// because after the "2" it wants a tab, not a "0".
std::string AsioPrefix(int driver, int channel) {
    return Printf("ASIO\t%d/%d\t", driver, channel);
}
// The sub-index is always 0. The endpoint number is its position in the enumeration, so the stored
// setting selects by position, not by name.
std::string SharedPrefix(int endpoint) {
    return Printf("CoreAudio\t%d/%d\t", endpoint, 0);
}

// When text is shorter than prefix, compare looks at the whole text, finds a difference and
// returns false.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Adds the shared-mode entries of one direction; selects the one named by
// the setting when select is set.
void AddSharedEntries(CEndpointComponent& component, int direction, int current, bool select,
                      AudioDeviceList& list) {
    // There is no early return in the loop, so every enumeration handle created here reaches
    // EnumRelease.
    uint32_t e = component.EnumCreate(direction);
    int count = component.EnumGetNumEndPoints(e);
    for (int i = 0; i < count; ++i) {
        char name[kEndpointNameBytes];
        // An endpoint whose name cannot be read is skipped, but i still counts it, so later
        // entries keep their enumeration positions.
        if (!component.EnumGetEndPointName(e, i, name, sizeof name)) continue;
        // The trailing blank is dropped again by SplitDeviceEntry when the description is read
        // back.
        std::string entry = SharedPrefix(i) + name + " ";
        // Only the first match is selected. A selection made earlier in the same list, such as an
        // ASIO input, is kept.
        if (select && list.selected < 0 && StartsWith(entry, SharedPrefix(current))) {
            list.selected = static_cast<int>(list.entries.size());
        }
        list.entries.push_back(std::move(entry));
    }
    component.EnumRelease(e);
}

// The kind letter and the two numbers of an entry; false when the text has
// no index part or its numbers cannot be read.
bool ParseEntry(std::string_view text, char& kind, int& a, int& b) {
    // Needs a non-empty text with at least one character after the first tab. The kind is the
    // entry's first letter, such as 'A' from "ASIO".
    size_t tab = text.find('\t');
    if (text.empty() || tab == std::string_view::npos || tab + 1 >= text.size()) return false;
    kind = text[0];
    std::string rest(text.substr(tab + 1));
    // Succeeds once both numbers are read. For "WAVE\t3/1\tMic - Line" this gives a=3 and b=1; the
    // literal " -" in the format does not change the count.
    return std::sscanf(rest.c_str(), "%d/%d -", &a, &b) == 2;
}

}  // namespace

// For "CoreAudio\t2/0\tSpeakers " this gives "CoreAudio", "2/0" and "Speakers". Without a tab the
// whole text is the word and the other parts stay empty.
AudioDeviceEntryParts SplitDeviceEntry(std::string_view entry) {
    AudioDeviceEntryParts parts;
    const size_t first = entry.find('\t');
    parts.word = entry.substr(0, first);
    if (first == std::string_view::npos) return parts;
    const size_t second = entry.find('\t', first + 1);
    // Without a second tab, the length npos takes everything after the first tab as the index.
    parts.index = entry.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
    if (second != std::string_view::npos) parts.description = entry.substr(second + 1);
    while (!parts.description.empty() && parts.description.back() == ' ') parts.description.remove_suffix(1);
    return parts;
}

int DeviceEntryKind(std::string_view entry) {
    // Only the first character counts, so any word starting with 'W' maps to WAVE.
    switch (entry.empty() ? '\0' : entry[0]) {
        case 'W':
            return AIK_WAVE;
        case 'A':
            return AIK_ASIO;
        case 'C':
            return AIK_SHARED;
        default:
            return 0;
    }
}

// sharedAvailable_ is false whenever no component is given, so every dereference of shared_ below
// is guarded by that flag.
CAudioDevices::CAudioDevices(CSettings& settings, CEndpointComponent* shared, bool sharedAvailable,
                             CWaveDeviceCatalog* wave, CAsioDriverCatalog* asio)
    : settings_(settings),
      shared_(shared),
      sharedAvailable_(shared != nullptr && sharedAvailable),
      wave_(wave),
      asio_(asio) {}

int CAudioDevices::ReadInterfaceKind() const {
    return settings_.GetAudioInterfaceKind();
}

int CAudioDevices::UsableInterfaceKind() const {
    int kind = ReadInterfaceKind();
    // A stored shared-mode kind falls back to WAVE when no sound server answered; every other kind
    // passes through unchanged.
    return kind == AIK_SHARED && !sharedAvailable_ ? AIK_WAVE : kind;
}

bool CAudioDevices::WaveListed() const {
    // WAVE is hidden only when both conditions hold: shared endpoints exist and "DisableWAVE" is
    // nonzero.
    return !(sharedAvailable_ && settings_.GetVistaDisableWAVE() != 0);
}

AudioDeviceList CAudioDevices::FillInputList() const {
    // Selection follows the stored kind, not the usable kind.
    return Inputs(ReadInterfaceKind());
}

AudioDeviceList CAudioDevices::FillOutputList(int kind) const {
    return Outputs(kind, kind == ReadInterfaceKind());
}

std::string CAudioDevices::InputName() const {
    // The name follows the usable kind, so with the shared fallback it is the WAVE input chosen by
    // the settings.
    const AudioDeviceList list = Inputs(UsableInterfaceKind());
    if (list.selected < 0) return "";
    return std::string(SplitDeviceEntry(list.entries[static_cast<size_t>(list.selected)]).description);
}

std::string CAudioDevices::OutputName() const {
    const AudioDeviceList list = Outputs(UsableInterfaceKind(), true);
    if (list.selected < 0) return "";
    return std::string(SplitDeviceEntry(list.entries[static_cast<size_t>(list.selected)]).description);
}

AudioDeviceList CAudioDevices::Inputs(int kind) const {
    AudioDeviceList list;

    if (asio_) {
        const std::string selectPrefix = AsioPrefix(settings_.GetAsioCard(), settings_.GetAsioInput());
        // Drivers are walked from last to first, so the highest-numbered driver is listed first.
        // Channels go in pairs: 4 or 3 inputs give entries for channels 0 and 2.
        for (int d = asio_->NumDrivers() - 1; d >= 0; --d) {
            std::string driverName = asio_->DriverName(d);
            for (int c = 0; c < asio_->NumInputChannels(d); c += 2) {
                std::string entry = AsioEntry(d, c, driverName, asio_->InputChannelName(d, c));
                // An ASIO entry is selected only when ASIO is the kind asked for; prefix matching
                // means the input channel must equal the pair's first channel.
                if (kind == AIK_ASIO && list.selected < 0 && StartsWith(entry, selectPrefix)) {
                    list.selected = static_cast<int>(list.entries.size());
                }
                list.entries.push_back(std::move(entry));
            }
        }
    }

    if (sharedAvailable_) {
        AddSharedEntries(*shared_, ED_CAPTURE, settings_.GetCoreAudioInput(), kind == AIK_SHARED, list);
    }

    if (wave_ && WaveListed()) {
        const int card = settings_.GetRecCard();
        const int input = settings_.GetRecInput();
        for (int d = 0; d < wave_->NumInputDevices(); ++d) {
            std::string deviceName;
            if (!wave_->UsableInput(d, deviceName)) continue;
            bool lineAdded = false;
            int lines = wave_->NumSourceLines(d);
            if (lines > 1) {
                for (int n = 1; n < lines; ++n) {
                    std::string lineName;
                    if (!wave_->SourceLineName(d, n, lineName)) continue;
                    // A line entry is selected by the line's identifier matching the "RecInput"
                    // setting, not by its position n.
                    if (kind == AIK_WAVE && card == d && input == wave_->SourceLineId(d, n) &&
                        list.selected < 0) {
                        list.selected = static_cast<int>(list.entries.size());
                    }
                    list.entries.push_back(Printf("WAVE\t%d/%d\t", d, n) + deviceName + " - " + lineName);
                    lineAdded = true;
                }
            }
            // With at most one mixer line, or when no line name can be read, the device is listed
            // once with sub-index 0 and selected by card alone.
            if (!lineAdded) {
                if (kind == AIK_WAVE && card == d && list.selected < 0) {
                    list.selected = static_cast<int>(list.entries.size());
                }
                list.entries.push_back(Printf("WAVE\t%d/%d\t", d, 0) + deviceName);
            }
        }
    }
    return list;
}

AudioDeviceList CAudioDevices::Outputs(int kind, bool current) const {
    AudioDeviceList list;
    switch (kind) {
        case AIK_ASIO: {
            if (!asio_) break;
            const int d = settings_.GetAsioCard();
            // Only the channel pairs of the driver in the "AsioCard" setting are listed. A setting
            // out of range leaves the list empty.
            if (d < 0 || d >= asio_->NumDrivers()) break;
            const std::string selectPrefix = AsioPrefix(d, settings_.GetAsioOutput());
            std::string driverName = asio_->DriverName(d);
            for (int c = 0; c < asio_->NumOutputChannels(d); c += 2) {
                std::string entry = AsioEntry(d, c, driverName, asio_->OutputChannelName(d, c));
                if (current && list.selected < 0 && StartsWith(entry, selectPrefix)) {
                    list.selected = static_cast<int>(list.entries.size());
                }
                list.entries.push_back(std::move(entry));
            }
            break;
        }
        case AIK_SHARED:
            if (sharedAvailable_)
                AddSharedEntries(*shared_, ED_RENDER, settings_.GetCoreAudioOutput(), current, list);
            break;
        case AIK_WAVE: {
            if (!wave_ || !WaveListed()) break;
            const int card = settings_.GetPlayCard();
            for (int d = 0; d < wave_->NumOutputDevices(); ++d) {
                std::string deviceName;
                if (!wave_->UsableOutput(d, deviceName)) continue;
                if (current && card == d && list.selected < 0)
                    list.selected = static_cast<int>(list.entries.size());
                // WAVE outputs carry no mixer lines, so the sub-index is always 0.
                list.entries.push_back(Printf("WAVE\t%d/%d\t", d, 0) + deviceName);
            }
            break;
        }
        default:
            break;
    }
    return list;
}

std::string CAudioDevices::DeviceDescription() const {
    constexpr size_t kMaxDescription = 249;
    std::string text;
    // The default case covers shared mode and any other stored value, all described as "Core: ".
    switch (ReadInterfaceKind()) {
        case AIK_WAVE: {
            text = "WAVE: ";
            const int card = settings_.GetRecCard();
            std::string name;
            if (!wave_ || card < 0 || card >= wave_->NumInputDevices() || !wave_->UsableInput(card, name))
                break;
            text += name;
            const int input = settings_.GetRecInput();
            for (int n = 1; n < wave_->NumSourceLines(card); ++n) {
                std::string line;
                if (wave_->SourceLineId(card, n) == input && wave_->SourceLineName(card, n, line)) {
                    text += " - " + line;
                    break;
                }
            }
            break;
        }
        case AIK_ASIO: {
            text = "ASIO: ";
            const int card = settings_.GetAsioCard();
            if (!asio_ || card < 0 || card >= asio_->NumDrivers()) break;
            // Uses the "AsioInput" setting as the channel index, so the name is that of the pair's
            // first channel.
            text += asio_->DriverName(card) + " - " + asio_->InputChannelName(card, settings_.GetAsioInput());
            break;
        }
        default: {
            text = "Core: ";
            if (!sharedAvailable_) break;
            const uint32_t e = shared_->EnumCreate(ED_CAPTURE);
            char name[kEndpointNameBytes];
            if (shared_->EnumGetEndPointName(e, settings_.GetCoreAudioInput(), name, sizeof name))
                text += name;
            shared_->EnumRelease(e);
            break;
        }
    }
    // Cuts the text to 249 characters; shorter texts are returned unchanged.
    if (text.size() > kMaxDescription) text.resize(kMaxDescription);
    return text;
}

bool CAudioDevices::SetInterfaceKind(int kind) {
    return settings_.SetAudioInterface(kind);
}

bool CAudioDevices::ApplyInputEntry(std::string_view text) {
    char kind = 0;
    int a = 0;
    int b = 0;
    if (!ParseEntry(text, kind, a, b)) return false;
    switch (kind) {
        case 'A':
            // The && chain stops at the first failing write, and writes already made stay. The
            // ASIO channel b is stored as both output and input channel.
            return settings_.SetAudioInterface(AIK_ASIO) && settings_.SetAsioCard(a) &&
                   settings_.SetAsioOutput(b) && settings_.SetAsioInput(b);
        case 'C':
            return settings_.SetAudioInterface(AIK_SHARED) && settings_.SetCoreAudioInput(a);
        case 'W': {
            if (!settings_.SetAudioInterface(AIK_WAVE) || !settings_.SetRecCard(a)) return false;
            // b is the line's position in the list; within the mixer's line count it is stored as
            // that line's identifier, otherwise "RecInput" keeps its value.
            if (wave_ && b >= 0 && b < wave_->NumSourceLines(a))
                return settings_.SetRecInput(wave_->SourceLineId(a, b));
            return true;
        }
        default:
            return false;
    }
}

bool CAudioDevices::ApplyOutputEntry(std::string_view text) {
    char kind = 0;
    int a = 0;
    int b = 0;
    if (!ParseEntry(text, kind, a, b)) return false;
    switch (kind) {
        case 'A':
            // Only the interface and the output channel are written; the driver number a is
            // ignored, so the card stays as the input entry set it.
            return settings_.SetAudioInterface(AIK_ASIO) && settings_.SetAsioOutput(b);
        case 'C':
            return settings_.SetAudioInterface(AIK_SHARED) && settings_.SetCoreAudioOutput(a);
        case 'W':
            return settings_.SetAudioInterface(AIK_WAVE) && settings_.SetPlayCard(a);
        default:
            return false;
    }
}

std::string WaveDeviceErrorText(int code, bool output) {
    int entry;
    const char* text;
    // Each known code picks an entry of language section 17 and an English text that goes to
    // Lookup with it; any unlisted code uses entry 95.
    switch (code) {
        case 0:
            return "";
        case 2:  // MMSYSERR_BADDEVICEID
            entry = 94;
            text = "The device selected does not exist, or there is no device selected.";
            break;
        case 4:  // MMSYSERR_ALLOCATED
            entry = 93;
            text = "Can't support full-duplex audio, or is already in use by another application.";
            break;
        case 6:  // MMSYSERR_NODRIVER
            entry = 92;
            text = "The driver for the device is not properly installed.";
            break;
        case 7:  // MMSYSERR_NOMEM
            entry = 90;
            text = "Not enough memory.";
            break;
        case 32:  // WAVERR_BADFORMAT
            entry = 91;
            text = "The audio format is not supported.";
            break;
        default:
            entry = 95;
            text = "Unknown error.";
            break;
    }
    const char* prefix =
        output ? Lookup(17, 89, "Output device error:") : Lookup(17, 88, "Input device error:");
    return std::string(prefix) + " " + Lookup(17, entry, text);
}

std::string SharedDeviceErrorText(std::string_view componentText, bool output) {
    // The prefix is fixed English and does not go through the language table, unlike
    // WaveDeviceErrorText.
    return std::string(output ? "Output device error: " : "Input device error: ") +
           std::string(componentText);
}

}  // namespace kestrel
