// DeviceTrace: trace lines of the device clients, stamped with the process clock.
#pragma once

namespace kestrel {

// Formats a trace line behind the millisecond clock and a blank
// ("1234 CCorePlay.Start: Playing!\n"), at most 512 bytes in all, and hands
// it to the trace sink; nothing happens while no sink is set. Worker or UI
// thread, never a device callback.
void DeviceTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kestrel
