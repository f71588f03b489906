// CStartupCommandLine: the program's command line.
#include "app/StartupCommandLine.h"

#include <cctype>
#include <limits>
#include <utility>

namespace kestrel {
namespace {

// One row per long option. Parse finds a row by name, and HelpText prints the rows in table order.
struct LongOption {
    const char* name;       // without the leading "--"
    // A non-null valueName makes the option require a non-empty value, given either after '=' or
    // as the next argument. A null one makes any "=value" an error.
    const char* valueName;  // nullptr for a switch
    const char* help;
    // The table's captureless lambdas convert to this pointer, which is what lets kLongOptions be
    // constexpr.
    void (*apply)(StartupOptions& options, std::string_view value);
};

// Lookup is a linear scan by exact name, and the help lists the options in this order. The library
// row starts the list with its value, and Parse then appends every remaining argument.
constexpr LongOption kLongOptions[] = {
    {"headless", nullptr, "run without a window until Ctrl+C or SIGTERM",
     [](StartupOptions& o, std::string_view) { o.headless = true; }},
    {"ini", "PATH", "settings file to use instead of KestrelFree.Ini in the current folder",
     [](StartupOptions& o, std::string_view v) { o.iniPath = v; }},
    {"registry", "PATH", "file to keep the registry values in instead of the one in ~/.config/kestrel",
     [](StartupOptions& o, std::string_view v) { o.registryPath = v; }},
    {"call", "HOST:PORT", "headless: call this address (IPv6 as [ADDR]:PORT)",
     [](StartupOptions& o, std::string_view v) { o.call = v; }},
    {"listen", "PORT", "headless: listen for a call on this UDP port and answer it",
     [](StartupOptions& o, std::string_view v) { o.listen = v; }},
    {"call-entry", "ID|NAME",
     "headless: call a Shared Directory contact by its id, or the phonebook entry of this name",
     [](StartupOptions& o, std::string_view v) { o.callEntry = v; }},
    {"register", nullptr, "headless: register this codec in the Shared Directory and keep its entry current",
     [](StartupOptions& o, std::string_view) { o.registerEntry = true; }},
    {"coding", "CODING", "with --call: TYPE:SAMPLERATE:MODE[:BITRATE] (default pcm:48000:stereo)",
     [](StartupOptions& o, std::string_view v) { o.coding = v; }},
    {"net-type", "TYPE", "with --call: 1, 2, 3, 3:reliable, 3:low-delay or 3:fixed:MS (default 1)",
     [](StartupOptions& o, std::string_view v) { o.netType = v; }},
    {"direction", "DIR", "with --call: both, send or receive (default both)",
     [](StartupOptions& o, std::string_view v) { o.direction = v; }},
    {"auto-reconnect", nullptr, "with --call: call again one second after the call drops",
     [](StartupOptions& o, std::string_view) { o.autoReconnect = true; }},
    {"audio", "BACKEND", "sound devices: pulse or virtual (default: KESTREL_AUDIO, else the Backend setting)",
     [](StartupOptions& o, std::string_view v) { o.audio = v; }},
    {"interface", "KIND",
     "sound interface kind to use from now on: wave, asio or shared (stored in the settings file)",
     [](StartupOptions& o, std::string_view v) { o.interfaceKind = v; }},
    {"input-device", "ENTRY",
     "capture device to use from now on: its index (A/B) or part of its name in --list-devices "
     "(stored in the settings file; also sets the interface kind)",
     [](StartupOptions& o, std::string_view v) { o.inputDevice = v; }},
    {"output-device", "ENTRY",
     "playback device to use from now on, among the outputs of the interface kind (stored in the "
     "settings file)",
     [](StartupOptions& o, std::string_view v) { o.outputDevice = v; }},
    {"list-devices", nullptr,
     "list the sound devices of every interface kind, the chosen ones starred, then exit",
     [](StartupOptions& o, std::string_view) { o.listDevices = true; }},
    {"input", "SIGNAL",
     "virtual device input: silence, sine:HZ[:DBFS], clicks:MS[:DBFS] or wav:PATH (48 kHz); "
     "default sine:997:-10",
     [](StartupOptions& o, std::string_view v) { o.input = v; }},
    {"record", "PATH", "write the virtual device's output to this WAV file (48 kHz stereo)",
     [](StartupOptions& o, std::string_view v) { o.record = v; }},
    {"clock-ppm", "PPM", "run the virtual device's clock this many parts per million fast (negative: slow)",
     [](StartupOptions& o, std::string_view v) { o.clockPpm = v; }},
    {"record-call", "PREFIX",
     "write each call's sent and received audio to PREFIX-sent.wav and PREFIX-received.wav",
     [](StartupOptions& o, std::string_view v) { o.recordCall = v; }},
    {"live-record", nullptr,
     "headless: record every call into the [Recording] folder (both directions unless Sources says which)",
     [](StartupOptions& o, std::string_view) { o.liveRecord = true; }},
    {"play", "ITEM",
     "headless: play this library item (its number, or a raw 48 kHz PCM file: .spcm stereo, .mpcm mono) "
     "into each call",
     [](StartupOptions& o, std::string_view v) { o.play = v; }},
    {"voice-over", nullptr,
     "with --play: mix the item over the input instead of replacing it (also [Library] MicOn=1)",
     [](StartupOptions& o, std::string_view) { o.voiceOver = true; }},
    {"play-level", "LEVEL",
     "with --play: the item's level, 0 (as imported) down to -30 in steps of 0.1 neper (-10: 8.7 dB "
     "down); default [Library] Level",
     [](StartupOptions& o, std::string_view v) { o.playLevel = v; }},
    {"library", "COMMAND",
     "the audio library, then exit: list, import FILE..., remove N or move N M (the last option: "
     "every word after it belongs to the command)",
     [](StartupOptions& o, std::string_view v) { o.library = {std::string(v)}; }},
    {"version", nullptr, "print the version and exit",
     [](StartupOptions& o, std::string_view) { o.showVersion = true; }},
    {"help", nullptr, "print this help and exit",
     [](StartupOptions& o, std::string_view) { o.showHelp = true; }},
};

// Only the text side is lower-cased, so the prefix must already be lower-case, as every caller's
// literal is. For example, "StartDelay=5" matches "startdelay=".
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// Leading decimal digits; none gives 0. Too large saturates.
uint32_t ParseSeconds(std::string_view text) {
    // Parsing stops at the first non-digit: "12s" gives 12 and "abc" gives 0. The check after each
    // digit keeps value at or below 4294967295 before the next multiply, so the 64-bit sum cannot
    // overflow. "99999999999" gives 4294967295.
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(value);
}

// The match is exact and case-sensitive, so "--Help" is unknown.
const LongOption* FindLongOption(std::string_view name) {
    for (const LongOption& option : kLongOptions)
        if (name == option.name) return &option;
    return nullptr;
}

}  // namespace

// With an empty service code, no id= argument ever matches.
CStartupCommandLine::CStartupCommandLine(std::string serviceCode) : serviceCode_(std::move(serviceCode)) {}

void CStartupCommandLine::ParseParam(std::string_view text) {
    // Only one leading '-', '/' or '\' is removed, so "/startdelay=5" and "-startdelay=5" are the
    // same. After "--", "--startdelay=5" keeps a '-' and matches nothing. A word that matches
    // nothing is ignored without an error.
    if (!text.empty() && (text[0] == '-' || text[0] == '/' || text[0] == '\\')) text.remove_prefix(1);
    constexpr std::string_view kStartDelay = "startdelay=";
    constexpr std::string_view kIsdnConfig = "isdnconfig";
    constexpr std::string_view kId = "id=";
    if (StartsWithNoCase(text, kStartDelay)) {
        // A later startdelay= replaces an earlier one, and a value without digits gives 0.
        startDelay_ = ParseSeconds(text.substr(kStartDelay.size()));
    } else if (StartsWithNoCase(text, kIsdnConfig)) {
        // Any word starting with isdnconfig, in any case, sets the flag.
        isdnConfig_ = true;
    } else if (StartsWithNoCase(text, kId)) {
        // The code itself is compared exactly (lower-case hexadecimal).
        if (!serviceCode_.empty() && text.substr(kId.size()) == serviceCode_) serviceCodeMatched_ = true;
    }
}

// The first error stops parsing and sets error_. Options applied before it stay in options_. No
// arguments at all returns true.
bool CStartupCommandLine::Parse(int argc, const char* const* argv) {
    bool longOptions = true;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // After "--" every argument goes to ParseParam, including "--help" or "-h".
        if (longOptions && arg == "--") {
            longOptions = false;
            continue;
        }
        if (longOptions && arg == "-h") arg = "--help";
        // Arguments shorter than three characters, or not starting with "--", are handled as
        // legacy words such as "startdelay=5".
        if (!longOptions || arg.size() < 3 || arg.substr(0, 2) != "--") {
            ParseParam(arg);
            continue;
        }
        std::string_view name = arg.substr(2);
        std::string_view value;
        bool hasValue = false;
        // The split is at the first '=': "--ini=a=b" gives the value "a=b". "--ini=" gives an
        // empty value, which is rejected below.
        if (size_t eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        const LongOption* option = FindLongOption(name);
        if (!option) {
            error_ = "unknown option '--" + std::string(name) + "'";
            return false;
        }
        // Even "--headless=" is an error, because the '=' alone counts as a value.
        if (!option->valueName && hasValue) {
            error_ = "option '--" + std::string(name) + "' takes no value";
            return false;
        }
        if (option->valueName && !hasValue) {
            if (i + 1 >= argc) {
                error_ = "option '--" + std::string(name) + "' needs a " + option->valueName;
                return false;
            }
            // The next argument is taken whatever it looks like: "--ini --headless" sets iniPath
            // to "--headless".
            value = argv[++i];
        }
        if (option->valueName && value.empty()) {
            error_ = "option '--" + std::string(name) + "' needs a non-empty " + option->valueName;
            return false;
        }
        option->apply(options_, value);
        // --library swallows every argument after it, including "--" and option-like words.
        // "--library import a.wav b.wav" gives {"import", "a.wav", "b.wav"}.
        if (name == "library")
            while (i + 1 < argc) options_.library.emplace_back(argv[++i]);
    }
    return true;
}

std::string CStartupCommandLine::HelpText() {
    std::string text =
        "Usage: kestrel [options] [startdelay=SECONDS] [isdnconfig id=CODE]\n\n"
        "Without --headless Kestrel opens its window; where there is no display it\n"
        "says so and runs headless. --call, --audio, --input and --record work with\n"
        "the window too.\n\nOptions:\n";
    // The option column is padded to 22 characters. A longer or equal one gets two spaces instead:
    // "  --call-entry ID|NAME" is exactly 22, so it gets the two spaces.
    for (const LongOption& option : kLongOptions) {
        std::string left = std::string("  --") + option.name;
        if (option.valueName) left += std::string(" ") + option.valueName;
        if (left.size() < 22)
            left.resize(22, ' ');
        else
            left += "  ";
        text += left + option.help + "\n";
    }
    // The legacy startdelay word is not in kLongOptions, so its help is appended here by hand.
    text +=
        "\n"
        "  startdelay=SECONDS  wait this long after starting before anything else\n"
        "                      (0: the StartDelay setting of [Main] decides)\n"
        "\n"
        "Exit status: 0 when the program ran and ended normally or another copy is\n"
        "already running, 1 when start-up failed, 2 for a bad command line.\n";
    return text;
}

}  // namespace kestrel
