// CFile: a plain file handle for reading and in-place writing of media files.
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrel {

// A new Open closes any file already open and clears error_ first. kCreate empties an existing
// file to zero bytes; for a new file the 0644 mode is still reduced by the umask.
bool CFile::Open(const std::string& path, Access access) {
    Close();
    error_ = 0;
    int fd;
    if (access == Access::kRead) {
        // Non-blocking so that opening a FIFO returns at once; the type check
        // below refuses it.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } else {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    struct stat st {};
    // The regular-file check runs for both access modes, so kCreate on an existing FIFO or device
    // also fails.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // If fstat itself failed, st is still zero-filled, so the result is EINVAL and fstat's own
        // errno is not kept.
        error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return false;
    }
    if (access == Access::kRead) {
        // O_NONBLOCK was only needed so the open would not hang. Clearing it gives the kept
        // descriptor normal blocking reads.
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    fd_ = fd;
    return true;
}

void CFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int64_t CFile::Read(void* buffer, size_t size) {
    if (fd_ < 0) {
        error_ = EBADF;
        return -1;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    // The loop runs because read may return fewer bytes than asked; EINTR is retried. A count
    // below size comes only from read returning 0 at the end of the file. On an error, bytes
    // already read are not reported and the result is -1.
    while (done < size) {
        ssize_t n = ::read(fd_, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool CFile::Write(const void* buffer, size_t size) {
    if (fd_ < 0) {
        error_ = EBADF;
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        // After a short write, the loop continues with the rest of the buffer. Write returns true
        // only once every byte has been written.
        ssize_t n = ::write(fd_, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int64_t CFile::Seek(int64_t offset, Origin origin) {
    if (fd_ < 0) {
        error_ = EBADF;
        return -1;
    }
    // Origin maps to SEEK_SET, SEEK_CUR or SEEK_END. The result is the new absolute position; Tell
    // uses this with offset 0 and kCurrent.
    int whence = origin == Origin::kBegin ? SEEK_SET : origin == Origin::kCurrent ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (pos < 0) {
        error_ = errno;
        return -1;
    }
    return static_cast<int64_t>(pos);
}

int64_t CFile::Size() const {
    struct stat st {};
    // Because Size is const it cannot record a failure in error_, so Error() is not changed here.
    if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool CFile::Sync() {
    if (fd_ < 0) {
        error_ = EBADF;
        return false;
    }
    if (fsync(fd_) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

}  // namespace kestrel
