// Runs outside command-line tools for the media tests (file makers and inspectors).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kestrel::test {

struct ToolResult {
    int status;
    std::string output;  // standard output and standard error
};

inline ToolResult RunTool(const std::string& command) {
    ToolResult r{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// True when the program is on the PATH.
inline bool HaveTool(const std::string& program) {
    return RunTool("command -v " + program + " >/dev/null").status == 0;
}

}  // namespace kestrel::test
