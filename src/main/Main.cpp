// Entry point of the kestrel binary.
#include "app/CodecApp.h"
#include "platform/TerminationSignals.h"
#include "remote/RemoteControlFactory.h"

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread leaves Ctrl+C and
    // SIGTERM to the one loop that waits for them.
    kestrel::BlockTerminationSignals();
    kestrel::CCodecApp app(nullptr, kestrel::CreateRemoteControl);
    return app.InitInstance(argc, argv);
}
