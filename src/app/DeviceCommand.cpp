// CDeviceCommand: choosing the sound devices from the command line, and listing them.
#include "app/DeviceCommand.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "app/AudioDeviceSet.h"
#include "app/AudioServices.h"
#include "app/StartupCommandLine.h"
#include "audio/AudioDevices.h"
#include "audio/EndpointComponent.h"
#include "audio/backends/EndpointFactory.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

// Each byte goes through unsigned char before tolower, because passing a negative char (a byte
// above 127) to tolower is undefined behaviour.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// True only for a non-empty run of decimal digits; FindEntry uses it to turn a bare number such as
// "2" into the index "2/0".
bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives the text used in listing headings and error messages; any other value, including 0, gives
// "no interface".
const char* KindName(int kind) {
    switch (kind) {
        case AIK_WAVE:
            return "WAVE devices";
        case AIK_ASIO:
            return "ASIO drivers";
        case AIK_SHARED:
            return "shared-mode endpoints";
        default:
            return "no interface";
    }
}

// The texts of the matching entries, for an error.
std::string Candidates(const std::vector<std::string>& entries, const std::vector<int>& found) {
    // The entries are joined with ", " as word, index and the quoted description.
    std::string text;
    for (int i : found) {
        const AudioDeviceEntryParts parts = SplitDeviceEntry(entries[static_cast<size_t>(i)]);
        text += text.empty() ? "" : ", ";
        text += std::string(parts.word) + " " + std::string(parts.index) + " \"" +
                std::string(parts.description) + "\"";
    }
    return text;
}

}  // namespace

CDeviceCommand::CDeviceCommand(CAudioDevices& devices, CEndpointComponent* shared, std::string sharedLabel)
    : devices_(devices), shared_(shared), sharedLabel_(std::move(sharedLabel)) {}

bool CDeviceCommand::ParseInterfaceKind(std::string_view text, int& kind) {
    const std::string word = Lower(text);
    // The query is lowercased first, so "WAVE" and "Asio" match too, and the digits 1 to 3 give
    // the same kinds as the words.
    if (word == "wave" || word == "1") {
        kind = AIK_WAVE;
    } else if (word == "asio" || word == "2") {
        kind = AIK_ASIO;
    } else if (word == "shared" || word == "3") {
        kind = AIK_SHARED;
    } else {
        return false;
    }
    return true;
}

int CDeviceCommand::FindEntry(const std::vector<std::string>& entries, std::string_view query, int kind,
                              std::string& error) {
    // Descriptions are compared in lowercase, but the index is compared exactly as the query gives
    // it.
    const std::string wanted = Lower(query);
    // "A" stands for "A/0".
    const std::string index = AllDigits(query) ? std::string(query) + "/0" : std::string(query);
    // Three buckets of matches, from strictest to loosest: same index, description equal to the
    // query, description containing the query.
    std::vector<int> byIndex;
    std::vector<int> exact;
    std::vector<int> partial;
    for (size_t i = 0; i < entries.size(); ++i) {
        // With kind 0 no entry is skipped, so entries of every interface kind compete for the
        // query.
        if (kind != 0 && DeviceEntryKind(entries[i]) != kind) continue;
        const AudioDeviceEntryParts parts = SplitDeviceEntry(entries[i]);
        const std::string description = Lower(parts.description);
        const int at = static_cast<int>(i);
        // One entry can fall into byIndex and also into exact or partial; the order of the check
        // below decides which bucket counts.
        if (parts.index == index) byIndex.push_back(at);
        if (description == wanted) {
            exact.push_back(at);
        } else if (!wanted.empty() && description.find(wanted) != std::string::npos) {
            partial.push_back(at);
        }
    }
    // The first non-empty bucket decides and the looser ones are never looked at. For example, for
    // the query "usb" with descriptions "USB" and "USB Mic", exact holds one hit and returns it,
    // although partial holds another; two equal descriptions give an ambiguity error even when a
    // partial match exists.
    for (const std::vector<int>* found : {&byIndex, &exact, &partial}) {
        if (found->empty()) continue;
        if (found->size() == 1) return found->front();
        error = "\"" + std::string(query) + "\" names more than one device: " + Candidates(entries, *found) +
                (kind == 0 ? " (--interface tells which kind)" : "");
        return -1;
    }
    // This is reached only when all three buckets are empty.
    error = "\"" + std::string(query) + "\" names no device" +
            (kind == 0 ? std::string() : std::string(" among the ") + KindName(kind)) +
            " (see --list-devices)";
    return -1;
}

