// DeviceTrace: trace lines of the device clients, stamped with the process clock.
#include "audio/DeviceTrace.h"

#include <cstdarg>
#include <cstdio>

#include "base/Trace.h"
#include "platform/Clock.h"

namespace kestrel {

void DeviceTrace(const char* format, ...) {
    if (!TraceEnabled()) return;
    char line[512];
    int n = std::snprintf(line, sizeof line, "%d ", static_cast<int>(TimeGetTime()));
    if (n < 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n), format, args);
    va_end(args);
    Trace("%s", line);
}

}  // namespace kestrel
