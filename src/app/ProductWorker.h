// The engine's worker for the program itself: the call work over the stream transport and the audio hub.
#pragma once

#include "app/AudioServices.h"
#include "app/CodecEngine.h"

namespace kestrel {

class CAudioRecordingSink;

// What the program's owner of the engine hands its call worker.
struct ProductAudio {
    // The sound devices' endpoint component; empty: the one the environment
    // or the settings choose (EndpointsFromSettings), made when first asked
    // for and shared by every hub of the engine.
    EndpointSource endpoints;
    // The level/recording sink every audio hub hands its audio to; null:
    // each hub meters on its own. It must outlive the engine.
    CAudioRecordingSink* recordingSink = nullptr;
};

// Makes a CCallWorker over CLinkManager and CAudioHub for an engine. Each
// link is built with the link configuration read when it is made
// (LinkConfig::Load), each hub with the audio settings read then and the
// audio services of audio; the WAVE reader reads the hubs' sound files.
EngineWorkerFactory ProductWorkerFactory(ProductAudio audio);

}  // namespace kestrel
