// CCrashLog: the crash report's buffered text writer, usable inside a signal handler.
#include "diag/CrashLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrel {
namespace {

// A single piece of text goes into the buffer in parts of at most this many bytes.
constexpr size_t kPieceBytes = 1024;

// Days since 1970-01-01 to year, month (1-12) and day (1-31), in the
// proleptic Gregorian calendar.
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
    // Shifts the count so that day 0 is 1 March of year 0: years then start in March and the leap
    // day ends each year. Example for day 0 (1970-01-01): 719468 gives era 4, day of era 135080,
    // year of era 369, day of year 306, month index 10, which yields 1/1/1970.
    days += 719468;
    // Subtracting 146096 first makes the division round down for negative days, so dates before
    // year 0 still land in the right 400-year era.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// "-" and 20 digits.
constexpr size_t kMaxDecimal = 21;

uint64_t Magnitude(int64_t value) {
    // Negates in unsigned arithmetic, so INT64_MIN gives 9223372036854775808 without signed
    // overflow.
    return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// Writes the decimal digits of value, after a "-" when negative; returns the length.
size_t FormatDecimal(uint64_t value, bool negative, char* out) {
    char digits[20];
    size_t n = 0;
    // do/while writes "0" for a zero value. Twenty digits hold UINT64_MAX, and out needs
    // kMaxDecimal bytes for the sign.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    size_t length = 0;
    if (negative) out[length++] = '-';
    while (n > 0) out[length++] = digits[--n];
    return length;
}

}  // namespace

bool CCrashLog::Create(const char* path) {
    Close();
    fd_ = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    count_ = 0;
    if (fd_ < 0) return false;
    // open's mode only applies when it creates the file, so a file that already exists keeps its
    // old permissions until this call.
    fchmod(fd_, 0600);  // an earlier report may have been readable by others
    return true;
}

void CCrashLog::Close() {
    if (fd_ < 0) return;
    Flush();
    // fsync puts the report on disk before the signal's earlier action ends the process.
    fsync(fd_);
    close(fd_);
    fd_ = -1;
}

void CCrashLog::Flush() {
    size_t done = 0;
    while (fd_ >= 0 && done < count_) {
        ssize_t n = write(fd_, buffer_ + done, count_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // count_ is reset even after a failed or zero-byte write, so the buffer is reused and the
    // unwritten bytes are dropped.
    count_ = 0;
}

void CCrashLog::Reserve(size_t length) {
    // Pieces are at most 1024 bytes, so a buffer under 7168 bytes still has room. The second test
    // also flushes when a piece would not fit.
    if (count_ >= kFlushAt || count_ + length > kBufferBytes) Flush();
}

void CCrashLog::Text(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    Text(text, length);
}

void CCrashLog::Text(const char* text, size_t length) {
    while (length > 0) {
        const size_t piece = length < kPieceBytes ? length : kPieceBytes;
        Reserve(piece);
        for (size_t i = 0; i < piece; ++i) buffer_[count_++] = text[i];
        text += piece;
        length -= piece;
    }
}

void CCrashLog::Char(char c) {
    Text(&c, 1);
}

void CCrashLog::Unsigned(uint64_t value) {
    char text[kMaxDecimal];
    const size_t n = FormatDecimal(value, false, text);
    Text(text, n);
}

void CCrashLog::Decimal(int64_t value) {
    char text[kMaxDecimal];
    const size_t n = FormatDecimal(Magnitude(value), value < 0, text);
    Text(text, n);
}

void CCrashLog::DecimalPadded(int64_t value, int width) {
    char text[kMaxDecimal];
    size_t n = FormatDecimal(Magnitude(value), value < 0, text);
    Text(text, n);
    // Pads after the digits, for example DecimalPadded(-42, 6) gives "-42" and three spaces.
    for (; static_cast<int>(n) < width; ++n) Char(' ');
}

void CCrashLog::Hex(uint64_t value, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    char text[16];
    if (digits > 16) digits = 16;
    int n = 0;
    do {
        // Digits fill the buffer from its end. Hex(0x1f, 4) writes "f", "1", then pads with zeros
        // to give "001f".
        text[sizeof text - 1 - n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0 || n < digits);
    Text(text + sizeof text - n, static_cast<size_t>(n));
}

void CCrashLog::Time(int64_t seconds, int64_t utcOffset) {
    const int64_t local = seconds + utcOffset;
    int64_t days = local / 86400;
    int64_t rest = local % 86400;
    // Division truncates toward zero, so -1 second gives days 0 and rest -1. This moves it to the
    // day before, at 86399 seconds, which prints as 12/31/1969 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t year = 0;
    int month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    Decimal(month);
    Char('/');
    Decimal(day);
    Char('/');
    Decimal(year);
    Char(' ');
    TwoDigits(static_cast<int>(rest / 3600));
    Char(':');
    TwoDigits(static_cast<int>(rest / 60 % 60));
    Char(':');
    TwoDigits(static_cast<int>(rest % 60));
}

void CCrashLog::TwoDigits(int value) {
    // Only the last two digits are written, for example 5 gives "05".
    const char text[2] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
    Text(text, 2);
}

}  // namespace kestrel
