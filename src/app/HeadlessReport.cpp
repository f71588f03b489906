// The headless host's output lines: one per engine event and one status line per second.
#include "app/HeadlessReport.h"

#include <cstdio>

#include "app/EngineShared.h"

namespace kestrel {
namespace {

// Example: 12345 ms gives "12.345", and 5 ms gives "0.005".
std::string Seconds(uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%03u", ms / 1000, ms % 1000);
    return text;
}

// Any negative value, not only -1, prints as "-".
std::string Known(int32_t value) {
    return value < 0 ? "-" : std::to_string(value);
}

// " playout=12.4 ratio=1.000150", or dashes without adaptive playout.
std::string Playout(const StatusSnapshot& s) {
    // Tenths split into whole and tenth: 124 prints "12.4"; a ratio of 150 ppm prints 1.000150 and
    // -150 ppm prints 0.999850.
    if (s.playoutDelayTenths < 0) return " playout=- ratio=-";
    char text[64];
    std::snprintf(text, sizeof text, " playout=%d.%d ratio=%.6f", s.playoutDelayTenths / 10,
                  s.playoutDelayTenths % 10, 1 + s.playoutRatioPpm * 1e-6);
    return text;
}

}  // namespace

std::string FormatCoding(const CodingParams& c) {
    // A coding without a type prints "none" whatever its other fields hold.
    if (c.CodingType == CT_NONE) return "none";
    return std::to_string(c.CodingType) + "/" + std::to_string(c.CodingRate) + "/" +
           std::to_string(c.Samplerate) + "/" + std::to_string(c.DeviceMode);
}

std::string FormatEventLine(const EngineEvent& event, uint32_t elapsedMs) {
    const char* name = EngineMessageName(event.message);
    // The message number is printed in any case; an empty name prints "?".
    return "event " + Seconds(elapsedMs) + " " + std::to_string(event.message) + " " + (*name ? name : "?") +
           " " + std::to_string(event.wParam) + " " + std::to_string(event.lParam);
}

std::string FormatStatusLine(const StatusSnapshot& s) {
    const char* state = EngineStateName(s.state);
    // An empty state name prints "-", next to the state's number.
    return "status " + Seconds(s.elapsedMs) + " state=" + std::to_string(s.state) + " " +
           (*state ? state : "-") + " tx=" + FormatCoding(s.transmit) + " rx=" + FormatCoding(s.receive) +
           " txrate=" + Known(s.sendRate) + " rxrate=" + Known(s.receiveRate) +
           " rxfill=" + Known(s.receiveFill) + " txfree=" + Known(s.sendFree) +
           " txpeak=" + std::to_string(s.transmitPeak[0]) + "," + std::to_string(s.transmitPeak[1]) +
           " rxpeak=" + std::to_string(s.receivePeak[0]) + "," + std::to_string(s.receivePeak[1]) +
           " lost=" + std::to_string(s.loss.Lost) + " concealed=" + std::to_string(s.loss.Concealed) +
           " recovered=" + std::to_string(s.loss.Recovered) + " refused=" + std::to_string(s.loss.Refused) +
           " cpu=" + std::to_string(s.cpuLoad) + Playout(s);
}

}  // namespace kestrel
