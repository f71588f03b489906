// CRipTraceLog: the remote-control trace log, a plain text file with one dated line per event.
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

// Each line is "MM/DD/YY hh:mm:ss", a tab, the message (at most 159
// characters) and CR LF, in local time. Every line opens the file (created
// when missing), appends and closes it again, so the log can be read while
// the program runs and nothing is lost on a crash. A file that cannot be
// opened drops the line silently. One thread at a time.
class CRipTraceLog {
public:
    static constexpr const char* kFileName = "Kestrel RIP.Log";
    static constexpr size_t kMaxMessage = 159;

    // enabled false: nothing is ever written (no file is created).
    CRipTraceLog(std::string path, bool enabled) : path_(std::move(path)), enabled_(enabled) {}

    void Write(std::string_view message);
    bool IsEnabled() const { return enabled_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    bool enabled_;
};

}  // namespace kestrel
