// kestrel-rip: drives a running Kestrel over its remote-control port from the command line.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/BuildIdentity.h"
#include "platform/Clock.h"
#include "remote/proto/RipMessages.h"
#include "rip/RipClient.h"
#include "rip/RipWords.h"

using namespace kestrel;
using rip::CRipClient;
using rip::Message;

namespace {

// The process exit statuses, as listed at the end of kHelp.
enum Exit { kDone = 0, kRefused = 1, kUsage = 2, kTimedOut = 3, kUnreachable = 4 };

constexpr int kDefaultPort = 3436;
constexpr int kDefaultTimeoutMs = 10000;

const char kHelp[] =
    "Usage: kestrel-rip [--host ADDRESS] [--port PORT] [--timeout SECONDS] COMMAND [ARGUMENTS]\n"
    "\n"
    "Drives a running Kestrel over its remote-control port and prints what it\n"
    "answers, one line per message, starting with a word that says what it is.\n"
    "\n"
    "Options:\n"
    "  --host ADDRESS     the codec's address (default 127.0.0.1)\n"
    "  --port PORT        its remote-control port ([RIP] PortNumber; default 3436)\n"
    "  --timeout SECONDS  how long to wait for the codec (default 10; for watch: no limit)\n"
    "  --help, --version\n"
    "\n"
    "Commands:\n"
    "  version                 the codec's version\n"
    "  state [--wait STATE]    the connection state; with --wait, print each state\n"
    "                          until it is STATE (a number or a name: idle, calling,\n"
    "                          connected, measuring, streaming...)\n"
    "  destination             the destination of the call under way\n"
    "  remote                  who the other codec is\n"
    "  encoder                 the coding this codec sends\n"
    "  decoder                 the coding this codec receives\n"
    "  answer [on|off]         whether incoming calls are answered; on or off sets it\n"
    "  set-encoder CODING      the coding of the next call: TYPE:RATE:SAMPLERATE:MODE,\n"
    "                          TYPE pcm, g711, g711a, g722, mp2 or mp3, MODE mono,\n"
    "                          stereo, joint or dual (mp2:192000:48000:stereo)\n"
    "  connect HOST:PORT [--coding CODING] [--net-type 1|2|3[:reliable|:low-delay|:fixed]]\n"
    "          [--direction both|send|receive] [--proxy] [--wait STATE]\n"
    "                          call a network destination (PCM, mp2 or mp3)\n"
    "  connect-isdn NUMBER [NUMBER2] [--coding CODING] [--wait STATE]\n"
    "  connect-multicast GROUP:PORT send|receive [--coding CODING] [--net-type TYPE] [--wait STATE]\n"
    "  stop [--wait STATE]     end the connection under way\n"
    "  bandwidth continue|disconnect|retest\n"
    "                          answer the codec's warning of too little bandwidth\n"
    "  watch [--until ended|bandwidth|STATE]\n"
    "                          print every message the codec sends\n"
    "  raw CODE [HEXBYTES]     send any command code with a body given in hex\n"
    "\n"
    "Exit status: 0 done; 1 the codec refused the command or the call ended;\n"
    "2 bad command line; 3 nothing came in time; 4 the codec cannot be reached or\n"
    "closed the connection. The codec serves one control application at a time.\n";

struct Options {
    std::string host = "127.0.0.1";
    int port = kDefaultPort;
    int timeoutMs = kDefaultTimeoutMs;
    // Lets watch tell a default time-out from one the user gave. Without --timeout, watch never
    // times out.
    bool timeoutGiven = false;
    std::string command;
    // wait, coding, netType, netSubType, direction and proxy are filled in while parsing; Run
    // checks afterwards that they fit the command.
    std::vector<std::string> args;  // the command's words, options taken out
    std::optional<uint32_t> wait;
    std::string until;
    std::optional<RipCodingBody> coding;
    int32_t netType = 0, netSubType = 0;
    uint32_t direction = 0;
    bool proxy = false;
};

// Returns kUsage so that callers can write return Usage(...).
int Usage(const std::string& error) {
    std::fprintf(stderr, "kestrel-rip: %s (try 'kestrel-rip --help')\n", error.c_str());
    return kUsage;
}

// Returns nothing for empty text, trailing characters or a value outside [min, max]. strtol
// accepts leading spaces and a sign, so "+5" gives 5. An overflow yields LONG_MAX or LONG_MIN,
// which the range check rejects.
std::optional<int> ToInt(std::string_view text, int min, int max) {
    char* end = nullptr;
    std::string s(text);
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || v < min || v > max) return std::nullopt;
    return static_cast<int>(v);
}

