// Command-line options of kestrel-netsim.
#include "netsim/RelayOptions.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel {
namespace {

// One hour in milliseconds, the bound for delay, jitter and jitter-step milliseconds. kMaxDelayMs
// / 1000 = 3600 bounds a step's seconds.
constexpr uint64_t kMaxDelayMs = 3600000;

// Accepts decimal digits only. The first-character check rejects the sign or leading space that
// strtoull would take; "-1" would otherwise wrap to a huge value. Trailing text, ERANGE or a value
// above max fails and leaves out untouched. For example, "65536" with max 65535 gives false.
bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t& out) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    std::string s(text);
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    out = v;
    return true;
}

// Accepts anything strtod reads within 0..100, such as "2.5" or "1e1". The negated range test also
// rejects NaN, since every comparison with NaN is false. Trailing characters fail.
bool ParsePercent(std::string_view text, double& out) {
    std::string s(text);
    if (s.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (*end != '\0' || !(v >= 0.0 && v <= 100.0)) return false;
    out = v;
    return true;
}

// "[HOST:]PORT"; the host is kept when the text names none.
bool ParseEndpoint(std::string_view text, std::string& host, uint16_t& port) {
    std::string_view portText = text;
    if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        if (colon == 0) return false;
        portText = text.substr(colon + 1);
        host = std::string(text.substr(0, colon));
    }
    uint64_t v = 0;
    if (!ParseUnsigned(portText, 65535, v)) return false;
    port = static_cast<uint16_t>(v);
    return true;
}

// "N[-M][,N[-M]...]", numbers from 1.
bool ParseDrops(std::string_view text, std::vector<DropRange>& drops) {
    // Splits on commas. A trailing comma such as "3," fails, because the rest is empty after a
    // comma was found. An empty item such as "3,,4" fails in ParseUnsigned. Each item is N or N-M
    // with 1 ≤ N ≤ M; "3,10-12" gives {3,3},{10,12}. Order and overlap are not checked.
    if (text.empty()) return false;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty()) return false;
        DropRange r;
        size_t dash = item.find('-');
        if (!ParseUnsigned(item.substr(0, dash), UINT64_MAX, r.first) || r.first == 0) return false;
        r.last = r.first;
        if (dash != std::string_view::npos &&
            (!ParseUnsigned(item.substr(dash + 1), UINT64_MAX, r.last) || r.last < r.first)) {
            return false;
        }
        drops.push_back(r);
    }
    return true;
}

// "MS:SECONDS[,MS:SECONDS...]", each step at least a second long.
bool ParseJitterSteps(std::string_view text, std::vector<JitterStep>& steps) {
    // Items are collected in a local vector and moved into steps only when all are valid, so steps
    // is unchanged on failure. Each item is MS:SECONDS with MS ≤ 3600000 and SECONDS from 1 to
    // 3600, both small enough for the uint32_t casts. For example, "20:5,0:10" gives
    // {20,5},{0,10}.
    if (text.empty()) return false;
    std::vector<JitterStep> parsed;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty()) return false;
        const size_t colon = item.find(':');
        if (colon == std::string_view::npos) return false;
        uint64_t ms = 0, seconds = 0;
        if (!ParseUnsigned(item.substr(0, colon), kMaxDelayMs, ms) ||
            !ParseUnsigned(item.substr(colon + 1), kMaxDelayMs / 1000, seconds) || seconds == 0) {
            return false;
        }
        parsed.push_back({static_cast<uint32_t>(ms), static_cast<uint32_t>(seconds)});
    }
    steps = std::move(parsed);
    return true;
}

}  // namespace

// The overflow figure of 65536 in this text is the value of CRelay::kMaxHeld.
const char* RelayHelpText() {
    return "Usage: kestrel-netsim --target [HOST:]PORT [options]\n"
           "\n"
           "Relays UDP datagrams between clients and one target, impairing them on the\n"
           "way. Datagrams from any client go to the target; datagrams from the target go\n"
           "back to the client heard from last. The random choices come from a seed, so\n"
           "the same seed and the same traffic give the same result.\n"
           "\n"
           "  --listen [ADDRESS:]PORT  where clients send to (default 127.0.0.1:0). With\n"
           "                           port 0 a free port is picked and printed on its own\n"
           "                           line on standard output.\n"
           "  --target [HOST:]PORT     where client datagrams go (required; the host\n"
           "                           defaults to 127.0.0.1)\n"
           "  --seed N                 seed of the random choices (default 1)\n"
           "\n"
           "Impairments (each direction numbers its datagrams from 1 and draws from a\n"
           "random stream of its own):\n"
           "  --delay MS               fixed delay in milliseconds (default 0)\n"
           "  --jitter MS              extra delay, uniform between 0 and MS (default 0)\n"
           "  --reorder                let jitter reorder datagrams; without it the order\n"
           "                           is kept and a long delay holds back those behind it\n"
           "  --loss PERCENT           drop datagrams at random (default 0)\n"
           "  --duplicate PERCENT      send datagrams twice at random (default 0); the copy\n"
           "                           gets its own jitter\n"
           "  --drop N[-M][,...]       drop exactly these datagrams (may be repeated)\n"
           "  --jitter-steps MS:S[,...]\n"
           "                           a jitter schedule in place of --jitter: MS of\n"
           "                           jitter for S seconds from the direction's first\n"
           "                           datagram, then the next step; the last holds on\n"
           "\n"
           "An impairment option applies to both directions. Write it as --up-OPTION for\n"
           "client-to-target traffic only or --down-OPTION for target-to-client traffic\n"
           "only, e.g. --up-loss 5 --down-drop 3,10-12. Later options override earlier\n"
           "ones. Values may also be given as --option=value.\n"
           "\n"
           "  --help                   show this text and exit\n"
           "\n"
           "SIGTERM or SIGINT ends the relay; it then prints its counters per direction\n"
           "on standard output: received, sent (copies), dropped (by --drop), lost,\n"
           "duplicated, reordered, errors (sends refused), overflow (more than 65536\n"
           "held), unsent (still held at the end), and foreign (datagrams on the target\n"
           "side from anyone but the target).\n";
}

