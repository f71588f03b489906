// InstanceLock: one running program per user, by an advisory lock file.
#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrel {

InstanceLock::~InstanceLock() {
    Release();
}

void InstanceLock::Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

InstanceLock::Result InstanceLock::Acquire(const std::string& folder, const std::string& name) {
    // When the lock is already held, this returns kAcquired without comparing folder and name;
    // Path() keeps the first path.
    if (fd_ >= 0) return Result::kAcquired;
    path_ = folder + "/" + name + ".lock";
    error_.clear();
    // With O_NOFOLLOW, a symbolic link as the last path part makes open fail, which gives kFailed.
    // O_CREAT creates a missing file with mode 0600.
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_ = "cannot open " + path_ + ": " + std::strerror(errno);
        return Result::kFailed;
    }
    // In a shared fallback folder another user could have planted the file.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        error_ = path_ + " is not a file of this user";
        close(fd);
        return Result::kFailed;
    }
    // LOCK_NB makes this return at once. EWOULDBLOCK means another open descriptor of the file
    // holds the lock, which includes a second InstanceLock in this same process.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) return Result::kHeldElsewhere;
        error_ = "cannot lock " + path_ + ": " + std::strerror(err);
        return Result::kFailed;
    }
    fd_ = fd;
    return Result::kAcquired;
}

bool InstanceLock::IsLockedElsewhere(const std::string& path) {
    // A missing file or any open error gives false.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // If the lock is taken here, it is only held briefly: closing fd just below releases it.
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

}  // namespace kestrel
