// Remote-control messages in words, and the names a user gives codings and states.
#include "rip/RipWords.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace rip {

using namespace kestrel;

namespace {

// Pairs a user-facing word with its protocol code. The tables below are searched linearly, and
// every code and name in each table is distinct, so lookups either way are unambiguous.
struct Name {
    const char* text;
    int32_t code;
};
// Connection states; StateName and ParseState translate through this table, so 50 and "streaming"
// map to each other.
constexpr Name kStates[] = {
    {"none", 0},         {"idle", 16},           {"call-failed", 17},    {"local-play", 21},
    {"local-pause", 22}, {"calling", 32},        {"connected", 48},      {"measuring", 49},
    {"streaming", 50},   {"streaming-play", 58}, {"streaming-pause", 59}};
// Coding types, coding modes and connection kinds, used by Coding, ParseCoding and the
// connection-ended line.
constexpr Name kTypes[] = {{"pcm", 1}, {"g711", 2}, {"g711a", 4}, {"g722", 8}, {"mp2", 32}, {"mp3", 64}};
constexpr Name kModes[] = {{"mono", 10}, {"stereo", 20}, {"joint", 21}, {"dual", 22}};
constexpr Name kKinds[] = {{"network", 16}, {"isdn", 32}, {"multicast", 128}, {"internet", 256}};

// Returns nullptr for a code absent from the table; callers fall back to the number or to
// "unknown".
template <size_t N>
const char* NameOf(const Name (&table)[N], int32_t code) {
    for (const Name& n : table)
        if (n.code == code) return n.text;
    return nullptr;
}

// Accepts only a whole decimal int32 with an optional leading minus. "192000" gives 192000, while
// "", "12x", " 12", "+12" or a value beyond int32 range give nothing.
std::optional<int32_t> Number(std::string_view text) {
    int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A name of the table or a number.
template <size_t N>
std::optional<int32_t> CodeOf(const Name (&table)[N], std::string_view text) {
    // Names match exactly and case-sensitively; any other text is tried as a number. So "stereo"
    // and "20" both give 20, and an unlisted number such as "99" is accepted as it is.
    for (const Name& n : table)
        if (text == n.text) return n.code;
    return Number(text);
}

// Falls back to the decimal code, so a coding type of 16 prints as "16".
template <size_t N>
std::string Word(const Name (&table)[N], int32_t code) {
    const char* name = NameOf(table, code);
    return name != nullptr ? name : std::to_string(code);
}

// Commands without a name print as eight hex digits, so 255 becomes "0x000000ff". The 16-byte
// buffer fits "0x", eight digits and the terminator.
std::string CommandWord(uint32_t command) {
    const char* name = RipCommandName(command);
    if (name != nullptr) return name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", command);
    return text;
}

// A coding equal to a value-initialised RipCodingBody prints as "none" instead of its fields.
std::string Coding(const char* what, const RipCodingBody& c) {
    if (c == RipCodingBody{}) return std::string(what) + " none";
    return std::string(what) + " " + Word(kTypes, c.codingType) + " " + std::to_string(c.codingRate) +
           " bit/s " + std::to_string(c.samplerate) + " Hz " + Word(kModes, c.deviceMode);
}

// Each known medium prints only the fields that go with it; any other media value prints just its
// number.
std::string Destination(const RipDestinationBody& d) {
    switch (d.media) {
        case RIP_MEDIA_NETWORK:
            return "destination network " + d.address + ":" + std::to_string(d.port) + " net-type " +
                   std::to_string(d.netType) + " sub-type " + std::to_string(d.netSubType) +
                   (d.useProxy != 0 ? " proxy" : "");
        case RIP_MEDIA_ISDN:
            return "destination isdn " + d.isdn1 + (d.isdn2.empty() ? "" : " " + d.isdn2);
        case RIP_MEDIA_MULTICAST:
            return "destination multicast " + d.address + ":" + std::to_string(d.port) +
                   (d.direction == kRipTransmit ? " send" : " receive") + " net-type " +
                   std::to_string(d.netType) + " sub-type " + std::to_string(d.netSubType);
        default:
            return "destination media " + std::to_string(d.media);
    }
}

// The same reason code reads differently for the two error commands: protocol true picks the
// protocol-error wording, false the message-error wording. e.id names the command that failed, and
// unlisted reasons print as a number.
std::string Error(const char* what, const RipErrorBody& e, bool protocol) {
    std::string why;
    if (e.reason == RIP_REASON_UNKNOWN)
        why = protocol ? "unknown command" : "media type not accepted by this codec";
    else if (e.reason == RIP_REASON_INVALID)
        why = protocol ? "the command needs a body" : "coding type unknown or not allowed for the medium";
    else
        why = "reason " + std::to_string(e.reason);
    return std::string(what) + " " + CommandWord(e.id) + ": " + why;
}

}  // namespace

// Codes not in kStates yield "unknown", never nullptr, so the result can be appended to a string
// directly.
const char* StateName(uint32_t state) {
    const char* name = NameOf(kStates, static_cast<int32_t>(state));
    return name != nullptr ? name : "unknown";
}

// Negative codes are refused because the result is unsigned, so "-1" gives nothing rather than a
// wrapped value.
std::optional<uint32_t> ParseState(std::string_view text) {
    std::optional<int32_t> code = CodeOf(kStates, text);
    if (!code || *code < 0) return std::nullopt;
    return static_cast<uint32_t>(*code);
}

bool ParseCoding(std::string_view text, RipCodingBody& coding, std::string& error) {
    std::vector<std::string_view> parts;
    // Splits on every colon and keeps empty fields. "mp2::48000:stereo" gives four parts with an
    // empty second one, which Number then rejects; "a:b:c:d:e" gives five parts.
    for (size_t start = 0;;) {
        size_t at = text.find(':', start);
        parts.push_back(
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    std::optional<int32_t> type, rate, samplerate, mode;
    // Fields are parsed only when there are exactly four parts; otherwise all stay empty and the
    // error below is reported.
    if (parts.size() == 4) {
        type = CodeOf(kTypes, parts[0]);
        rate = Number(parts[1]);
        samplerate = Number(parts[2]);
        mode = CodeOf(kModes, parts[3]);
    }
    if (!type || !rate || !samplerate || !mode) {
        error = "coding \"" + std::string(text) +
                "\" is not TYPE:RATE:SAMPLERATE:MODE (for example mp2:192000:48000:stereo)";
        return false;
    }
    // coding is written only on success, in the order type, rate, samplerate, mode; on failure it
    // is left untouched.
    coding = {*type, *rate, *samplerate, *mode};
    return true;
}

// Each known command decodes its body with the matching decoder, given the body size n, and the
// line starts with a word naming the kind of message.
std::string DescribeMessage(const Message& m) {
    const uint8_t* b = m.body.data();
    const size_t n = m.body.size();
    switch (m.command) {
        case RIP_CONNECTION_STATE: {
            uint32_t s = DecodeRipWord(b, n);
            return "state " + std::to_string(s) + " " + StateName(s);
        }
        case RIP_VERSION: {
            RipVersionBody v = DecodeRipVersion(b, n);
            return "version " + std::to_string(v.major) + "." + std::to_string(v.minor) + " " + v.product +
                   " " + v.edition + " " + v.versionText + " " + v.buildDate;
        }
        case RIP_DESTINATION_INFO:
            return Destination(DecodeRipDestination(b, n));
        case RIP_ENCODER_INFO:
            return Coding("encoder", DecodeRipCoding(b, n));
        case RIP_DECODER_INFO:
            return Coding("decoder", DecodeRipCoding(b, n));
        case RIP_REMOTE_INFO: {
            RipRemoteInfoBody r = DecodeRipRemoteInfo(b, n);
            return "remote \"" + r.name + "\" " + r.product + " " + r.edition + " " + r.versionText + " " +
                   r.buildDate;
        }
        case RIP_ANSWER_SETTINGS: {
            RipAnswerBody a = DecodeRipAnswer(b, n);
            // flags is tested against the RIP_MEDIA_NETWORK and RIP_MEDIA_ISDN values as bit
            // masks, while mediaMask is printed as a raw number.
            return std::string("answer network ") + ((a.flags & RIP_MEDIA_NETWORK) != 0 ? "on" : "off") +
                   " isdn " + ((a.flags & RIP_MEDIA_ISDN) != 0 ? "on" : "off") + " media-mask " +
                   std::to_string(a.mediaMask);
        }
        case RIP_BANDWIDTH_INFO: {
            RipBandwidthBody w = DecodeRipBandwidth(b, n);
            return "bandwidth-warning needs " + std::to_string(w.needed) + " bit/s, measured " +
                   std::to_string(w.measured) + " bit/s";
        }
        case RIP_CONNECTION_ENDED: {
            RipEndedBody e = DecodeRipEnded(b, n);
            return "connection-ended " + Word(kKinds, e.kind) + " cause " + std::to_string(e.cause) + ": " +
                   e.text;
        }
        case RIP_PROTOCOL_ERROR:
            return Error("protocol-error", DecodeRipError(b, n), true);
        case RIP_MESSAGE_ERROR:
            return Error("message-error", DecodeRipError(b, n), false);
        // A command without a name and with a 12-byte body prints as its hex word followed by "(12
        // bytes)".
        default:
            return "message " + CommandWord(m.command) + " (" + std::to_string(n) + " bytes)";
    }
}

}  // namespace rip
