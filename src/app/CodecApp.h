// CCodecApp: the program's run from the command line to the end.
#pragma once

#include <functional>

#include "app/RemoteControl.h"
#include "app/StartupCommandLine.h"

namespace kestrel {

// Parses the command line and runs the program in the form it asks for:
// help or version text, the ISDN configuration start, the headless host, or
// the window. Main thread.
class CCodecApp {
public:
    // Runs the window and returns the exit status. Set by the program that
    // has a window; without one, only the headless form is available.
    using WindowRunner = std::function<int(const CStartupCommandLine&)>;
    // remoteFactory makes the remote-control handler of the headless host
    // (empty: it has none).
    explicit CCodecApp(WindowRunner runWindow = nullptr, RemoteControlFactory remoteFactory = nullptr);

    // The whole run; returns the exit status: 0 normal end, 1 start-up
    // failed, 2 bad command line.
    int InitInstance(int argc, const char* const* argv);

private:
    WindowRunner runWindow_;
    RemoteControlFactory remoteFactory_;
};

}  // namespace kestrel
