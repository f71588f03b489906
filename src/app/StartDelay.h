// The start delay: how long the program waits after starting.
#pragma once

#include <cstdint>
#include <functional>

namespace kestrel {

// The delay in seconds: the command line's when it is not 0, otherwise the
// setting's ("StartDelay" of [Main]); a negative setting counts as 0.
uint32_t ChooseStartDelay(uint32_t commandLineSeconds, int settingSeconds);

// Sleeps ms milliseconds; returns false to give up waiting (Ctrl+C).
using PauseFunction = std::function<bool(uint32_t ms)>;

// Waits until TimeGetTime() has reached startTime + seconds * 1000, looking
// every 10 ms through pause. Returns true when the delay has passed, false
// when pause gave up. Delays of any length are measured correctly across the
// clock's wrap. UI thread.
bool WaitStartDelay(uint32_t startTime, uint32_t seconds, const PauseFunction& pause);

inline constexpr uint32_t kStartDelayLookMs = 10;

}  // namespace kestrel
