// Writes a file so that it is either wholly replaced or left as it was.
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrel {
namespace {

// Each writer's constructor reads this once, so changing it affects only writers created
// afterwards.
std::atomic<size_t> g_failAfter{SIZE_MAX};

// Gives the directory to fsync after the rename: "a.txt" gives ".", "/a" gives "/", and "d/a"
// gives "d".
std::string DirectoryOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

void AtomicFileWriter::FailAfterBytesForTesting(size_t bytes) {
    g_failAfter = bytes;
}

AtomicFileWriter::AtomicFileWriter(std::string path, int mode)
    : path_(std::move(path)), failAfter_(g_failAfter.load()) {
    // mkstemp needs a writable NUL-terminated buffer ending in XXXXXX, which it replaces with a
    // unique suffix. Keeping the temporary file beside the target keeps the rename within one file
    // system.
    std::string pattern = path_ + ".tmpXXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fd_ = mkstemp(buf.data());
    // On failure fd_ stays negative and tempPath_ stays empty. Write then returns false, and the
    // destructor neither closes nor unlinks anything.
    if (fd_ < 0) {
        Fail("cannot create a temporary file beside " + path_, errno);
        return;
    }
    tempPath_ = buf.data();
    if (mode >= 0) {
        fchmod(fd_, static_cast<mode_t>(mode) & 07777);
        return;
    }
    // Keep the permissions of the file being replaced; a new file gets 0644.
    struct stat st {};
    mode_t keep = (stat(path_.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
    fchmod(fd_, keep);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !tempPath_.empty()) unlink(tempPath_.c_str());
}

void AtomicFileWriter::Fail(const std::string& what, int err) {
    // Only the first failure is recorded; later failures keep its message.
    if (!ok_) return;
    ok_ = false;
    error_ = what + (err ? std::string(": ") + std::strerror(err) : std::string());
}

bool AtomicFileWriter::Write(const void* data, size_t size) {
    if (!ok_) return false;
    // The test fault refuses the whole call before any byte reaches the file. With a limit of 100,
    // a write of 60 succeeds and a following write of 50 fails.
    if (failAfter_ != SIZE_MAX && written_ + size > failAfter_) {
        Fail("cannot write " + tempPath_, ENOSPC);
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    size_t left = size;
    // write may take fewer bytes than asked. The loop continues from where it stopped and retries
    // after an interrupting signal.
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("cannot write " + tempPath_, errno);
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    written_ += size;
    return true;
}

bool AtomicFileWriter::Commit() {
    if (!ok_ || committed_) return ok_ && committed_;
    // Flushing before the rename keeps the target from ever naming content that is not yet on
    // disk.
    if (fsync(fd_) != 0) {
        Fail("cannot flush " + tempPath_, errno);
        return false;
    }
    // fd_ is cleared before close, so the destructor never closes the descriptor a second time,
    // even when close fails.
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        Fail("cannot close " + tempPath_, errno);
        return false;
    }
    if (rename(tempPath_.c_str(), path_.c_str()) != 0) {
        Fail("cannot replace " + path_, errno);
        return false;
    }
    committed_ = true;
    // Make the rename itself durable.
    int dir = open(DirectoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

bool WriteFileAtomic(const std::string& path, std::span<const uint8_t> content, std::string* error,
                     int mode) {
    AtomicFileWriter w(path, mode);
    // When Write fails, Commit is not called, and the destructor removes the temporary file.
    bool ok = w.Write(content.data(), content.size()) && w.Commit();
    if (!ok && error) *error = w.error();
    return ok;
}

bool WriteFileAtomic(const std::string& path, std::string_view content, std::string* error, int mode) {
    return WriteFileAtomic(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size()),
        error, mode);
}

}  // namespace kestrel
