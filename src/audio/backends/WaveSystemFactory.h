// The WAVE devices of this build: ALSA's PCM devices, when this build has ALSA.
#pragma once

#include <memory>

#include "audio/WaveSystem.h"

namespace kestrel {

// The devices, read now; a system without devices in a build without ALSA.
// Any thread.
std::unique_ptr<CWaveSystem> CreateWaveSystem();

}  // namespace kestrel
