// Entry point of the kestrel binary.
#include "app/CodecApp.h"
#include "platform/TerminationSignals.h"
#include "remote/RemoteControlFactory.h"
#if KESTREL_WITH_QT
#include "ui/WindowRunner.h"
#endif

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread leaves Ctrl+C and
    // SIGTERM to the one loop that waits for them.
    kestrel::BlockTerminationSignals();
#if KESTREL_WITH_QT
    kestrel::CCodecApp::WindowRunner window = [](const kestrel::CStartupCommandLine& commandLine) {
        return kestrel::RunWindow(commandLine, kestrel::CreateRemoteControl);
    };
#else
    kestrel::CCodecApp::WindowRunner window = nullptr;
#endif
    kestrel::CCodecApp app(window, kestrel::CreateRemoteControl);
    return app.InitInstance(argc, argv);
}
