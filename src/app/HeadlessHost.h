// CHeadlessHost: runs the program without a window until Ctrl+C or SIGTERM.
#pragma once

#include "app/StartupCommandLine.h"

namespace kestrel {

// Starts the program's parts as the window would, then waits for SIGINT or
// SIGTERM and shuts them down. BlockTerminationSignals must have run in
// main() before any thread was created. Main thread.
class CHeadlessHost {
public:
    // Returns the exit status: 0 after a clean shutdown, also when another
    // instance is already running (nothing is printed then) or when start-up
    // was interrupted during the start delay; 1 when start-up failed.
    int Run(const CStartupCommandLine& commandLine);
};

}  // namespace kestrel
