// kestrel-audio-analyze: writes the test signal, and measures latency and damage of a recording of it.
#include <cstdio>
#include <string>

#include "audio-analyze/AnalyzeCommand.h"

int main(int argc, char** argv) {
    std::string out, err;
    const int status = kestrel::RunAnalyzeCommand(argc, argv, out, err);
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return status;
}
