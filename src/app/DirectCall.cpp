// DirectCall: a call by address from the command line (no phonebook, no directory).
#include "app/DirectCall.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "app/StartupCommandLine.h"
#include "codec/CodingCatalogue.h"
#include "store/DestinationKind.h"

namespace kestrel {
namespace {

// Empty parts are kept: "a::b" gives "a", "", "b", a trailing separator adds an empty last part,
// and "" gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        parts.push_back(
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Only a whole decimal int passes: from_chars rejects a leading '+' or space, "12x" fails because
// end must reach the end of the text, and an overflow sets ec.
bool ToInt(std::string_view text, int& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

template <typename T>
bool Contains(std::span<const T> values, T v) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

struct Name {
    const char* text;
    int32_t code;
};
constexpr Name kTypes[] = {{"pcm", CT_PCM},
                           {"lossless", CT_LOSSLESS},
                           {"opus-voice", CT_OPUS_VOICE},
                           {"opus-music", CT_OPUS_MUSIC},
                           {"mp2", CT_MPEG_L2},
                           {"mp3", CT_MPEG_L3}};
constexpr Name kModes[] = {
    {"mono", DM_MONO}, {"stereo", DM_STEREO}, {"joint", DM_JOINT_STEREO}, {"dual", DM_DUAL_MONO}};

// Matching is exact and case-sensitive, so "PCM" or "Stereo" is not found.
template <size_t N>
bool Lookup(const Name (&table)[N], std::string_view text, int32_t& code) {
    for (const Name& n : table)
        if (text == n.text) {
            code = n.code;
            return true;
        }
    return false;
}

}  // namespace

// The coding is built in a local copy and assigned only at the end, so on any error the caller's
// coding stays unchanged.
bool ParseCoding(std::string_view text, CodingParams& coding, std::string& error) {
    auto parts = Split(text, ':');
    CodingParams c;
    c.Clear();
    int samplerate = 0, rate = 0;
    if (parts.size() < 3 || parts.size() > 4 || !Lookup(kTypes, parts[0], c.CodingType) ||
        !ToInt(parts[1], samplerate) || !Lookup(kModes, parts[2], c.DeviceMode) ||
        (parts.size() == 4 && !ToInt(parts[3], rate))) {
        error = "coding '" + std::string(text) + "' is not TYPE:SAMPLERATE:MODE[:BITRATE]";
        return false;
    }
    c.Samplerate = samplerate;
    // For codings whose rate is chosen, a missing fourth part leaves rate at 0, which must itself
    // be an offered rate to pass.
    if (IsRateChosen(c.CodingType)) {
        if (!Contains(OfferedCodingRates(c.CodingType), rate)) {
            error = "coding '" + std::string(text) + "' needs a bit rate the coding offers";
            return false;
        }
        c.CodingRate = rate;
    } else if (parts.size() == 4) {
        error = "coding '" + std::string(text) + "' takes no bit rate";
        return false;
    }
    // The sample rate is checked against what the catalogue offers for the type and rate, then the
    // mode against what it offers for all three.
    if (!Contains(OfferedSamplerates(c.CodingType, c.CodingRate), c.Samplerate) ||
        !Contains(OfferedDeviceModes(c.CodingType, c.CodingRate, c.Samplerate), c.DeviceMode)) {
        error = "coding '" + std::string(text) + "' is not a combination the coding offers";
        return false;
    }
    if (!c.Complete(true, false)) {
        error = "coding '" + std::string(text) + "' cannot be completed";
        return false;
    }
    coding = c;
    return true;
}

bool ParseNetType(std::string_view text, int32_t& netType, int32_t& netSubType, int32_t& fixedDelayMs,
                  std::string& error) {
    auto parts = Split(text, ':');
    // The sub-type and the delay are reset before parsing, so they change even when the text is
    // rejected.
    netSubType = NST_RELIABLE;
    fixedDelayMs = 0;
    if (parts.size() == 1 && (parts[0] == "1" || parts[0] == "2")) {
        netType = parts[0] == "1" ? NT_TYPE1 : NT_TYPE2;
        return true;
    }
    if (!parts.empty() && parts[0] == "3") {
        netType = NT_TYPE3;
        if (parts.size() == 1 || (parts.size() == 2 && parts[1] == "reliable")) return true;
        if (parts.size() == 2 && parts[1] == "low-delay") {
            netSubType = NST_LOW_DELAY;
            return true;
        }
        int ms = 0;
        // The fixed delay must be a multiple of 500 from 500 to 30000: "3:fixed:1500" passes,
        // while "3:fixed:1200" and "3:fixed:250" fail.
        if (parts.size() == 3 && parts[1] == "fixed" && ToInt(parts[2], ms) && ms >= 500 && ms <= 30000 &&
            ms % 500 == 0) {
            netSubType = NST_FIXED_DELAY;
            fixedDelayMs = ms;
            return true;
        }
    }
    error = "network type '" + std::string(text) + "' is not 1, 2, 3, 3:reliable, 3:low-delay or 3:fixed:MS";
    return false;
}

bool ParseHostPort(std::string_view text, std::string& host, int& port, std::string& error) {
    std::string_view h, p;
    // With brackets, "[::1]:5004" gives host "::1" and port "5004"; without a "]:" the host stays
    // empty and the text is rejected.
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find("]:");
        if (close != std::string_view::npos) {
            h = text.substr(1, close - 1);
            p = text.substr(close + 2);
        }
    } else if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
        if (h.find(':') != std::string_view::npos) h = {};  // a bare IPv6 address needs brackets
    }
    int value = 0;
    // The host may hold at most 44 characters, all of them letters, digits, '.', '-', ':' or '_'.
    const bool hostOk = !h.empty() && h.size() <= 44 && std::all_of(h.begin(), h.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == ':' || c == '_';
    });
    if (!hostOk || !ToInt(p, value) || value < 1 || value > 65535) {
        error = "address '" + std::string(text) + "' is not HOST:PORT";
        return false;
    }
    host = std::string(h);
    port = value;
    return true;
}

