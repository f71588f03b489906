// CCrashLog: the crash report's buffered text writer, usable inside a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel {

// Writes text to a file through an 8192-byte buffer, which is emptied into
// the file whenever it holds 7168 bytes or more before an append. Numbers
// are formatted here, without the C library's formatting or any memory
// allocation: every operation is async-signal-safe. A failed write is not
// reported; the rest of the report is still tried.
class CCrashLog {
public:
    static constexpr size_t kBufferBytes = 8192;
    static constexpr size_t kFlushAt = 7168;

    CCrashLog() = default;
    ~CCrashLog() { Close(); }
    CCrashLog(const CCrashLog&) = delete;
    CCrashLog& operator=(const CCrashLog&) = delete;

    // Creates the file, replacing an earlier one, readable by its owner
    // only (the report holds memory of the process). False when it cannot
    // be created.
    bool Create(const char* path);
    // Writes what is buffered, flushes the file to the disk and closes it.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    void Text(const char* text);
    void Text(const char* text, size_t length);
    void Char(char c);
    void Decimal(int64_t value);
    void Unsigned(uint64_t value);
    // Left-aligned in a field of width characters ("%-10d").
    void DecimalPadded(int64_t value, int width);
    // Lower-case hexadecimal, at least digits digits ("%08x").
    void Hex(uint64_t value, int digits);
    // "%02x".
    void Byte(uint8_t value) { Hex(value, 2); }
    // Seconds since 1970 (UTC) shifted by utcOffset seconds, as
    // "month/day/year hh:mm:ss" ("3/1/2024 14:05:09").
    void Time(int64_t seconds, int64_t utcOffset);

private:
    void Reserve(size_t length);
    void TwoDigits(int value);
    void Flush();

    int fd_ = -1;
    size_t count_ = 0;
    char buffer_[kBufferBytes];
};

}  // namespace kestrel
