// CDeviceCommand: choosing the sound devices from the command line, and listing them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

class CAudioDevices;
class CEndpointComponent;
struct StartupOptions;

// What --interface, --input-device and --output-device ask for.
struct DeviceChoice {
    int kind = 0;        // 0: not given
    std::string input;   // "" : not given
    std::string output;  // "" : not given
    bool Empty() const { return kind == 0 && input.empty() && output.empty(); }
};

// Applies a choice of devices to the settings as the audio device dialog
// would (the device model's Apply rules) and lists every interface kind's
// devices. An entry is named by its index ("A/B", or "A" for "A/0") or by a
// part of its description, in any case; a description that equals the
// query wins over ones that only contain it. UI thread.
class CDeviceCommand {
public:
    // shared: the endpoint component the lists read (null: none);
    // sharedLabel names its back end in the listing.
    CDeviceCommand(CAudioDevices& devices, CEndpointComponent* shared, std::string sharedLabel);

    // "wave", "asio", "shared" (any case) or 1, 2, 3. False for anything else.
    static bool ParseInterfaceKind(std::string_view text, int& kind);

    // The index in entries of the one entry the query names among those of
    // kind (0: any kind). -1, with a text, when none or more than one does.
    static int FindEntry(const std::vector<std::string>& entries, std::string_view query, int kind,
                         std::string& error);

    // Writes the settings for the choice: the input first (which also sets
    // the interface kind), then the output among the outputs of that kind,
    // or of the kind given, or of the current one. A kind given alone is
    // written as it is. False, with a text, when an entry cannot be found
    // or does not fit the kind given (nothing is written, except an input
    // already found), or the settings cannot be written.
    bool Apply(const DeviceChoice& choice, std::string& error);

    // For each interface kind its inputs and outputs (index, description,
    // monitors marked), the selected ones starred, and the kind in use.
    void List(std::FILE* out) const;

private:
    CAudioDevices& devices_;
    CEndpointComponent* shared_;
    std::string sharedLabel_;
};

// Runs the device options of the command line: applies --interface,
// --input-device and --output-device to the settings file, then, with
// --list-devices, prints the lists. Exit status: 0 done, 1 a choice that
// names no entry (or more than one) or could not be written, 2 a bad
// --interface value. UI thread.
int RunDeviceCommand(const StartupOptions& options, std::FILE* out, std::FILE* err);

}  // namespace kestrel
