// CHeadlessHost: runs the program without a window until Ctrl+C or SIGTERM.
#include "app/HeadlessHost.h"

#include <cstdio>

#include "app/Subsystems.h"
#include "base/BuildIdentity.h"
#include "base/Trace.h"
#include "platform/TerminationSignals.h"

namespace kestrel {

int CHeadlessHost::Run(const CStartupCommandLine& commandLine) {
    TerminationSignals signals;
    if (!signals.IsValid()) {
        std::fprintf(stderr, "kestrel: cannot receive termination signals\n");
        return 1;
    }

    SubsystemsConfig config;
    config.commandLineStartDelay = commandLine.StartDelay();
    config.iniPath = commandLine.Options().iniPath;
    config.pause = [&signals](uint32_t ms) { return signals.Wait(static_cast<int>(ms)) == 0; };
    config.showError = [](int, const char* text) { std::fprintf(stderr, "kestrel: %s\n", text); };

    CSubsystems subsystems(std::move(config));
    if (!subsystems.InitSubsystems(kProductText)) {
        switch (subsystems.GetOutcome()) {
            case CSubsystems::Outcome::kAlreadyRunning:
            case CSubsystems::Outcome::kAbandoned:
                return 0;
            default:
                return 1;
        }
    }

    std::printf("%s %s running without a window; Ctrl+C or SIGTERM stops it.\n", kProductText, kVersionText);
    std::fflush(stdout);
    int signo = 0;
    while ((signo = signals.Wait(-1)) == 0) {
    }
    Trace("CHeadlessHost.Run: signal %d, shutting down\n", signo);
    return 0;
}

}  // namespace kestrel
