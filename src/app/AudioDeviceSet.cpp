// CAudioDeviceSet: the device catalogs of all three interface kinds over one settings file.
#include "app/AudioDeviceSet.h"

#include "app/AudioServices.h"
#include "audio/AsioCatalog.h"
#include "audio/AsioDriver.h"
#include "audio/EndpointComponent.h"
#include "audio/WaveCatalog.h"
#include "audio/WaveSystem.h"
#include "audio/backends/WaveSystemFactory.h"

namespace kestrel {

// Members are made in their header order, each catalog over the object made just before it, and
// destroyed in reverse, so that order must stay. A null shared component gives no shared-mode
// endpoints, since it is passed with false for availability.
CAudioDeviceSet::CAudioDeviceSet(CSettings& settings, std::shared_ptr<CEndpointComponent> shared)
    : shared_(std::move(shared)),
      drivers_(AsioDriversFromSettings(settings)),
      asio_(std::make_unique<CAsioCatalog>(*drivers_)),
      waveSystem_(CreateWaveSystem()),
      wave_(std::make_unique<CWaveCatalog>(*waveSystem_)),
      devices_(std::make_unique<CAudioDevices>(settings, shared_.get(), shared_ && shared_->Available(),
                                               wave_.get(), asio_.get())) {}

// Defined here, where the forward-declared member types are complete, as their unique_ptr
// deletions require.
CAudioDeviceSet::~CAudioDeviceSet() = default;

}  // namespace kestrel