bool CDeviceCommand::Apply(const DeviceChoice& choice, std::string& error) {
    // The input is written to the settings before the output is even looked up, so a later failure
    // leaves this input stored.
    if (!choice.input.empty()) {
        const AudioDeviceList inputs = devices_.FillInputList();
        const int i = FindEntry(inputs.entries, choice.input, choice.kind, error);
        if (i < 0) {
            error = "--input-device: " + error;
            return false;
        }
        if (!devices_.ApplyInputEntry(inputs.entries[static_cast<size_t>(i)])) {
            error = "--input-device: the settings file cannot be written";
            return false;
        }
    }
    // The input has set the kind; else the one given, else the current one.
    const int kind = choice.input.empty() && choice.kind != 0 ? choice.kind : devices_.ReadInterfaceKind();
    std::string output;
    if (!choice.output.empty()) {
        const AudioDeviceList outputs = devices_.FillOutputList(kind);
        const int i = FindEntry(outputs.entries, choice.output, kind, error);
        if (i < 0) {
            error = "--output-device: " + error;
            return false;
        }
        output = outputs.entries[static_cast<size_t>(i)];
    }
    // The kind is written only when it differs from the stored one, and before the output entry is
    // applied.
    if (kind != devices_.ReadInterfaceKind() && !devices_.SetInterfaceKind(kind)) {
        error = "--interface: the settings file cannot be written";
        return false;
    }
    if (!output.empty() && !devices_.ApplyOutputEntry(output)) {
        error = "--output-device: the settings file cannot be written";
        return false;
    }
    return true;
}

void CDeviceCommand::List(std::FILE* out) const {
    const int set = devices_.ReadInterfaceKind();
    const int used = devices_.UsableInterfaceKind();
    const AudioDeviceList inputs = devices_.FillInputList();
    // The capture enumeration is made only when a shared component exists and its server answers;
    // it is used to mark monitor inputs and is released at the end of the listing.
    uint32_t captureList = shared_ && devices_.SharedAvailable() ? shared_->EnumCreate(ED_CAPTURE) : 0;

    for (int kind : {AIK_WAVE, AIK_ASIO, AIK_SHARED}) {
        std::string title = KindName(kind);
        // The first letter of the kind's name is capitalised for the heading, e.g. "shared-mode
        // endpoints" becomes "Shared-mode endpoints".
        title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
        std::fprintf(out, "%s (interface %d%s%s)%s\n", title.c_str(), kind,
                     kind == AIK_SHARED && !sharedLabel_.empty() ? ", " : "",
                     kind == AIK_SHARED ? sharedLabel_.c_str() : "", kind == used ? ", in use" : "");
        if (kind == AIK_SHARED && !devices_.SharedAvailable())
            std::fprintf(out, "  no sound server answers\n");
        bool any = false;
        auto print = [&](const char* direction, const std::string& entry, bool selected) {
            const AudioDeviceEntryParts parts = SplitDeviceEntry(entry);
            bool monitor = false;
            // Only inputs of the shared kind are checked for monitors; direction[0] tells "input"
            // from "output". sscanf reads the leading integer of an index "A/B", that is A.
            if (kind == AIK_SHARED && captureList != 0 && direction[0] == 'i') {
                int endpoint = 0;
                if (std::sscanf(std::string(parts.index).c_str(), "%d", &endpoint) == 1)
                    monitor = shared_->EnumIsMonitor(captureList, endpoint) != 0;
            }
            // The direction is padded to 6 columns and the index to 5, and the description is
            // printed by its length because a string_view need not end in a null.
            std::fprintf(out, "  %-6s %s %-5s %.*s%s\n", direction, selected ? "*" : " ",
                         std::string(parts.index).c_str(), static_cast<int>(parts.description.size()),
                         parts.description.data(), monitor ? " [monitor]" : "");
            any = true;
        };
        // The inputs come from one list that holds every kind and are filtered here, while the
        // outputs are fetched anew for each kind.
        for (size_t i = 0; i < inputs.entries.size(); ++i) {
            if (DeviceEntryKind(inputs.entries[i]) == kind)
                print("input", inputs.entries[i], static_cast<int>(i) == inputs.selected);
        }
        const AudioDeviceList outputs = devices_.FillOutputList(kind);
        for (size_t i = 0; i < outputs.entries.size(); ++i)
            print("output", outputs.entries[i], static_cast<int>(i) == outputs.selected);
        if (!any) std::fprintf(out, "  no devices\n");
    }
    // This note appears when the stored kind differs from the one that can be used.
    if (set != used)
        std::fprintf(out, "Interface %d is set, but no sound server answers: %s are used\n", set,
                     KindName(used));
    if (captureList != 0) shared_->EnumRelease(captureList);
}

