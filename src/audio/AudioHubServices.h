// AudioHubServices: what the audio hub takes from its owner: the endpoint component, a sound-file reader
// and the recording sink.
#pragma once

#include <functional>
#include <memory>

namespace kestrel {

class CAsioDriverList;
class CAudioRecordingSink;
class CEndpointComponent;
class CSoundFileReader;
class CWaveSystem;

// The parts of the audio hub that live outside audio/: the composition root
// chooses the endpoint back end and supplies the reader of sound files.
struct AudioHubServices {
    // The shared-mode endpoint component the hub plays and captures through;
    // null (or an empty function) when shared-mode endpoints are not
    // available. Hubs of one process may share one component.
    std::function<std::shared_ptr<CEndpointComponent>()> endpoints;
    // A new list of the ASIO kind's drivers for each hub; empty (or null
    // from it): no drivers.
    std::function<std::unique_ptr<CAsioDriverList>()> asioDrivers;
    // The WAVE devices for each hub; empty (or null from it): none.
    std::function<std::unique_ptr<CWaveSystem>()> waveDevices;
    // A new reader of sound files (the notify sound); empty: none is read.
    std::function<std::unique_ptr<CSoundFileReader>()> soundFiles;
    // Where the hub hands both directions' audio (live recording and the
    // level meters); null: the hub's own meter. It must outlive the hub.
    CAudioRecordingSink* recordingSink = nullptr;
};

}  // namespace kestrel
