// Command-line options of kestrel-directory.
#include "DirectoryOptions.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>

#include "platform/SocketApi.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

// Accepts only a whole unsigned decimal number no larger than max, with no sign, spaces or
// trailing text: "80" passes, while "80x", "-1", "" and overflowing digits fail. out is left
// unchanged on failure.
bool ParseNumber(std::string_view text, uint64_t max, uint64_t& out) {
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return false;
    out = value;
    return true;
}

}  // namespace

const char* DirectoryHelpText() {
    return "Usage: kestrel-directory [options]\n"
           "\n"
           "The Shared Directory server for Kestrel codecs. On TCP it keeps the\n"
           "directory's entries in an SQLite database and answers searches, entry\n"
           "look-ups, registrations, address reports, debug uploads and version\n"
           "checks. On UDP it answers registrations with the public port it sees,\n"
           "keeps registered users while they send keep-alives, invites two codecs to\n"
           "open their gateways to each other when one asks for the other, tells a\n"
           "codec its public address, and answers reachability test packets. Messages\n"
           "are enciphered with keys made from the key words and the version server's\n"
           "address, as the codecs make them; both sides must use the same settings.\n"
           "\n"
           "Options:\n"
           "  --address ADDRESS   IPv4 address to listen on (default 0.0.0.0: all)\n"
           "  --port PORT         TCP and UDP port to listen on (default 3435; 0: any\n"
           "                      free port). Codecs always use 3435.\n"
           "  --database FILE     SQLite database of the entries, created when missing\n"
           "                      (default kestrel-directory.db)\n"
           "  --ini FILE          settings file to take [Servers] ServerKeyWord,\n"
           "                      DirectoryKeyWord and VersionServer from (default: the\n"
           "                      built-in defaults, the same as a codec's)\n"
           "  --max-users N       registered users kept at most (default 100000)\n"
           "  --new-version TEXT  version text offered to codecs that check for\n"
           "                      updates (default: none)\n"
           "  --new-version-number N  offer it only to versions below N\n"
           "  --max-per-address N TCP connections open at once from one address\n"
           "                      (default 16)\n"
           "  --connection-seconds N  a TCP connection is closed after N seconds\n"
           "                      (default 10)\n"
           "  --help              show this text and exit\n"
           "\n"
           "On start it prints \"listening on ADDRESS:PORT\" on standard output.\n"
           "SIGTERM or SIGINT ends it cleanly.\n";
}

// Walks the arguments in order, so a later occurrence of an option replaces an earlier one. Both
// "--port=80" and "--port 80" are accepted. --help stops parsing at once and returns true, leaving
// the later arguments unchecked.
bool ParseDirectoryOptions(int argc, const char* const* argv, DirectoryOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string_view name = arg;
        std::string_view value;
        bool inlineValue = false;
        // Only arguments that begin with "--" are split, and only at the first '='.
        // "--new-version=a=b" gives the value "a=b", while "-h=1" stays whole and is refused as
        // unknown.
        if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        if (name == "--help" || name == "-h") {
            options.help = true;
            return true;
        }
        static constexpr std::string_view kNames[] = {"--address",
                                                      "--port",
                                                      "--ini",
                                                      "--max-users",
                                                      "--database",
                                                      "--new-version",
                                                      "--new-version-number",
                                                      "--max-per-address",
                                                      "--connection-seconds"};
        // Any name outside this list is an error. A leading '-' makes it an unknown option;
        // anything else is an unexpected argument, because the program takes no positional
        // arguments.
        if (std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames)) {
            error = (arg.starts_with("-") ? "unknown option: " : "unexpected argument: ") + std::string(arg);
            return false;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return false;
            }
            // The next argument is taken as the value even when it starts with "--", so "--ini
            // --port" sets the settings file to "--port".
            value = argv[++i];
        }
        // bad() sets the message and returns false, so each check below can end parsing with
        // return bad().
        auto bad = [&] {
            error = "bad value for " + std::string(name) + ": " + std::string(value);
            return false;
        };
        uint64_t number = 0;
        if (name == "--address") {
            const std::string text(value);
            if (text.empty() || ParseDottedQuad(text.c_str()) == 0xFFFFFFFFu) return bad();
            // One address serves both the rendezvous and the directory listeners.
            options.rendezvous.Address = text;
            options.directory.Address = text;
        } else if (name == "--port") {
            // Port 0 is allowed and, per the help text, means any free port; TCP and UDP share the
            // same port.
            if (!ParseNumber(value, 65535, number)) return bad();
            options.rendezvous.Port = static_cast<int>(number);
            options.directory.Port = static_cast<int>(number);
        } else if (name == "--ini") {
            if (value.empty()) return bad();
            options.ini = std::string(value);
        } else if (name == "--database") {
            if (value.empty()) return bad();
            options.database = std::string(value);
        } else if (name == "--new-version") {
            if (value.empty() || value.size() > 32) return bad();
            options.requests.NewVersionText = std::string(value);
        } else if (name == "--new-version-number") {
            // 0 is refused because, in CDirectoryRequests::Update, a number of 0 means the text is
            // offered to every version.
            if (!ParseNumber(value, UINT32_MAX, number) || number == 0) return bad();
            options.requests.NewVersionNumber = static_cast<uint32_t>(number);
        } else if (name == "--max-per-address") {
            if (!ParseNumber(value, 100000, number) || number == 0) return bad();
            options.directory.MaxPerAddress = static_cast<size_t>(number);
        } else if (name == "--connection-seconds") {
            if (!ParseNumber(value, 3600, number) || number == 0) return bad();
            // Seconds become milliseconds; the 3600 cap keeps the product (at most 3600000) well
            // inside uint32_t.
            options.directory.ConnectionMs = static_cast<uint32_t>(number * 1000);
        } else {
            // --max-users is the only name in kNames not handled above, so this final branch
            // serves it.
            if (!ParseNumber(value, 100000000, number) || number == 0) return bad();
            options.rendezvous.MaxUsers = static_cast<size_t>(number);
        }
    }
    return true;
}

// Must run after ParseDirectoryOptions, since options.ini comes from --ini. It overwrites the key
// words and the version server in both configs, whatever they held before.
bool LoadDirectorySettings(DirectoryOptions& options, std::string& error) {
    if (!options.ini.empty()) {
        std::error_code ec;
        // The error_code overload does not throw, so a missing file, a directory or a failed stat
        // all read as false.
        if (!std::filesystem::is_regular_file(options.ini, ec)) {
            error = "cannot read the settings file " + options.ini;
            return false;
        }
    }
    // Without a file every value is its default.
    const CSettings settings(options.ini);
    options.rendezvous.ServerKeyWord = settings.GetServersServerKeyWord();
    options.rendezvous.VersionServerHost = settings.GetServersVersionServer();
    options.directory.DirectoryKeyWord = settings.GetServersDirectoryKeyWord();
    // The directory side takes the same version server host as the rendezvous side, so both make
    // their keys from the same address.
    options.directory.VersionServerHost = options.rendezvous.VersionServerHost;
    return true;
}

}  // namespace kestrel
