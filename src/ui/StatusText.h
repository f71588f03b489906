// The main window's status strip texts: the state line, rates, buffer fill and times.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel {

// What the state line is composed from.
struct StatusInputs {
    int32_t state = 0;
    int32_t kind = 0;              // the current destination kind (DK_*)
    std::string lastError;         // the text of the last call's error, "" for none
    bool directoryFailed = false;  // the log-in to the Shared Directory failed
    bool portUnreachable = false;  // Internet calls cannot be received
    int lastPortNumber = 0;        // INet-LastPortNumber
    std::string remoteName;        // the remote's identification text, once it has come
    std::string address;           // the current destination's address
};

// The state line and whether it is a warning (drawn red).
struct StatusLine {
    bool changed = false;  // false: the state leaves the text as it is
    std::string text;
    bool warning = false;
};

// The state word from the language table, then an error, a warning or the
// destination. States without a word leave the text as it is.
StatusLine ComposeStatusText(const StatusInputs& in);

// " Connected (Internet)          RX: 45%  TX: 80%" and the like, for the
// kinds that have a buffer; "" for the others or while the fill is unknown.
std::string ComposeExtraText(int32_t kind, int32_t state, int32_t receiveFill, int32_t sendFree,
                             bool receiveOff, bool transmitOff);

// A library time "%d:%02d.%d" (minutes, seconds, tenths) of ms + 50.
std::string FormatLibraryTime(int32_t ms);

// The CPU field: "CPU: 42%", the load clamped to 0-100; red above 80.
std::string FormatCpuLoad(int load);
inline bool CpuLoadIsHigh(int load) {
    return load > 80;
}

}  // namespace kestrel
