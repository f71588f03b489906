// LinkConfig: what the stream transport takes from the settings, the registry and the directory client.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrel {

// The values a transport is built with. The engine's owner reads them
// (Load) each time it makes a connection manager, which takes them at its
// construction; the engine makes a new manager after every call and whenever
// the settings change.
struct LinkConfig {
    // Keys the control messages of every call (the digest of the phrase).
    std::string StreamPassPhrase = "Harbour Link";
    // The rendezvous service's key word and the version server whose address
    // completes the key.
    std::string ServerKeyWord;
    std::string VersionServerHost;
    // Where registrations and keep-alives go (port 3435), and whose
    // datagrams are never taken for a caller.
    std::string DirectoryServerHost;
    // Turns DirectoryServerHost into its first IPv4 address (0: none);
    // empty: the system's resolver. The transport asks again every 30 s
    // while it listens, so that a server whose name moves is followed.
    std::function<uint32_t(std::string_view)> ResolveHost;
    // The user's number in the Shared Directory (0: not registered).
    uint32_t GlobalID = 0;
    // Incoming calls need the rendezvous service, and listen on a port the
    // system chooses.
    bool RequiresPinhole = false;
    bool OsAssignedPinhole = false;
    // The port to listen on ("INet-LastPortNumber").
    int LastPortNumber = 0;
    // The user has activated the Shared Directory; without it the codec does
    // not listen for calls.
    bool DirectoryActive = true;
    // Audio datagrams carry whole coded frames whenever a frame fits, and a
    // frame larger than a datagram starts a datagram of its own. false sends
    // the first bytes queued, up to a datagram's worth, cutting frames
    // anywhere, as some peers do (kept to test working with them).
    bool AlignFrames = true;

    // From the INI file (CSettings()), the registry key (CRegistryKey()) and
    // the directory server in use (AppState, when one has been chosen).
    // Missing values give the defaults. Any thread.
    static LinkConfig Load();
};

}  // namespace kestrel
