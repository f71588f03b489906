// kestrel-directory: the Shared Directory's UDP services (rendezvous, public address, reachability).
#include <cstdio>
#include <string>

#include "DirectoryOptions.h"
#include "RendezvousService.h"
#include "platform/EventWaiter.h"
#include "platform/TerminationSignals.h"

int main(int argc, char** argv) {
    using namespace kestrel;
    if (!BlockTerminationSignals()) {
        std::fprintf(stderr, "kestrel-directory: cannot take over SIGTERM and SIGINT\n");
        return 1;
    }
    DirectoryOptions options;
    std::string error;
    if (!ParseDirectoryOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "kestrel-directory: %s\nTry kestrel-directory --help.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(DirectoryHelpText(), stdout);
        return 0;
    }
    if (!LoadDirectorySettings(options, error)) {
        std::fprintf(stderr, "kestrel-directory: %s\n", error.c_str());
        return 1;
    }
    CRendezvousService service(options.rendezvous);
    if (!service.Open(error)) {
        std::fprintf(stderr, "kestrel-directory: %s\n", error.c_str());
        return 1;
    }
    TerminationSignals signals;
    EventWaiter waiter;
    if (!signals.IsValid() || !waiter.Add(service.GetHandle()) || !waiter.Add(signals.Fd())) {
        std::fprintf(stderr, "kestrel-directory: cannot wait for datagrams and signals\n");
        return 1;
    }
    const Ipv4Endpoint local = service.GetLocalEndpoint();
    std::printf("listening on %s:%u\n", FormatIpv4(local.address).c_str(), local.port);
    std::fflush(stdout);
    while (signals.Wait(0) == 0) {
        // The bounded wait also lets silent users be forgotten on time.
        waiter.Wait(1000);
        service.Poll();
    }
    return 0;
}
