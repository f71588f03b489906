// Trace lines: "Class.Operation: text", to a sink the program chooses.
#pragma once

#include <string_view>

namespace kestrel {

// Writes one trace line when tracing is on. Lines have the form
// "CCorePlay.Start: Playing!\n"; the caller supplies the whole text.
// Any thread except device callbacks (it formats and may block on the sink).
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tracing is off until a sink is set. The default sink, SetTraceToStderr(),
// writes to standard error. Set the sink before threads start tracing.
using TraceSink = void (*)(std::string_view line, void* context);
void SetTraceSink(TraceSink sink, void* context);
void SetTraceToStderr();
bool TraceEnabled();

}  // namespace kestrel
