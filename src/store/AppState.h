// AppState: the program-wide state block that many parts read.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/SharedText.h"
#include "store/VersionRecord.h"

namespace kestrel {

// One block for the whole process, reached through GetAppState(). Each field
// is written by the part that owns it (named beside it) and read by others.
// The start-up fields are written on the UI thread before any other thread
// starts and are read-only afterwards; a field written while other threads
// run must be a std::atomic.
struct AppState {
    // --- start-up ---
    uint32_t startTime = 0;            // TimeGetTime() when start-up began
    int processorCount = 0;            // processors online
    bool sharedModeAvailable = false;  // the shared-mode endpoint component can be used
    bool traceEnabled = false;         // "Trace" of [Options]
    bool miniIsdnEnabled = false;      // "Enabled" of [MiniISDN]

    // --- connection engine ---
    // Written by the engine's worker (and by its start on the UI thread before
    // the worker runs); other threads copy them only through the engine's
    // getters, which guard them.
    VersionRecord remoteVersion;  // the peer's record; all zero when none arrived
    char registeredName[40];      // "Name" of the program's key, at most 39 bytes
    char registeredCompany[40];   // "Company" of the program's key, at most 39 bytes

    // --- Shared Directory (written by the directory client, read by the stream transport) ---
    SharedText publicAddress;    // this computer's public IPv4 address as the directory sees it
    SharedText directoryServer;  // host name of the directory server in use; empty until one is chosen

    // --- stream transport ---
    // The public UDP port that the rendezvous service reported for an
    // OS-assigned listening port, waiting for the directory client to report
    // it (which exchanges it for 0); 0 when none is waiting.
    std::atomic<int> pinholePort{0};
};

// The process's state block; always valid. Any thread.
AppState& GetAppState();

// Returns the block to its initial values (all zero). UI thread, only while
// no other thread runs (at start, and in tests).
void ResetAppState();

}  // namespace kestrel
