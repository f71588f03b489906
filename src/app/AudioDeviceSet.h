// CAudioDeviceSet: the device catalogs of all three interface kinds over one settings file.
#pragma once

#include <memory>
#include <string>

#include "audio/AudioDevices.h"

namespace kestrel {

class CAsioCatalog;
class CAsioDriverList;
class CEndpointComponent;
class CSettings;
class CWaveCatalog;
class CWaveSystem;

// Reads, when made, the WAVE devices, the ASIO drivers the settings name and
// the shared-mode endpoints of the given component, and answers the device
// lists and choices through Devices(). Make one each time the lists are
// shown: devices come and go. UI thread.
class CAudioDeviceSet {
public:
    // shared: the endpoint component (null: no shared-mode endpoints).
    CAudioDeviceSet(CSettings& settings, std::shared_ptr<CEndpointComponent> shared);
    ~CAudioDeviceSet();
    CAudioDeviceSet(const CAudioDeviceSet&) = delete;
    CAudioDeviceSet& operator=(const CAudioDeviceSet&) = delete;

    CAudioDevices& Devices() { return *devices_; }
    CEndpointComponent* Shared() const { return shared_.get(); }

private:
    std::shared_ptr<CEndpointComponent> shared_;
    std::unique_ptr<CAsioDriverList> drivers_;
    std::unique_ptr<CAsioCatalog> asio_;
    std::unique_ptr<CWaveSystem> waveSystem_;
    std::unique_ptr<CWaveCatalog> wave_;
    std::unique_ptr<CAudioDevices> devices_;
};

}  // namespace kestrel
