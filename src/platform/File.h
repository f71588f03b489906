// CFile: a plain file handle for reading and in-place writing of media files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel {

// A thin wrapper over one open file descriptor. Reading opens only regular
// files (a FIFO or device named by a user could block or never end). Writing
// creates the file, or empties an existing one, and keeps it open for reading
// too, so that a header can be found and rewritten in place.
// One object belongs to one thread at a time.
class CFile {
public:
    enum class Access {
        kRead,   // an existing regular file, read only
        kCreate  // created or truncated, read and write
    };
    enum class Origin { kBegin, kCurrent, kEnd };

    CFile() = default;
    ~CFile() { Close(); }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Closes any open file first. False (with Error() set) when the file
    // cannot be opened or, for reading, is not a regular file.
    bool Open(const std::string& path, Access access);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Reads up to size bytes at the current position; fewer only at the end
    // of the file. Returns the count read, or -1 on an error.
    int64_t Read(void* buffer, size_t size);
    // Writes all size bytes at the current position; false on any error.
    bool Write(const void* buffer, size_t size);
    // Moves the position; returns the new position from the start, -1 on error.
    int64_t Seek(int64_t offset, Origin origin);
    int64_t Tell() { return Seek(0, Origin::kCurrent); }
    // Current size of the file, -1 on error.
    int64_t Size() const;
    // Flushes the written data to the disk.
    bool Sync();

    // errno of the last failure (0 when none).
    int Error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace kestrel
