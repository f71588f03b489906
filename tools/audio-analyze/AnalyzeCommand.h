// AnalyzeCommand: the command line of kestrel-audio-analyze and the formats of its report.
#pragma once

#include <string>

#include "audio-analyze/AudioAnalyzer.h"

namespace kestrel {

// The report as one line of key=value pairs separated by blanks; values
// that could not be measured read "none".
std::string FormatKeyValues(const AnalysisResult& result);
// The report as one line of JSON, unknown values null, with the latency of
// every marker besides.
std::string FormatJson(const AnalysisResult& result);

// Runs the command for argv[1..argc-1], putting what it prints to standard
// output into out and to standard error into err. Returns the exit status:
// 0 done, 1 a file could not be read, written or analysed, 2 bad options.
// Any thread.
int RunAnalyzeCommand(int argc, const char* const* argv, std::string& out, std::string& err);

}  // namespace kestrel
