// VirtualEndpoints: the simulated sound server the device-list tests share.
#pragma once

#include "audio/backends/virtual/VirtualComponent.h"

namespace kestrel::test {

// Two outputs ("Speakers", "Headset") and two silent inputs ("Microphone",
// "Line In"), paced by simulated time.
inline VirtualComponentOptions TwoOfEachEndpoint() {
    VirtualComponentOptions o;
    o.pacing = VirtualPacing::kSimulated;
    o.renderEndpoints = {"Speakers", "Headset"};
    o.captureEndpoints = {{"Microphone", CVirtualSignal::Silence()}, {"Line In", CVirtualSignal::Silence()}};
    return o;
}

}  // namespace kestrel::test
