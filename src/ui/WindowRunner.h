// RunWindow: the program's run with its window.
#pragma once

#include "app/RemoteControl.h"
#include "app/StartupCommandLine.h"

namespace kestrel {

// Starts the program's parts and runs the main window until it is closed
// (or Ctrl+C or SIGTERM arrive). Without a display (neither DISPLAY nor
// WAYLAND_DISPLAY set, or none that can be opened) it says so in one line
// and runs without a window instead. Returns the exit status as the
// headless host does. Main thread; BlockTerminationSignals must have run.
int RunWindow(const CStartupCommandLine& commandLine, RemoteControlFactory remoteFactory);

// True when the environment names a display to open.
bool DisplayNamed();

}  // namespace kestrel