bool ParseHostPort(std::string_view text, std::string& host, uint32_t& port) {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::optional<int> p = ToInt(text.substr(colon + 1), 1, 65535);
    if (!p) return false;
    host = std::string(text.substr(0, colon));
    port = static_cast<uint32_t>(*p);
    return host.size() < 80;
}

// Maps 1, 2 and 3 to netType 0, 10 and 20. Types 1 and 2 take no suffix and leave netSubType as it
// was. For type 3, no suffix or "reliable" gives 0, "low-delay" 10 and "fixed" 20; so "3:fixed"
// gives netType 20 and netSubType 20.
bool ParseNetType(std::string_view text, int32_t& netType, int32_t& netSubType) {
    size_t colon = text.find(':');
    std::string_view type = text.substr(0, colon);
    std::string_view sub = colon == std::string_view::npos ? "" : text.substr(colon + 1);
    if (type == "1" || type == "2") {
        netType = type == "1" ? 0 : 10;
        return sub.empty();
    }
    if (type != "3") return false;
    netType = 20;
    if (sub.empty() || sub == "reliable")
        netSubType = 0;
    else if (sub == "low-delay")
        netSubType = 10;
    else if (sub == "fixed")
        netSubType = 20;
    else
        return false;
    return true;
}

// Splits the command line into options, the command and its words.
std::optional<int> Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Consumes the next argument and advances i, so an option's value is never taken as the
        // command.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return kDone;
        }
        if (a == "--version") {
            std::printf("kestrel-rip %s %s\n", kVersionText, kVersionDate);
            return kDone;
        }
        if (a == "--host") {
            if (!value(o.host) || o.host.empty()) return Usage("--host needs an address");
        } else if (a == "--port") {
            std::optional<int> p = value(v) ? ToInt(v, 1, 65535) : std::nullopt;
            if (!p) return Usage("--port needs a port from 1 to 65535");
            o.port = *p;
        } else if (a == "--timeout") {
            std::optional<int> t = value(v) ? ToInt(v, 1, 86400) : std::nullopt;
            if (!t) return Usage("--timeout needs seconds from 1 to 86400");
            o.timeoutMs = *t * 1000;
            o.timeoutGiven = true;
        } else if (a == "--wait") {
            // ParseState's empty result for an unknown name and a missing value end in the same
            // message.
            o.wait = value(v) ? rip::ParseState(v) : std::nullopt;
            if (!o.wait) return Usage("--wait needs a state (a number or a name such as streaming)");
        } else if (a == "--until") {
            if (!value(o.until)) return Usage("--until needs ended, bandwidth or a state");
        } else if (a == "--coding") {
            RipCodingBody c;
            std::string error;
            if (!value(v)) return Usage("--coding needs TYPE:RATE:SAMPLERATE:MODE");
            if (!rip::ParseCoding(v, c, error)) return Usage(error);
            o.coding = c;
        } else if (a == "--net-type") {
            if (!value(v) || !ParseNetType(v, o.netType, o.netSubType))
                return Usage("--net-type needs 1, 2, 3, 3:reliable, 3:low-delay or 3:fixed");
        } else if (a == "--direction") {
            if (!value(v)) return Usage("--direction needs both, send or receive");
            if (v == "both")
                o.direction = 0;
            else if (v == "send")
                o.direction = kRipTransmit;
            else if (v == "receive")
                o.direction = kRipReceive;
            else
                return Usage("--direction needs both, send or receive");
        } else if (a == "--proxy") {
            o.proxy = true;
        } else if (a.size() > 1 && a[0] == '-' && !(a.size() > 1 && a[1] >= '0' && a[1] <= '9')) {
            return Usage("unknown option " + std::string(a));
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            o.args.emplace_back(a);
        }
    }
    if (o.command.empty()) return Usage("no command given");
    return std::nullopt;
}

