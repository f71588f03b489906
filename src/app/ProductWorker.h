// The engine's worker for the program itself: the call work over the stream transport and the audio hub.
#pragma once

#include "app/CodecEngine.h"

namespace kestrel {

// Makes TCallWorker<CLinkManager, CAudioHub> for an engine. The hubs take
// the services installed with InstallAudioHubServices.
EngineWorkerFactory ProductWorkerFactory();

}  // namespace kestrel
