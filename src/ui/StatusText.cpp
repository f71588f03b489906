// The main window's status strip texts: the state line, rates, buffer fill and times.
#include "ui/StatusText.h"

#include <algorithm>
#include <cstdio>

#include "app/EngineShared.h"
#include "store/DestinationKind.h"
#include "store/LanguageTable.h"

namespace kestrel {
namespace {

// The language table section that both the state words and the fixed phrases below are looked up
// in: entries 0 to 5 are the words, and 6, 7, 10, 11 and 12 are the phrases.
constexpr int kStatusSection = 16;

// The state word's entry, -1 for a state that has none.
int WordEntry(int32_t state) {
    // Several states share a word: 21 and 58 both give entry 1, and 48, 50 and 59 all give entry
    // 4. Every other state gives -1, which ComposeStatusText turns into an unchanged line.
    switch (state) {
        case 16:
            return 0;
        case 21:
        case 58:
            return 1;
        case 22:
            return 2;
        case 32:
            return 3;
        case 48:
        case 50:
        case 59:
            return 4;
        case 49:
            return 5;
        default:
            return -1;
    }
}

// Indexed by WordEntry's result, so the order must match those return values. Each text is the
// fallback when the language table has no entry.
const char* const kWords[] = {"Ready", "Playing", "Paused", "Connecting", "Connected", "Checking"};

}  // namespace

StatusLine ComposeStatusText(const StatusInputs& in) {
    StatusLine line;
    const int entry = WordEntry(in.state);
    // A state without a word returns changed false, so the caller keeps the text it already shows.
    if (entry < 0) return line;
    line.changed = true;
    line.text = std::string(Lookup(kStatusSection, entry, kWords[entry])) + " ";
    // For states 16, 21 and 22 the destination is never appended. At most one of the error,
    // directory and port notes is added, checked in that order, so a last error hides both
    // warnings.
    if (in.state == 16 || in.state == 21 || in.state == 22) {
        if (!in.lastError.empty()) {
            line.text +=
                std::string("  (") + Lookup(kStatusSection, 11, "Last error:") + " " + in.lastError + ")";
            line.warning = true;
        } else if (in.state == 16 && in.directoryFailed) {
            // The directory and port warnings replace the state word instead of appending to it.
            line.text = " WARNING: Unable to contact Shared Directory";
            line.warning = true;
        } else if (in.state == 16 && in.portUnreachable) {
            // With port 5004 this gives " WARNING: Unable to receive Internet calls on port 5004";
            // a port number of 0 drops the " on port" part.
            line.text = in.lastPortNumber != 0 ? " WARNING: Unable to receive Internet calls on port " +
                                                     std::to_string(in.lastPortNumber)
                                               : std::string(" WARNING: Unable to receive Internet calls");
            line.warning = true;
        }
        return line;
    }
    // Other kinds, such as DK_MULTICAST, add no label, which leaves the word, two spaces and the
    // name.
    switch (in.kind) {
        case DK_NETWORK:
            line.text += Lookup(kStatusSection, 7, "(IP Network) to:");
            break;
        case DK_ISDN:
            line.text += Lookup(kStatusSection, 6, "(ISDN) to:");
            break;
        case DK_INTERNET:
            line.text += Lookup(kStatusSection, 12, "(Internet) to:");
            break;
        default:
            break;
    }
    line.text += " ";
    // The remote name wins. The address is used only when a kind is set (nonzero) and the address
    // is non-empty; otherwise "Unknown" is shown.
    if (!in.remoteName.empty())
        line.text += in.remoteName;
    else if (in.kind != 0 && !in.address.empty())
        line.text += in.address;
    else
        line.text += Lookup(kStatusSection, 10, "Unknown");
    return line;
}

std::string ComposeExtraText(int32_t kind, int32_t state, int32_t receiveFill, int32_t sendFree,
                             bool receiveOff, bool transmitOff) {
    if (receiveFill < 0 || state != StateStreaming) return "";
    std::string text;
    switch (kind) {
        case DK_NETWORK:
            text = " Connected (TCP Network)";
            break;
        case DK_MULTICAST:
            text = " Connected (UDP Network)";
            break;
        case DK_INTERNET:
            text = " Connected (Internet)";
            break;
        default:
            return "";
    }
    char part[48];
    if (!receiveOff) {
        std::snprintf(part, sizeof part, "          RX: %d%%", receiveFill);
        text += part;
    }
    if (!transmitOff) {
        std::snprintf(part, sizeof part, "  TX: %d%%", sendFree);
        text += part;
    }
    return text;
}

std::string FormatLibraryTime(int32_t ms) {
    const int32_t t = std::max(ms, 0) + 50;
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d.%d", t / 60000, t / 1000 % 60, t / 100 % 10);
    return text;
}

std::string FormatCpuLoad(int load) {
    return "CPU: " + std::to_string(std::clamp(load, 0, 100)) + "%";
}

}  // namespace kestrel