// One conversation with the codec.
class Session {
public:
    explicit Session(const Options& o) : o_(o) {}

    // Connects, then waits for the first message the codec sends a new control application. That
    // message is queued in early_ so the command still sees it, and its state is noted. Returns
    // kDone, or kUnreachable when the connection or that first message fails.
    int Open() {
        std::string error;
        if (!client_.Connect(o_.host, static_cast<uint16_t>(o_.port), o_.timeoutMs, error)) {
            std::fprintf(stderr, "kestrel-rip: %s\n", error.c_str());
            return kUnreachable;
        }
        // A new control application is told the state first.
        std::optional<Message> m = client_.Read(o_.timeoutMs);
        if (!m) {
            std::fprintf(stderr,
                         client_.Closed()
                             ? "kestrel-rip: the codec closed the connection\n"
                             : "kestrel-rip: the codec did not answer within %d s (another control "
                               "application may be connected)\n",
                         o_.timeoutMs / 1000);
            return kUnreachable;
        }
        Note(*m);
        early_.push_back(*m);
        // Sets the reference for "+N ms" times even when no command follows, as with state --wait.
        sentAt_ = TimeGetTime();
        return kDone;
    }

    // Sends one command; the time it went is what waits are timed from.
    bool Send(uint32_t command, const std::vector<uint8_t>& body = {}) {
        std::string error;
        // The clock is read before the send, so printed times include the send itself.
        sentAt_ = TimeGetTime();
        if (client_.Send(command, body, error)) return true;
        std::fprintf(stderr, "kestrel-rip: %s\n", error.c_str());
        return false;
    }

    // The next message: first those that came while opening, then the
    // codec's. Nothing when none came in time or the connection ended.
    std::optional<Message> Next(int limitMs) {
        // Queued messages come out oldest first without touching the socket, so they never wait on
        // limitMs.
        if (!early_.empty()) {
            Message m = early_.front();
            early_.erase(early_.begin());
            return m;
        }
        std::optional<Message> m = client_.Read(limitMs);
        // Only messages read from the socket are noted. Replayed ones were noted when they first
        // arrived.
        if (m) Note(*m);
        return m;
    }

    // After a command, asks for the version: messages are handled in order,
    // so when its reply comes the command has been handled. Returns the
    // last message of type `reply` before it (or the version reply itself
    // when reply is RIP_VERSION), and whether the codec refused.
    // States that come meanwhile are kept for a WaitState.
    int Settle(uint32_t reply, std::optional<Message>& answer) {
        // The internal version request must not move sentAt_, so times printed by a following
        // WaitState still count from the user's command.
        const uint32_t sentAt = sentAt_;
        // When the awaited reply is the version itself, the command already sent was the version
        // request, so no second request goes out.
        if (reply != RIP_VERSION && !Send(RIP_VERSION)) return kUnreachable;
        sentAt_ = sentAt;
        const uint32_t start = TimeGetTime();
        std::vector<Message> states;
        for (;;) {
            // One timeoutMs covers the whole settle, not each message; once it is spent, Next gets
            // 0.
            const int left = o_.timeoutMs - static_cast<int>(TimeGetTime() - start);
            std::optional<Message> m = Next(left > 0 ? left : 0);
            if (!m) return Lost("answer");
            // An error message ends the settle at once with kRefused, even if the version reply
            // would have followed.
            if (m->command == RIP_PROTOCOL_ERROR || m->command == RIP_MESSAGE_ERROR) {
                Print(*m);
                return kRefused;
            }
            // Connection-ended and bandwidth messages are printed as they pass. Other messages,
            // apart from states and the awaited reply, are not kept.
            if (m->command == RIP_CONNECTION_ENDED || m->command == RIP_BANDWIDTH_INFO) Print(*m);
            if (m->command == RIP_CONNECTION_STATE) states.push_back(*m);
            // A later match overwrites an earlier one, so answer ends up as the last message of
            // its type before the version reply.
            if (m->command == reply) answer = m;
            if (m->command == RIP_VERSION) {
                // The states go back to the front of early_, in arrival order, so a following
                // WaitState replays them before anything else.
                early_.insert(early_.begin(), states.begin(), states.end());
                return kDone;
            }
        }
    }

