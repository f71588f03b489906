// kestrel-netsim: a UDP relay that delays, reorders, loses and duplicates datagrams.
#include <signal.h>

#include <cstdio>
#include <string>

#include "netsim/Relay.h"
#include "netsim/RelayOptions.h"

namespace {

// The relay that OnSignal stops. It is set only after Open succeeds and cleared once Run returns,
// so a signal outside that window does nothing.
kestrel::CRelay* g_relay = nullptr;

// Stop only writes to the relay's eventfd, which Run polls, so the loop ends on its next wake-up
// rather than inside the handler.
void OnSignal(int) {
    if (g_relay) g_relay->Stop();
}

}  // namespace

int main(int argc, char** argv) {
    kestrel::RelayOptions options;
    std::string error;
    if (!kestrel::ParseRelayOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "kestrel-netsim: %s\nTry kestrel-netsim --help.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kestrel::RelayHelpText(), stdout);
        return 0;
    }
    kestrel::CRelay relay(options.config);
    if (!relay.Open(error)) {
        std::fprintf(stderr, "kestrel-netsim: %s\n", error.c_str());
        return 1;
    }
    g_relay = &relay;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // With port 0 the system picks a free port. Printing it alone on one line lets a calling
    // script learn where to send.
    if (options.config.listen_port == 0) {
        std::printf("%u\n", relay.ListenPort());
        std::fflush(stdout);
    }
    relay.Run();
    g_relay = nullptr;
    // By now Run has counted every copy still held as unsent.
    std::fputs(kestrel::FormatRelayStats(relay.Stats()).c_str(), stdout);
    return 0;
}
