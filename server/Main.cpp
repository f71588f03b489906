// kestrel-directory: the Shared Directory server (TCP) and its UDP services.
#include <cstdio>
#include <memory>
#include <string>

#include "DirectoryOptions.h"
#include "DirectoryRequests.h"
#include "DirectoryServer.h"
#include "DirectoryStore.h"
#include "RendezvousService.h"
#include "platform/SocketApi.h"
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
    CDirectoryStore store;
    if (!store.Open(options.database, error)) {
        std::fprintf(stderr, "kestrel-directory: %s\n", error.c_str());
        return 1;
    }
    // Made once the TCP side has its port.
    std::unique_ptr<CRendezvousService> rendezvous;
    // A codec asking for a contact behind a pinhole: both are invited to
    // punch towards each other, each told the other's local address.
    CDirectoryRequests requests(
        store, options.requests, [&rendezvous](const PinholeParty& asker, const PinholeParty& contact) {
            const auto party = [](const PinholeParty& p) {
                const uint32_t address = ParseDottedQuad(p.PublicAddress.c_str());
                return CRendezvousService::InviteParty{
                    p.Id, p.LocalAddress,
                    Ipv4Endpoint{address == 0xFFFFFFFFu ? 0 : address, static_cast<uint16_t>(p.Port)}};
            };
            rendezvous->InvitePair(party(asker), party(contact));
        });
    CDirectoryServer directory(options.directory, requests);
    if (!directory.Open(error)) {
        std::fprintf(stderr, "kestrel-directory: %s\n", error.c_str());
        return 1;
    }
    // Both sides on the same port (the one the system chose for port 0).
    options.rendezvous.Port = directory.GetLocalEndpoint().port;
    rendezvous = std::make_unique<CRendezvousService>(options.rendezvous);
    if (!rendezvous->Open(error)) {
        std::fprintf(stderr, "kestrel-directory: %s\n", error.c_str());
        return 1;
    }
    TerminationSignals signals;
    if (!signals.IsValid()) {
        std::fprintf(stderr, "kestrel-directory: cannot wait for signals\n");
        return 1;
    }
    directory.Watch(rendezvous->GetHandle());
    directory.Watch(signals.Fd());
    const Ipv4Endpoint local = directory.GetLocalEndpoint();
    std::printf("listening on %s:%u\n", FormatIpv4(local.address).c_str(), local.port);
    std::fflush(stdout);
    while (signals.Wait(0) == 0) {
        // The bounded wait also lets silent users be forgotten on time.
        directory.Poll(1000);
        rendezvous->Poll();
    }
    return 0;
}