    // Prints the states until `target`; a call that ends on the way ends
    // the wait with kRefused.
    int WaitState(uint32_t target) {
        // One timeoutMs covers the whole wait. States, and error, ended and bandwidth messages,
        // are printed with the time since the last command.
        const uint32_t start = TimeGetTime();
        bool callSeen = false;
        for (;;) {
            const int left = o_.timeoutMs - static_cast<int>(TimeGetTime() - start);
            std::optional<Message> m = Next(left > 0 ? left : 0);
            if (!m) {
                std::string last =
                    lastState_ ? std::to_string(*lastState_) + " " + rip::StateName(*lastState_) : "unknown";
                return Lost("state " + std::to_string(target) + " " + rip::StateName(target) +
                            " (last state " + last + ")");
            }
            const bool state = m->command == RIP_CONNECTION_STATE;
            if (state || m->command == RIP_CONNECTION_ENDED || m->command == RIP_BANDWIDTH_INFO ||
                m->command == RIP_PROTOCOL_ERROR || m->command == RIP_MESSAGE_ERROR)
                Print(*m, static_cast<int>(m->receivedAt - sentAt_));
            if (!state) continue;
            const uint32_t s = DecodeRipWord(m->body.data(), m->body.size());
            // Example: target 20 with states 18 then 16. 18 sets callSeen, then 16 returns
            // kRefused. Had 16 come first and then 20, the result would be kDone, since callSeen
            // was still false at 16.
            if (s > 16) callSeen = true;
            if (s == target) return kDone;
            if (callSeen && (s == 16 || s == 17) && target > 17) return kRefused;
        }
    }

    // Prints every message until `until` holds.
    int Watch(const std::string& until) {
        // Any value other than "", "ended" or "bandwidth" is read as a state; main has already
        // checked that it parses.
        std::optional<uint32_t> state =
            until.empty() || until == "ended" || until == "bandwidth" ? std::nullopt : rip::ParseState(until);
        const uint32_t start = TimeGetTime();
        for (;;) {
            // Without --timeout each read waits up to an hour, and on a time-out it simply reads
            // again. Watch then ends only when the connection closes or the until condition holds.
            // With --timeout the budget is total.
            int left = o_.timeoutGiven ? o_.timeoutMs - static_cast<int>(TimeGetTime() - start) : 3600 * 1000;
            std::optional<Message> m = Next(left > 0 ? left : 0);
            if (!m) {
                if (client_.Closed()) return Lost("messages");
                if (!o_.timeoutGiven) continue;
                // A time-out with no until condition is a normal end, but with one it counts as a
                // failure.
                return until.empty() ? kDone : Lost(until);
            }
            // Times here count from the start of watching, not from a command.
            Print(*m, static_cast<int>(m->receivedAt - start));
            if ((until == "ended" && m->command == RIP_CONNECTION_ENDED) ||
                (until == "bandwidth" && m->command == RIP_BANDWIDTH_INFO) ||
                (state && m->command == RIP_CONNECTION_STATE &&
                 DecodeRipWord(m->body.data(), m->body.size()) == *state))
                return kDone;
        }
    }

    // afterMs -1 prints no time. Each line is flushed so a pipe sees it at once.
    static void Print(const Message& m, int afterMs = -1) {
        std::string line = rip::DescribeMessage(m);
        if (afterMs >= 0) line += " (+" + std::to_string(afterMs) + " ms)";
        std::puts(line.c_str());
        std::fflush(stdout);
    }

private:
    // Keeps the latest state so that a timed-out WaitState can report it.
    void Note(const Message& m) {
        if (m.command == RIP_CONNECTION_STATE) lastState_ = DecodeRipWord(m.body.data(), m.body.size());
    }
    // Tells a closed connection (kUnreachable) from a time-out (kTimedOut). The division gives
    // whole seconds.
    int Lost(const std::string& what) {
        if (client_.Closed()) {
            std::fprintf(stderr, "kestrel-rip: the codec closed the connection\n");
            return kUnreachable;
        }
        std::fprintf(stderr, "kestrel-rip: no %s within %d s\n", what.c_str(), o_.timeoutMs / 1000);
        return kTimedOut;
    }

