// The engine's worker for the program itself: the call work over the stream transport and the audio hub.
#include "app/ProductWorker.h"

#include "app/CallWorker.h"
#include "audio/AudioHub.h"
#include "net/LinkManager.h"

namespace kestrel {

EngineWorkerFactory ProductWorkerFactory() {
    return [](EngineShared& shared) -> std::unique_ptr<CEngineWorker> {
        return std::make_unique<TCallWorker<CLinkManager, CAudioHub>>(shared);
    };
}

}  // namespace kestrel
