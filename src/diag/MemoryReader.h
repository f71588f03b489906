// CMemoryReader: reads this process's memory where it may not be readable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel {

// Copies memory through a pipe, so that the kernel rather than the
// processor touches it: an unmapped or unreadable address makes the copy
// fail instead of raising a fault. Read and ReadString are
// async-signal-safe; one thread at a time.
class CMemoryReader {
public:
    CMemoryReader() = default;
    ~CMemoryReader();
    CMemoryReader(const CMemoryReader&) = delete;
    CMemoryReader& operator=(const CMemoryReader&) = delete;

    // Makes the pipe; false when it cannot be made (every read then fails).
    bool Open();
    bool IsOpen() const { return pipe_[0] >= 0; }

    // Copies size bytes from address to out; false when any of them cannot
    // be read (out then holds what came before the first unreadable page).
    bool Read(void* out, uintptr_t address, size_t size);
    // Copies a string of at most capacity - 1 characters and ends it with a
    // zero; false when its first byte cannot be read (out is then "").
    bool ReadString(char* out, size_t capacity, uintptr_t address);

private:
    bool ReadWithinPage(char* out, uintptr_t address, size_t size);

    int pipe_[2] = {-1, -1};
    size_t pageSize_ = 4096;
};

}  // namespace kestrel
