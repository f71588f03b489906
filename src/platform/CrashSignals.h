// CrashSignals: the processor-fault and abort signals, caught on an alternate stack.
#pragma once

#include <signal.h>

namespace kestrel {

// The signals a crash handler takes: SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT, in that order.
inline constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

using CrashSignalHandler = void (*)(int signo, siginfo_t* info, void* context);

// Installs handler for every crash signal, to run on an alternate stack of
// the calling thread (so that a stack overflow there can still be reported;
// other threads run it on their own stacks). The handler stays installed
// for later faults of the same signal. False when a signal could not be
// taken. Call once, from the main thread, before other threads start.
bool InstallCrashSignals(CrashSignalHandler handler);

// From inside a crash handler: gives signo back the action it had before
// InstallCrashSignals and raises it again, so that the process ends as it
// would have without the handler once the handler returns: with the default
// action (core dump; a service manager sees the signal), or through a
// sanitizer's own handler in a sanitizer build. An ignored signal gets the
// default action. Async-signal-safe.
void RaiseWithPreviousAction(int signo);

// The kernel's id of the calling thread. Async-signal-safe.
int CurrentThreadId();

// Waits the given milliseconds. Async-signal-safe.
void SleepInSignalHandler(int ms);

}  // namespace kestrel