    const Options& o_;
    CRipClient client_;
    std::vector<Message> early_;
    std::optional<uint32_t> lastState_;
    uint32_t sentAt_ = 0;
};

// Two hex digits per byte: "0aff" gives {0x0a, 0xff}. An odd length or a pair strtol does not
// fully read sets ok to false and stops the loop.
std::vector<uint8_t> FromHex(std::string_view text, bool& ok) {
    std::vector<uint8_t> out;
    ok = text.size() % 2 == 0;
    for (size_t i = 0; ok && i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        long v = std::strtol(pair, &end, 16);
        ok = *end == '\0';
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// Runs a command that the codec answers with one message of type reply.
int Ask(Session& s, uint32_t request, uint32_t reply, const char* none) {
    if (!s.Send(request)) return kUnreachable;
    std::optional<Message> answer;
    int rc = s.Settle(reply, answer);
    if (rc != kDone) return rc;
    if (answer)
        Session::Print(*answer);
    else
        std::printf("%s\n", none);
    return kDone;
}

// Sends a command that has no reply, then waits for a state when asked.
int Act(Session& s, const Options& o, uint32_t command, const std::vector<uint8_t>& body) {
    if (!s.Send(command, body)) return kUnreachable;
    std::optional<Message> unused;
    int rc = s.Settle(0, unused);
    if (rc != kDone || !o.wait) return rc;
    return s.WaitState(*o.wait);
}

int Run(const Options& o) {
    const std::vector<std::string>& a = o.args;
    // True when the number of words after the command lies within [min, max].
    auto words = [&](size_t min, size_t max) { return a.size() >= min && a.size() <= max; };
    // Check the words before talking to the codec.
    const std::string& c = o.command;
    RipDestinationBody dest;
    std::vector<uint8_t> body;
    uint32_t code = 0;
    if (c == "version" || c == "destination" || c == "remote" || c == "encoder" || c == "decoder" ||
        c == "stop" || c == "watch" || c == "state") {
        if (!words(0, 0)) return Usage(c + " takes no words");
    } else if (c == "answer") {
        if (!words(0, 1) || (a.size() == 1 && a[0] != "on" && a[0] != "off"))
            return Usage("answer takes on or off, or nothing");
    } else if (c == "set-encoder") {
        RipCodingBody coding;
        std::string error;
        if (!words(1, 1)) return Usage("set-encoder needs a coding");
        if (!rip::ParseCoding(a[0], coding, error)) return Usage(error);
        body = EncodeRipCoding(coding);
    } else if (c == "connect") {
        if (!words(1, 1) || !ParseHostPort(a[0], dest.address, dest.port))
            return Usage("connect needs HOST:PORT");
        dest.media = RIP_MEDIA_NETWORK;
        dest.netType = o.netType;
        dest.netSubType = o.netSubType;
        dest.useProxy = o.proxy ? 1 : 0;
        dest.direction = o.direction;
    } else if (c == "connect-isdn") {
        if (!words(1, 2)) return Usage("connect-isdn needs one or two numbers");
        dest.media = RIP_MEDIA_ISDN;
        dest.isdn1 = a[0];
        if (a.size() == 2) dest.isdn2 = a[1];
    } else if (c == "connect-multicast") {
        if (!words(2, 2) || !ParseHostPort(a[0], dest.address, dest.port) ||
            (a[1] != "send" && a[1] != "receive"))
            return Usage("connect-multicast needs GROUP:PORT and send or receive");
        dest.media = RIP_MEDIA_MULTICAST;
        dest.netType = o.netType;
        dest.netSubType = o.netSubType;
        dest.direction = a[1] == "send" ? kRipTransmit : kRipReceive;
    } else if (c == "bandwidth") {
        if (!words(1, 1)) return Usage("bandwidth needs continue, disconnect or retest");
        uint32_t decision = 0;
        if (a[0] == "continue") decision = RIP_DECISION_CONTINUE;
        if (a[0] == "disconnect") decision = RIP_DECISION_DISCONNECT;
        if (a[0] == "retest") decision = 1;  // any other non-zero value measures again
        if (decision == 0) return Usage("bandwidth needs continue, disconnect or retest");
        body = EncodeRipWord(decision);
    } else if (c == "raw") {
        bool ok = words(1, 2);
        char* end = nullptr;
        // Base 0 reads "0x10" as hex, "020" as octal and "16" as decimal.
        if (ok) code = static_cast<uint32_t>(std::strtoul(a[0].c_str(), &end, 0));
        if (ok) ok = !a[0].empty() && *end == '\0';
        if (ok && a.size() == 2) body = FromHex(a[1], ok);
        if (!ok || body.size() > kRipMaxBody) return Usage("raw needs a code and at most 1024 bytes in hex");
    } else {
        return Usage("unknown command " + c);
    }
    // rfind("connect", 0) == 0 is a prefix test that matches connect, connect-isdn and
    // connect-multicast.
    if (o.wait && c != "state" && c != "stop" && c.rfind("connect", 0) != 0)
        return Usage("--wait goes with state, stop and the connect commands");
    if (o.coding && c.rfind("connect", 0) != 0) return Usage("--coding goes with the connect commands");

    Session s(o);
    if (int rc = s.Open(); rc != kDone) return rc;
    if (c == "version") return Ask(s, RIP_VERSION, RIP_VERSION, "version none");
    // With --wait nothing is requested; WaitState reads states, starting with the one received
    // while opening.
    if (c == "state")
        return o.wait ? s.WaitState(*o.wait) : Ask(s, RIP_CONNECTION_STATE, RIP_CONNECTION_STATE, "");
    if (c == "destination") return Ask(s, RIP_DESTINATION_INFO, RIP_DESTINATION_INFO, "destination none");
    if (c == "remote") return Ask(s, RIP_REMOTE_INFO, RIP_REMOTE_INFO, "remote none");
    if (c == "encoder") return Ask(s, RIP_ENCODER_INFO, RIP_ENCODER_INFO, "encoder none");
    if (c == "decoder") return Ask(s, RIP_DECODER_INFO, RIP_DECODER_INFO, "decoder none");
    // With no word the settings are asked for; with on or off an answer-settings command carrying
    // a body is sent instead.
    if (c == "answer" && a.empty()) return Ask(s, RIP_ANSWER_SETTINGS, RIP_ANSWER_SETTINGS, "answer none");
    if (c == "answer") return Act(s, o, RIP_ANSWER_SETTINGS, EncodeRipAnswer({0, a[0] == "on" ? 0x31u : 0u}));
    if (c == "set-encoder") return Act(s, o, RIP_SET_ENCODER, body);
    if (c == "stop") return Act(s, o, RIP_STOP_CONNECTION, {});
    if (c == "bandwidth") return Act(s, o, RIP_BANDWIDTH_INFO, body);
    if (c == "watch") return s.Watch(o.until);
    // raw takes as its answer the last message whose code equals the command's before the version
    // reply, and prints nothing if none came.
    if (c == "raw") {
        if (!s.Send(code, body)) return kUnreachable;
        std::optional<Message> answer;
        int rc = s.Settle(code, answer);
        if (rc == kDone && answer) Session::Print(*answer);
        return rc;
    }
    // The connect commands: the coding first, when one is given.
    if (o.coding && !s.Send(RIP_SET_ENCODER, EncodeRipCoding(*o.coding))) return kUnreachable;
    return Act(s, o, RIP_MAKE_CONNECTION, EncodeRipDestination(dest));
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Parse returns a value only when the program should exit now.
    if (std::optional<int> rc = Parse(argc, argv, o)) return *rc;
    // These checks run after parsing because --until may come before the command.
    if (!o.until.empty() && o.command != "watch") return Usage("--until goes with watch");
    if (!o.until.empty() && o.until != "ended" && o.until != "bandwidth" && !rip::ParseState(o.until))
        return Usage("--until needs ended, bandwidth or a state");
    return Run(o);
}
