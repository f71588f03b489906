// InstanceLock: one running program per user, by an advisory lock file.
#pragma once

#include <string>

namespace kestrel {

// Holds an exclusive flock(2) on "<folder>/<name>.lock" for as long as the
// object lives (the kernel drops it when the process ends, however it ends).
// UI thread.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    enum class Result {
        kAcquired,       // this process now holds the lock
        kHeldElsewhere,  // another process holds it
        kFailed,         // the lock file could not be opened or locked (ErrorText says why)
    };

    // Creates the lock file (mode 0600) when missing and tries to lock it
    // without waiting. A file that is a symbolic link or belongs to another
    // user is refused (kFailed). Acquiring again while held returns kAcquired.
    Result Acquire(const std::string& folder, const std::string& name);
    void Release();
    bool IsHeld() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    const std::string& ErrorText() const { return error_; }

    // True when some process holds the lock on the file at path (the file
    // must exist). For tests and diagnostics.
    static bool IsLockedElsewhere(const std::string& path);

private:
    int fd_ = -1;
    std::string path_;
    std::string error_;
};

}  // namespace kestrel
