// The start delay: how long the program waits after starting.
#include "app/StartDelay.h"

#include "platform/Clock.h"

namespace kestrel {

uint32_t ChooseStartDelay(uint32_t commandLineSeconds, int settingSeconds) {
    if (commandLineSeconds != 0) return commandLineSeconds;
    return settingSeconds > 0 ? static_cast<uint32_t>(settingSeconds) : 0;
}

bool WaitStartDelay(uint32_t startTime, uint32_t seconds, const PauseFunction& pause) {
    const uint64_t target = uint64_t{seconds} * 1000;
    uint32_t last = TimeGetTime();
    // Sum the steps between looks, so the wait is exact even when the whole
    // delay is longer than the 32-bit clock can span.
    uint64_t waited = static_cast<uint32_t>(last - startTime);
    while (waited < target) {
        if (!pause(kStartDelayLookMs)) return false;
        uint32_t now = TimeGetTime();
        waited += static_cast<uint32_t>(now - last);
        last = now;
    }
    return true;
}

}  // namespace kestrel
