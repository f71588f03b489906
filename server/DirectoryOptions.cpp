// Command-line options of kestrel-directory.
#include "DirectoryOptions.h"

#include <charconv>
#include <filesystem>
#include <string_view>

#include "platform/SocketApi.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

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
           "The Shared Directory's UDP services for Kestrel codecs: it answers\n"
           "registrations with the public port it sees, keeps registered users while\n"
           "they send keep-alives, tells a codec its public address, and answers\n"
           "reachability test packets. Datagrams are enciphered with a key made from\n"
           "the server key word and the version server's address, as the codecs make\n"
           "it; both sides must use the same settings.\n"
           "\n"
           "Options:\n"
           "  --address ADDRESS   IPv4 address to listen on (default 0.0.0.0: all)\n"
           "  --port PORT         UDP port to listen on (default 3435; 0: any free\n"
           "                      port). Codecs always send to 3435.\n"
           "  --ini FILE          settings file to take [Servers] ServerKeyWord and\n"
           "                      VersionServer from (default: the built-in defaults,\n"
           "                      the same as a codec's)\n"
           "  --max-users N       registered users kept at most (default 100000)\n"
           "  --help              show this text and exit\n"
           "\n"
           "On start it prints \"listening on ADDRESS:PORT\" on standard output.\n"
           "SIGTERM or SIGINT ends it cleanly.\n";
}

bool ParseDirectoryOptions(int argc, const char* const* argv, DirectoryOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string_view name = arg;
        std::string_view value;
        bool inline_value = false;
        if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        if (name == "--help" || name == "-h") {
            options.help = true;
            return true;
        }
        if (name != "--address" && name != "--port" && name != "--ini" && name != "--max-users") {
            error = (arg.starts_with("-") ? "unknown option: " : "unexpected argument: ") + std::string(arg);
            return false;
        }
        if (!inline_value) {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        auto bad = [&] {
            error = "bad value for " + std::string(name) + ": " + std::string(value);
            return false;
        };
        uint64_t number = 0;
        if (name == "--address") {
            const std::string text(value);
            if (text.empty() || ParseDottedQuad(text.c_str()) == 0xFFFFFFFFu) return bad();
            options.rendezvous.Address = text;
        } else if (name == "--port") {
            if (!ParseNumber(value, 65535, number)) return bad();
            options.rendezvous.Port = static_cast<int>(number);
        } else if (name == "--ini") {
            if (value.empty()) return bad();
            options.ini = std::string(value);
        } else {
            if (!ParseNumber(value, 100000000, number) || number == 0) return bad();
            options.rendezvous.MaxUsers = static_cast<size_t>(number);
        }
    }
    return true;
}

bool LoadDirectorySettings(DirectoryOptions& options, std::string& error) {
    if (!options.ini.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(options.ini, ec)) {
            error = "cannot read the settings file " + options.ini;
            return false;
        }
    }
    // Without a file every value is its default.
    const CSettings settings(options.ini);
    options.rendezvous.ServerKeyWord = settings.GetServersServerKeyWord();
    options.rendezvous.VersionServerHost = settings.GetServersVersionServer();
    return true;
}

}  // namespace kestrel
