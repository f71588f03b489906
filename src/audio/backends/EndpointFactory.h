// The choice of endpoint back end (PulseAudio or the virtual test device) and its construction.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "audio/EndpointComponent.h"
#include "audio/backends/virtual/VirtualComponent.h"

namespace kestrel {

enum class EndpointBackend {
    kPulse,
    kVirtual,
};

// Whether this build holds the back end: PulseAudio is a build option
// (KESTREL_WITH_PULSE), the virtual device is always there. Any thread.
bool EndpointBackendBuilt(EndpointBackend backend);

// The back end named by the environment variable KESTREL_AUDIO when it is
// set, else by the setting ("Backend" of section "Audio"): "pulse" or
// "virtual", in any case; an empty value chooses PulseAudio, or the virtual
// device in a build without it. False, with a text naming the bad value, for
// anything else and for a back end this build lacks. Any thread.
bool ChooseEndpointBackend(std::string_view setting, EndpointBackend& backend, std::string& error);

// The virtual device's options from the environment: KESTREL_AUDIO_INPUT, the
// signal of its capture endpoint ("silence", "sine:<Hz>[:<dBFS>]",
// "clicks:<ms>[:<dBFS>]"; default sine:997:-10), and KESTREL_AUDIO_PPM, its
// clock offset in parts per million (default 0). It runs on the real clock.
// False, with a text, for a value that cannot be read. Any thread.
bool VirtualOptionsFromEnvironment(VirtualComponentOptions& options, std::string& error);

// A new component of the chosen back end; the virtual one with options.
// Null for a back end this build lacks.
std::unique_ptr<CEndpointComponent> CreateEndpointComponent(EndpointBackend backend,
                                                            const VirtualComponentOptions& options = {});

}  // namespace kestrel