// Walks argv once, and a later option overwrites an earlier one; drop ranges are the exception and
// accumulate. --help returns true at once, so arguments after it go unchecked and no --target is
// needed. Fields that no option names keep the RelayConfig defaults.
bool ParseRelayOptions(int argc, const char* const* argv, RelayOptions& options, std::string& error) {
    RelayConfig& config = options.config;
    bool haveTarget = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view name = arg;
        std::string_view value;
        bool inlineValue = false;
        // Only arguments starting with "--" split at '='. For example, "--loss=5" gives name
        // "--loss" and value "5". Otherwise a value is the next argv entry, taken as is even if it
        // begins with '-'.
        if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        if (name == "--help" || name == "-h") {
            options.help = true;
            return true;
        }
        // Which directions an impairment option names.
        std::string_view option = name;
        // The prefix picks the directions: "--up-loss" means up only with option "loss", while
        // "--loss" means both.
        bool up = true, down = true;
        if (option.starts_with("--up-")) {
            down = false;
            option = option.substr(5);
        } else if (option.starts_with("--down-")) {
            up = false;
            option = option.substr(7);
        } else if (option.starts_with("--")) {
            option = option.substr(2);
        } else {
            error = "unexpected argument: " + std::string(arg);
            return false;
        }
        const bool directional = option == "delay" || option == "jitter" || option == "jitter-steps" ||
                                 option == "reorder" || option == "loss" || option == "duplicate" ||
                                 option == "drop";
        // Options that are not impairments, such as listen or seed, take no direction prefix, so
        // "--up-seed" is an unknown option.
        if (!directional && !(up && down)) {
            error = "unknown option: " + std::string(name);
            return false;
        }
        // reorder is the only flag. Every other name consumes a value here, before the checks
        // below decide whether the name is known.
        const bool takesValue = option != "reorder";
        if (takesValue && !inlineValue) {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return false;
            }
            value = argv[++i];
        } else if (!takesValue && inlineValue) {
            error = std::string(name) + " takes no value";
            return false;
        }
        // bad captures name and value by reference, so its message shows the value actually
        // consumed.
        auto bad = [&] {
            error = "bad value for " + std::string(name) + ": " + std::string(value);
            return false;
        };
        // A null entry stands for a direction the prefix excluded, and the loops below skip it.
        ImpairmentConfig* targets[2] = {up ? &config.up : nullptr, down ? &config.down : nullptr};

        if (option == "listen") {
            if (!ParseEndpoint(value, config.listen_address, config.listen_port)) return bad();
        } else if (option == "target") {
            // Port 0 is refused for the target, while --listen accepts it so the system can pick.
            if (!ParseEndpoint(value, config.targetHost, config.targetPort) || config.targetPort == 0) {
                return bad();
            }
            // The target needs its own flag because RelayConfig already has a default targetHost;
            // the check after the loop relies on it.
            haveTarget = true;
        } else if (option == "seed") {
            if (!ParseUnsigned(value, UINT64_MAX, config.seed)) return bad();
        } else if (option == "delay" || option == "jitter") {
            uint64_t ms = 0;
            if (!ParseUnsigned(value, kMaxDelayMs, ms)) return bad();
            for (ImpairmentConfig* t : targets) {
                // ParseUnsigned has bounded ms by kMaxDelayMs, so the uint32_t cast keeps the
                // value.
                if (t) (option == "delay" ? t->delayMs : t->jitterMs) = static_cast<uint32_t>(ms);
            }
        } else if (option == "jitter-steps") {
            std::vector<JitterStep> steps;
            if (!ParseJitterSteps(value, steps)) return bad();
            for (ImpairmentConfig* t : targets) {
                // Each selected direction gets its own copy of the schedule, which replaces any
                // earlier one.
                if (t) t->jitterSteps = steps;
            }
        } else if (option == "reorder") {
            for (ImpairmentConfig* t : targets) {
                if (t) t->reorder = true;
            }
        } else if (option == "loss" || option == "duplicate") {
            double percent = 0;
            if (!ParsePercent(value, percent)) return bad();
            for (ImpairmentConfig* t : targets) {
                if (t) (option == "loss" ? t->lossPercent : t->duplicate_percent) = percent;
            }
        } else if (option == "drop") {
            std::vector<DropRange> drops;
            if (!ParseDrops(value, drops)) return bad();
            for (ImpairmentConfig* t : targets) {
                // New ranges are appended, not substituted. For example, --drop 3 --up-drop 5
                // gives up {3,5} and down {3}.
                if (t) t->drops.insert(t->drops.end(), drops.begin(), drops.end());
            }
        } else {
            error = "unknown option: " + std::string(name);
            return false;
        }
    }
    // Checked after the loop, so --target may appear anywhere on the line.
    if (!haveTarget) {
        error = "--target is required";
        return false;
    }
    return true;
}

}  // namespace kestrel
