// CAudioDevices: the sound-interface kinds, their device lists and the device error texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

class CEndpointComponent;
class CSettings;

// Interface kinds of the "Interface" setting of section "Audio".
enum AudioInterfaceKind : int {
    AIK_WAVE = 1,
    AIK_ASIO = 2,
    AIK_SHARED = 3,  // shared-mode endpoints of the sound server
};

// The classic multimedia devices, as the WAVE layer reports them. Any one
// thread at a time.
class CWaveDeviceCatalog {
public:
    virtual ~CWaveDeviceCatalog() = default;
    virtual int NumInputDevices() = 0;
    virtual int NumOutputDevices() = 0;
    // The device's name when it is usable: it reports 16-bit stereo at
    // 44.1 kHz and accepts 16-bit stereo at 48000 or 44100 Hz. False leaves
    // it out of the lists.
    virtual bool UsableInput(int device, std::string& name) = 0;
    virtual bool UsableOutput(int device, std::string& name) = 0;
    // Source lines of the input device's mixer (0 when it has no mixer),
    // a line's name (false when it cannot be read) and its identifier.
    virtual int NumSourceLines(int device) = 0;
    virtual bool SourceLineName(int device, int line, std::string& name) = 0;
    virtual int SourceLineId(int device, int line) = 0;
};

// The installed ASIO drivers in the order found. Any one thread at a time.
class CAsioDriverCatalog {
public:
    virtual ~CAsioDriverCatalog() = default;
    virtual int NumDrivers() = 0;
    virtual std::string DriverName(int driver) = 0;
    virtual int NumInputChannels(int driver) = 0;
    virtual int NumOutputChannels(int driver) = 0;
    virtual std::string InputChannelName(int driver, int channel) = 0;
    virtual std::string OutputChannelName(int driver, int channel) = 0;
};

// One list for the audio device dialog: entries of the form
// "<kind>\t<index>/<sub-index>\t<description>" and the entry that matches
// the settings (-1 when none).
struct AudioDeviceList {
    std::vector<std::string> entries;
    int selected = -1;
};

// The three fields of a list entry "<kind>\t<index>/<sub-index>\t<description>",
// the description without its trailing blanks; missing fields are empty.
struct AudioDeviceEntryParts {
    std::string_view word;
    std::string_view index;
    std::string_view description;
};
AudioDeviceEntryParts SplitDeviceEntry(std::string_view entry);
// The interface kind of an entry by its first letter; 0 when it has none.
int DeviceEntryKind(std::string_view entry);

// Reads the kind and device settings, lists the devices of each kind for the
// audio device dialog and writes a chosen entry back. The WAVE and ASIO
// catalogs and the endpoint component may be absent (no such devices).
// Used from the UI thread.
class CAudioDevices {
public:
    // sharedAvailable: whether the sound server answered at start.
    CAudioDevices(CSettings& settings, CEndpointComponent* shared, bool sharedAvailable,
                  CWaveDeviceCatalog* wave = nullptr, CAsioDriverCatalog* asio = nullptr);

    // "Interface" of "Audio", or from "UseASIO" when that is 0: 2 when set,
    // else 3.
    int ReadInterfaceKind() const;
    // The kind in use: shared-mode endpoints without a sound server fall back
    // to WAVE.
    int UsableInterfaceKind() const;
    bool SharedAvailable() const { return sharedAvailable_; }
    // WAVE devices are listed unless "DisableWAVE" of "Vista" is set where
    // shared-mode endpoints exist.
    bool WaveListed() const;

    // Every ASIO input pair, then the capture endpoints, then the WAVE inputs.
    AudioDeviceList FillInputList() const;
    // The outputs of the current interface kind only.
    AudioDeviceList FillOutputList() const { return FillOutputList(ReadInterfaceKind()); }
    // The outputs of one interface kind; the entry of the settings is
    // selected only when that kind is the current one.
    AudioDeviceList FillOutputList(int kind) const;

    // The description of the input or output device that the settings
    // choose for the kind in use; "" when that device is not listed.
    std::string InputName() const;
    std::string OutputName() const;

    // What the settings choose, for the version report (at most 249
    // characters): "WAVE: " and the input device's name, with " - " and the
    // mixer line's name when one is configured; "ASIO: " and the driver's
    // name, " - " and the first input channel's name; "Core: " and the
    // capture endpoint's name. A device that cannot be found leaves its
    // name empty.
    std::string DeviceDescription() const;

    // Writes "Interface" of "Audio". False when it could not be written.
    bool SetInterfaceKind(int kind);

    // Writes the settings for an entry chosen in the input or output list.
    // False, writing nothing, for a text without a kind letter, index part
    // or two numbers; also false when a setting could not be written.
    bool ApplyInputEntry(std::string_view text);
    bool ApplyOutputEntry(std::string_view text);

private:
    // The lists with the entry of the settings of selectKind selected.
    AudioDeviceList Inputs(int selectKind) const;
    AudioDeviceList Outputs(int kind, bool select) const;

    CSettings& settings_;
    CEndpointComponent* shared_;
    bool sharedAvailable_;
    CWaveDeviceCatalog* wave_;
    CAsioDriverCatalog* asio_;
};

// "Output device error: " or "Input device error: " followed by the text of a
// WAVE error code (through the language table, section 17); "" for code 0.
std::string WaveDeviceErrorText(int code, bool output);

// The same prefix before a shared-mode component's own error text.
std::string SharedDeviceErrorText(std::string_view componentText, bool output);

}  // namespace kestrel
