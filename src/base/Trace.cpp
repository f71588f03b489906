// Trace lines: "Class.Operation: text", to a sink the program chooses.
#include "base/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace kestrel {
namespace {

std::atomic<TraceSink> g_sink{nullptr};
std::atomic<void*> g_context{nullptr};

// Writes the line as it is and adds no newline.
void StderrSink(std::string_view line, void*) {
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

// The context is stored before the sink. A Trace() that loads the new sink with acquire therefore
// also sees its context.
void SetTraceSink(TraceSink sink, void* context) {
    g_context.store(context, std::memory_order_release);
    g_sink.store(sink, std::memory_order_release);
}

void SetTraceToStderr() {
    SetTraceSink(&StderrSink, nullptr);
}

bool TraceEnabled() {
    return g_sink.load(std::memory_order_acquire) != nullptr;
}

void Trace(const char* format, ...) {
    TraceSink sink = g_sink.load(std::memory_order_acquire);
    if (!sink) return;
    // The line is formatted on the stack, with no allocation.
    char buf[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf reports the untruncated length, so a longer line is cut to 1023 bytes and may lose
    // its trailing newline. A formatting error drops the line.
    size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    sink(std::string_view(buf, len), g_context.load(std::memory_order_acquire));
}

}  // namespace kestrel
