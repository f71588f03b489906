// CCodecApp: the program's run from the command line to the end.
#include "app/CodecApp.h"

#include <cstdio>
#include <utility>

#include "app/DeviceCommand.h"
#include "app/HeadlessHost.h"
#include "app/LibraryCommand.h"
#include "base/BuildIdentity.h"
#include "net/crypto/KeyDerivation.h"
#include "store/AppState.h"
#include "store/RegistryKey.h"

namespace kestrel {

CCodecApp::CCodecApp(WindowRunner runWindow, RemoteControlFactory remoteFactory)
    : runWindow_(std::move(runWindow)), remoteFactory_(std::move(remoteFactory)) {}

int CCodecApp::InitInstance(int argc, const char* const* argv) {
    ResetAppState();

    CStartupCommandLine commandLine(DateToken());
    if (!commandLine.Parse(argc, argv)) {
        std::fprintf(stderr, "kestrel: %s (try 'kestrel --help')\n", commandLine.ErrorText().c_str());
        return 2;
    }
    const StartupOptions& options = commandLine.Options();
    if (options.showHelp) {
        std::fputs(CStartupCommandLine::HelpText().c_str(), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::printf("%s %s %s (built %s)\n", kProductText, kVersionText, kVersionDate, __DATE__);
        return 0;
    }
    if (!options.registryPath.empty()) CRegistryKey::SetStorePath(options.registryPath);

    if (commandLine.IsdnConfig()) {
        // The ISDN card settings belong to a copy started by the program
        // itself, recognised by the day's code; a plain "isdnconfig" shows
        // nothing. This system drives no ISDN cards.
        if (commandLine.ServiceCodeMatched())
            std::printf("ISDN Card Settings: this system has no ISDN cards to configure.\n");
        return 0;
    }

    const bool deviceChoice =
        !options.interfaceKind.empty() || !options.inputDevice.empty() || !options.outputDevice.empty();
    if (options.listDevices || deviceChoice) {
        const int status = RunDeviceCommand(options, stdout, stderr);
        if (status != 0 || options.listDevices) return status;
    }
    if (!options.library.empty()) return CLibraryCommand(options).Run(stdout, stderr);
    if (options.headless) return CHeadlessHost(remoteFactory_).Run(commandLine);
    if (runWindow_) return runWindow_(commandLine);
    std::fprintf(stderr, "kestrel: this build has no window; run 'kestrel --headless'\n");
    return 1;
}

}  // namespace kestrel