int RunDeviceCommand(const StartupOptions& options, std::FILE* out, std::FILE* err) {
    DeviceChoice choice;
    if (!options.interfaceKind.empty() &&
        !CDeviceCommand::ParseInterfaceKind(options.interfaceKind, choice.kind)) {
        std::fprintf(err, "kestrel: --interface: \"%s\" is not an interface kind (wave, asio or shared)\n",
                     options.interfaceKind.c_str());
        return 2;
    }
    choice.input = options.inputDevice;
    choice.output = options.outputDevice;

    // Settings come from the --ini path when one is given, else from a default-constructed
    // CSettings.
    CSettings settings = options.iniPath.empty() ? CSettings() : CSettings(options.iniPath);
    // The shared-mode endpoints of the back end the headless host would use.
    EndpointBackend backend = EndpointBackend::kPulse;
    std::string error;
    const bool virtualOptions =
        !options.input.empty() || !options.record.empty() || !options.clockPpm.empty();
    // A --audio of "virtual", or no --audio with virtual-only options, selects the virtual back
    // end; no --audio otherwise reads Audio/Backend from the settings; "pulse" keeps the default;
    // any other value exits with 2.
    if (options.audio == "virtual" || (options.audio.empty() && virtualOptions)) {
        backend = EndpointBackend::kVirtual;
    } else if (options.audio.empty()) {
        if (!ChooseEndpointBackend(settings.GetString("Audio", "Backend", ""), backend, error)) {
            std::fprintf(err, "kestrel: %s\n", error.c_str());
            return 2;
        }
    } else if (options.audio != "pulse") {
        std::fprintf(err, "kestrel: --audio: \"%s\" is not a back end (pulse or virtual)\n",
                     options.audio.c_str());
        return 2;
    }
    VirtualComponentOptions virtualDevice;
    if (backend == EndpointBackend::kVirtual && !VirtualOptionsFromEnvironment(virtualDevice, error)) {
        std::fprintf(err, "kestrel: %s\n", error.c_str());
        return 2;
    }
    CAudioDeviceSet set(settings, CreateEndpointComponent(backend, virtualDevice));
    CAudioDevices& devices = set.Devices();
    CDeviceCommand command(devices, set.Shared(),
                           backend == EndpointBackend::kVirtual ? "virtual device" : "PulseAudio");
    // A failed Apply exits with 1 before anything is listed; an empty choice skips Apply, so
    // --list-devices alone only prints.
    if (!choice.Empty() && !command.Apply(choice, error)) {
        std::fprintf(err, "kestrel: %s\n", error.c_str());
        return 1;
    }
    if (options.listDevices) command.List(out);
    return 0;
}

}  // namespace kestrel