bool ParseDirectCall(const StartupOptions& o, DirectCall& call, std::string& error) {
    DirectCall c;
    // The exclusions are checked before anything is parsed, and call is assigned only after every
    // check passes.
    if (!o.call.empty() && !o.listen.empty()) {
        error = "--call and --listen exclude each other";
        return false;
    }
    if (!o.callEntry.empty() && (!o.call.empty() || !o.listen.empty())) {
        error = "--call-entry excludes --call and --listen";
        return false;
    }
    if (!o.call.empty()) {
        c.mode = DirectCall::Mode::kCall;
        if (!ParseHostPort(o.call, c.host, c.port, error)) return false;
    } else if (!o.callEntry.empty()) {
        c.mode = DirectCall::Mode::kCall;
        c.entry = o.callEntry;
    } else if (!o.listen.empty()) {
        c.mode = DirectCall::Mode::kListen;
        if (!ToInt(o.listen, c.port) || c.port < 1 || c.port > 65535) {
            error = "port '" + o.listen + "' is not a number from 1 to 65535";
            return false;
        }
    }
    const bool callOptions =
        !o.coding.empty() || !o.netType.empty() || !o.direction.empty() || o.autoReconnect;
    // Options that only shape an outgoing call are rejected with --listen or with no mode at all.
    if (callOptions && c.mode != DirectCall::Mode::kCall) {
        error = "--coding, --net-type, --direction and --auto-reconnect need --call or --call-entry";
        return false;
    }
    if (c.mode == DirectCall::Mode::kCall) {
        // Without --coding, the default coding text goes through the same ParseCoding checks.
        if (!ParseCoding(o.coding.empty() ? kDefaultDirectCoding : o.coding, c.coding, error)) return false;
        if (!o.netType.empty() && !ParseNetType(o.netType, c.netType, c.netSubType, c.fixedDelayMs, error))
            return false;
        if (o.direction.empty() || o.direction == "both") {
            c.coding.Direction = DIR_BIDIRECTIONAL;
        } else if (o.direction == "send") {
            c.coding.Direction = DIR_TRANSMIT_ONLY;
        } else if (o.direction == "receive") {
            c.coding.Direction = DIR_RECEIVE_ONLY;
        } else {
            error = "direction '" + o.direction + "' is not both, send or receive";
            return false;
        }
        c.autoReconnect = o.autoReconnect;
    }
    call = c;
    return true;
}

// The host serves as both the entry's name and its internet address, and the AptxOption is set to
// 1 whatever the coding.
PhonebookEntry DirectCall::Destination() const {
    PhonebookEntry e = PhonebookEntry::Blank();
    PhonebookEntry::SetText(e.Name, host);
    e.Kind = DK_INTERNET;
    PhonebookEntry::SetText(e.InetAddress, host);
    e.InetPort = port;
    e.NetType = netType;
    e.NetSubType = netSubType;
    e.FixedDelayMs = fixedDelayMs;
    e.Coding = coding;
    e.Coding.AptxOption = 1;
    e.AutoReconnect = autoReconnect ? 1 : 0;
    return e;
}

}  // namespace kestrel
