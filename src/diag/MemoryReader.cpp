// CMemoryReader: reads this process's memory where it may not be readable.
#include "diag/MemoryReader.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace kestrel {

CMemoryReader::~CMemoryReader() {
    for (int& fd : pipe_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

bool CMemoryReader::Open() {
    if (IsOpen()) return true;
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0) pageSize_ = static_cast<size_t>(page);
    return pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) == 0;
}

bool CMemoryReader::ReadWithinPage(char* out, uintptr_t address, size_t size) {
    // The system call itself, not the C library's write: a sanitizer's
    // wrapper would check the memory first and report what is only probed.
    long written;
    do {
        written = syscall(SYS_write, pipe_[1], reinterpret_cast<const void*>(address), size);
    } while (written < 0 && errno == EINTR);
    if (written <= 0) return false;
    size_t done = 0;
    while (done < static_cast<size_t>(written)) {
        ssize_t n = read(pipe_[0], out + done, static_cast<size_t>(written) - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return static_cast<size_t>(written) == size;
}

bool CMemoryReader::Read(void* out, uintptr_t address, size_t size) {
    if (!IsOpen()) return false;
    char* to = static_cast<char*>(out);
    while (size > 0) {
        // One page at a time: a page is readable as a whole or not at all.
        size_t piece = pageSize_ - address % pageSize_;
        if (piece > size) piece = size;
        if (!ReadWithinPage(to, address, piece)) return false;
        to += piece;
        address += piece;
        size -= piece;
    }
    return true;
}

bool CMemoryReader::ReadString(char* out, size_t capacity, uintptr_t address) {
    if (capacity == 0) return false;
    size_t length = 0;
    out[0] = '\0';
    while (length + 1 < capacity) {
        size_t piece = pageSize_ - address % pageSize_;
        if (piece > capacity - 1 - length) piece = capacity - 1 - length;
        if (!ReadWithinPage(out + length, address, piece)) {
            out[length] = '\0';
            return length > 0;
        }
        for (size_t i = 0; i < piece; ++i)
            if (out[length + i] == '\0') return true;
        length += piece;
        address += piece;
    }
    out[length] = '\0';
    return true;
}

}  // namespace kestrel
