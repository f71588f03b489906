// CRipTraceLog: the remote-control trace log, a plain text file with one dated line per event.
#include "remote/RipTraceLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace kestrel {

void CRipTraceLog::Write(std::string_view message) {
    if (!enabled_) return;
    message = message.substr(0, kMaxMessage);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char line[kMaxMessage + 40];
    int n = std::snprintf(line, sizeof line, "%02d/%02d/%02d %02d:%02d:%02d\t%.*s\r\n", local.tm_mon + 1,
                          local.tm_mday, local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec,
                          static_cast<int>(message.size()), message.data());
    if (n <= 0) return;
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t written = write(fd, line, static_cast<size_t>(n));
    (void)written;  // a lost line is dropped silently
    close(fd);
}

}  // namespace kestrel
