// Writes a file so that it is either wholly replaced or left as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrel {

// Collects a file's new content in a temporary file beside it; Commit()
// flushes it to disk and renames it over the target. When anything fails, or
// the writer is destroyed without a successful Commit(), the temporary file is
// removed and the old file stays untouched.
class AtomicFileWriter {
public:
    // mode -1 keeps the permissions of the file being replaced (0644 for a new
    // file); any other value gives the new file exactly those permission bits.
    explicit AtomicFileWriter(std::string path, int mode = -1);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool Write(const void* data, size_t size);
    bool Write(std::string_view text) { return Write(text.data(), text.size()); }
    bool Commit();

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // Test hook: every writer created afterwards fails once it has been handed
    // more than this many bytes in total (SIZE_MAX turns the fault off).
    static void FailAfterBytesForTesting(size_t bytes);

private:
    void Fail(const std::string& what, int err);
    std::string path_;
    std::string tempPath_;
    int fd_ = -1;
    size_t written_ = 0;
    size_t failAfter_;
    bool ok_ = true;
    bool committed_ = false;
    std::string error_;
};

// Writes the whole content at once. Returns false and fills *error on failure.
// mode as for AtomicFileWriter.
bool WriteFileAtomic(const std::string& path, std::span<const uint8_t> content, std::string* error = nullptr,
                     int mode = -1);
bool WriteFileAtomic(const std::string& path, std::string_view content, std::string* error = nullptr,
                     int mode = -1);

}  // namespace kestrel
