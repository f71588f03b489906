// The engine's worker for the program itself: the call work over the stream transport and the audio hub.
#include "app/ProductWorker.h"

#include <memory>
#include <utility>

#include "app/CallWorker.h"
#include "audio/AsioDriver.h"
#include "audio/AudioHub.h"
#include "audio/AudioHubServices.h"
#include "audio/WaveSystem.h"
#include "audio/backends/WaveSystemFactory.h"
#include "net/LinkConfig.h"
#include "net/LinkManager.h"
#include "store/Settings.h"

namespace kestrel {

// The services are built once per factory and copied into the returned lambda. Each worker it
// makes copies them again into its makeAudio. The endpoints come from audio when it supplies them,
// and otherwise from EndpointsFromSettings.
EngineWorkerFactory ProductWorkerFactory(ProductAudio audio) {
    AudioHubServices services;
    services.endpoints = audio.endpoints ? std::move(audio.endpoints) : EndpointsFromSettings();
    services.soundFiles = WaveSoundFiles();
    // These are lambdas, so the settings are read and the wave system is made each time the
    // services call them, not here.
    services.asioDrivers = [] { return AsioDriversFromSettings(CSettings()); };
    services.waveDevices = [] { return CreateWaveSystem(); };
    services.recordingSink = audio.recordingSink;
    return [services](EngineShared& shared) -> std::unique_ptr<CEngineWorker> {
        CallWorkerParts parts;
        // Each call builds a fresh link from the configuration loaded at that moment.
        // audioSettings likewise rereads the settings on every call.
        parts.makeLink = [] { return std::make_unique<CLinkManager>(LinkConfig::Load()); };
        parts.makeAudio = [services] {
            return std::make_unique<CAudioHub>(services, AudioHubSettings::Read(CSettings()));
        };
        parts.audioSettings = [] { return AudioHubSettings::Read(CSettings()); };
        parts.recordingSink = services.recordingSink;
        return std::make_unique<CCallWorker>(shared, std::move(parts));
    };
}

}  // namespace kestrel
