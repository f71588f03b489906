// CCrashHandler: writes a plain-text report of the first fault of the process.
#pragma once

#include <string>

#include "platform/CrashSignals.h"  // siginfo_t

namespace kestrel {

// The report's file name, in the user's documents folder.
inline constexpr char kCrashReportName[] = "Kestrel_Marlin_ERRORLOG.TXT";
// Left in the state folder when a report was written, holding its path, so
// that the next start can tell the user.
inline constexpr char kCrashMarkerName[] = "crash-report-pending";

// When the processor faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE) or the
// program aborts (SIGABRT), the handler writes the report of that first
// fault: what happened and in which module, the machine and its memory, the
// registers, the code bytes at the instruction pointer, the top of the
// stack and the loaded modules (formats in docs/crash-report.md). Then the
// signal goes on with the action it had before (the default one, or a
// sanitizer's), so that the process ends as it would have without the
// handler. Everything that needs the C library's allocating calls is
// prepared by Install; the handler itself makes only async-signal-safe
// calls.
class CCrashHandler {
public:
    // Prepares the report for documentsDir (the user's documents folder)
    // and the marker for stateDir (created when missing), then installs the
    // handler. Call from the main thread at start, before other threads
    // exist. False when the handler could not be installed.
    static bool Install(const std::string& documentsDir, const std::string& stateDir);
    // The same for the user's documents folder and Kestrel's config folder.
    static bool Install();

    // True when an earlier run wrote a report that is still there: its path
    // goes to reportPath. The marker is removed, so each report is told once.
    // After Install; main thread.
    static bool TakePendingReport(std::string& reportPath);

    // Writes the report of one signal (its siginfo and ucontext) and leaves
    // the marker. Only the first call of a process writes; later ones, and
    // a call whose file cannot be created, write nothing and return false.
    // location names the caller in the report. Async-signal-safe.
    static bool WriteReport(int signo, const siginfo_t* info, const void* context, const char* location);

private:
    static void OnSignal(int signo, siginfo_t* info, void* context);
};

}  // namespace kestrel
