// CCrashHandler: writes a plain-text report of the first fault of the process.
#include "diag/CrashHandler.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "diag/CrashLog.h"
#include "diag/MemoryReader.h"
#include "platform/CrashSignals.h"
#include "platform/Paths.h"

namespace kestrel {
namespace {

// Fixed sizes for the buffers the handler uses instead of allocating. A path longer than its
// buffer makes Install fail; a user name is cut to fit.
constexpr size_t kPathBytes = 4096;
constexpr size_t kUserBytes = 199;     // at most 198 characters
constexpr size_t kCodeBytes = 128;     // dumped from the instruction pointer on
constexpr size_t kStackBytes = 12288;  // dumped from the stack pointer up
// Words per stack-dump line; with 8-byte words a line covers 32 bytes.
constexpr int kWordsPerLine = 4;
// Bounds the loader-list walk, so a damaged or circular list still ends.
constexpr size_t kMaxModules = 4096;
constexpr size_t kMaxHeaders = 64;      // program headers looked at per module
constexpr size_t kMaxNoteBytes = 1024;  // note segment searched for the build id
constexpr size_t kMaxBuildId = 64;
// How long a second faulting thread waits in OnSignal for the first thread's report to finish.
constexpr int kOtherReportWaitMs = 5000;

// What the handler needs, prepared by Install so that the handler itself
// neither allocates nor calls the C library's non-reentrant functions.
struct Prepared {
    // Set only when Install has filled every field. WriteReport and TakePendingReport do nothing
    // while it is false.
    bool ready = false;
    char reportPath[kPathBytes] = {};
    char markerPath[kPathBytes] = {};
    // Stays "Unknown" when the executable path is empty or too long, because CopyText leaves the
    // buffer untouched on failure.
    char programPath[kPathBytes] = "Unknown";
    char user[kUserBytes] = "Unknown";
    long processors = 0;
    int64_t utcOffset = 0;  // seconds east of UTC when installed
    // The program's own program headers from AT_PHDR and AT_PHNUM. Describe uses them for the
    // first, unnamed loader entry.
    uintptr_t mainHeaders = 0;
    size_t mainHeaderCount = 0;
    // Segment starts are rounded down to this page size. It stays 4096 unless sysconf gives a
    // positive value.
    uintptr_t pageSize = 4096;
};

// Globals, because the signal handler can reach only static state. g_prepared is assigned whole by
// Install, just before the handlers go in.
Prepared g_prepared;
CMemoryReader g_memory;
CCrashLog g_log;
// The kernel's id of the thread writing the report; 0 until the first fault.
std::atomic<int> g_reporter{0};

// compare_exchange on g_reporter runs inside the handler, where a locking atomic could deadlock
// with the thread it interrupted.
static_assert(std::atomic<int>::is_always_lock_free, "the report flag is used inside a signal handler");

// Refuses text that would not fit with its terminator, rather than cutting it. Capacity 4096 takes
// at most 4095 characters.
bool CopyText(char* out, size_t capacity, const std::string& text) {
    if (text.size() >= capacity) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// Returns a pointer into path just past its last '/', or path itself when there is none, so path
// must outlive the result.
const char* FileNamePart(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') name = p + 1;
    return name;
}

// Only five signals are named; any other prints as "signal", followed by its number in the report.
const char* SignalName(int signo) {
    switch (signo) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

// What happened, in the words of the report's first line.
const char* FaultName(int signo, int code) {
    // si_code values mean something only per signal, so each case tests its own codes. A SIGBUS or
    // SIGFPE code not listed breaks out to the unknown text.
    switch (signo) {
        case SIGSEGV:
            return "an Access Violation";
        case SIGBUS:
            if (code == BUS_ADRALN) return "a Datatype Misalignment";
            if (code == BUS_ADRERR || code == BUS_OBJERR) return "an In Page Error";
            break;
        case SIGILL:
            if (code == ILL_PRVOPC || code == ILL_PRVREG) return "a Privileged Instruction";
            return "an Illegal Instruction";
        case SIGFPE:
            switch (code) {
                case FPE_INTDIV:
                    return "an Integer Divide by Zero";
                case FPE_INTOVF:
                    return "an Integer Overflow";
                case FPE_FLTDIV:
                    return "a Float Divide by Zero";
                case FPE_FLTOVF:
                    return "a Float Overflow";
                case FPE_FLTUND:
                    return "a Float Underflow";
                case FPE_FLTRES:
                    return "a Float Inexact Result";
                case FPE_FLTINV:
                    return "a Float Invalid Operation";
                case FPE_FLTSUB:
                    return "a Array Bounds Exceeded";
                default:
                    break;
            }
            break;
        case SIGABRT:
            return "an Abort";
        default:
            break;
    }
    return "an Unknown exception type";
}

// The registers this report knows how to read.
struct Registers {
    uintptr_t ip = 0;
    uintptr_t sp = 0;
    // False off x86-64 or without a context; the code-byte and stack dumps are then left empty
    // under their headings.
    bool known = false;
};

// Takes RIP and RSP from the ucontext the kernel passed to the handler.
Registers RegistersOf(const void* context) {
    Registers r;
    if (!context) return r;
#if defined(__x86_64__)
    const mcontext_t& m = static_cast<const ucontext_t*>(context)->uc_mcontext;
    r.ip = static_cast<uintptr_t>(m.gregs[REG_RIP]);
    r.sp = static_cast<uintptr_t>(m.gregs[REG_RSP]);
    r.known = true;
#endif
    return r;
}

// One loaded module, as the dynamic loader lists it.
struct Module {
    char path[kPathBytes];
    uintptr_t base;
    uintptr_t size;
    uint8_t buildId[kMaxBuildId];
    // 0 when no build-id note was found. An id longer than kMaxBuildId is cut to that length.
    size_t buildIdBytes;
};

// Finds the build id among the notes of one note segment.
void FindBuildId(uintptr_t address, size_t size, size_t align, Module& module) {
    // Static, to keep the handler's stack small. Only the thread that claimed g_reporter gets
    // here, so the buffer is not shared.
    static uint8_t notes[kMaxNoteBytes];
    // A note segment longer than the buffer is searched only in its first kMaxNoteBytes.
    if (size > sizeof notes) size = sizeof notes;
    if (!g_memory.Read(notes, address, size)) return;
    size_t at = 0;
    // Rounds up to the alignment Describe passes, 4 or 8. With either alignment a name size of 4
    // stays 4 and a size of 5 becomes 8.
    auto aligned = [align](size_t n) { return (n + align - 1) & ~(align - 1); };
    // Each note is a header, then a padded name, then a padded descriptor. The walk stops when
    // another header would not fit in the bytes read.
    while (at + sizeof(ElfW(Nhdr)) <= size) {
        ElfW(Nhdr) header;
        std::memcpy(&header, notes + at, sizeof header);
        const size_t name = at + sizeof header;
        const size_t desc = name + aligned(header.n_namesz);
        // Written so that it cannot overflow: a descriptor starting past the end, or longer than
        // what remains, ends the search before anything is copied.
        if (desc > size || header.n_descsz > size - desc) return;
        // The build-id note has type NT_GNU_BUILD_ID and the name "GNU" with its terminator, 4
        // bytes.
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
            std::memcmp(notes + name, "GNU", 4) == 0) {
            module.buildIdBytes = header.n_descsz < kMaxBuildId ? header.n_descsz : kMaxBuildId;
            std::memcpy(module.buildId, notes + desc, module.buildIdBytes);
            return;
        }
        at = desc + aligned(header.n_descsz);
    }
}

// Describes the module of one loader entry from its program headers in
// memory; false when they cannot be read.
bool Describe(const link_map& entry, bool first, Module& module) {
    // Cleared first, so a module rejected part way has no stale base, size or id from the previous
    // loader entry.
    module.base = 0;
    module.size = 0;
    module.buildIdBytes = 0;
    const uintptr_t bias = entry.l_addr;
    // Loader data is read through g_memory because the list may be damaged. An unreadable name
    // becomes empty.
    if (!g_memory.ReadString(module.path, sizeof module.path, reinterpret_cast<uintptr_t>(entry.l_name)))
        module.path[0] = '\0';
    uintptr_t headers = 0;
    size_t count = 0;
    if (first && module.path[0] == '\0') {
        // The program itself: the loader gives it no name, and its headers
        // need not lie at the start of its first segment.
        std::memcpy(module.path, g_prepared.programPath, sizeof module.path);
        headers = g_prepared.mainHeaders;
        count = g_prepared.mainHeaderCount;
    } else {
        // Any other module is read as having its ELF header at l_addr and its program headers at
        // e_phoff from there. Without the ELF magic, the module is left out.
        ElfW(Ehdr) elf;
        if (!g_memory.Read(&elf, bias, sizeof elf) || std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0)
            return false;
        headers = bias + elf.e_phoff;
        count = elf.e_phnum;
    }
    // With no headers there is nothing to measure. A module with more than kMaxHeaders headers is
    // judged on its first kMaxHeaders.
    if (headers == 0 || count == 0) return false;
    if (count > kMaxHeaders) count = kMaxHeaders;
    ElfW(Phdr) header[kMaxHeaders];
    if (!g_memory.Read(header, headers, count * sizeof header[0])) return false;

    // The image spans from the lowest page-rounded PT_LOAD start to the highest PT_LOAD end,
    // relative to the bias. Segments at 0x1200 (size 0x800) and 0x3000 (size 0x100), with
    // 4096-byte pages, give 0x1000..0x3100, a size of 0x2100.
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (size_t i = 0; i < count; ++i) {
        if (header[i].p_type != PT_LOAD) continue;
        // Mapped from the page that holds the segment's first byte.
        const uintptr_t start = header[i].p_vaddr & ~(g_prepared.pageSize - 1);
        const uintptr_t end = header[i].p_vaddr + header[i].p_memsz;
        if (start < low) low = start;
        if (end > high) high = end;
    }
    // Without any PT_LOAD, low stays UINTPTR_MAX and high stays 0, so the module is rejected.
    if (high <= low) return false;
    module.base = bias + low;
    module.size = high - low;
    // Stops at the first note segment that yields an id. Any alignment other than 8 is treated as
    // 4.
    for (size_t i = 0; i < count && module.buildIdBytes == 0; ++i)
        if (header[i].p_type == PT_NOTE)
            FindBuildId(bias + header[i].p_vaddr, header[i].p_memsz, header[i].p_align == 8 ? 8 : 4, module);
    return true;
}

// Calls visit(module) for each module the dynamic loader lists, in its
// order (the program first); stops when visit returns false. The list is
// read as memory that may change or fault: a module that cannot be read is
// left out.
template <typename Visit>
void ForEachModule(Visit visit) {
    // One static Module, rewritten for each entry, keeps the stack small. A visitor must copy
    // whatever it keeps, as WriteReport does with the path.
    static Module module;
    // _r_debug.r_map is the head of the dynamic loader's list of loaded objects.
    uintptr_t next = reinterpret_cast<uintptr_t>(_r_debug.r_map);
    for (size_t n = 0; next != 0 && n < kMaxModules; ++n) {
        link_map entry;
        if (!g_memory.Read(&entry, next, sizeof entry)) return;
        next = reinterpret_cast<uintptr_t>(entry.l_next);
        // A module that Describe rejects is skipped; only a false from visit ends the walk early.
        if (Describe(entry, n == 0, module) && !visit(static_cast<const Module&>(module))) return;
    }
}

// The end of the mapping of /proc/self/maps that holds address; 0 when
// none does. Parses the file as it comes, without keeping its lines.
uintptr_t MappingEnd(uintptr_t address) {
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    static char chunk[4096];
    // A small state machine over lines of the form "start-end rest". Hex digits build start until
    // '-', then end until the next non-digit; the rest is ignored until '\n' resets everything.
    // With "7ffd1000-7ffd3000 rw-p ..." and address 0x7ffd2ff0, the result is 0x7ffd3000.
    enum { kStart, kEnd, kRest } field = kStart;
    uintptr_t start = 0, end = 0, found = 0;
    ssize_t n;
    // read returns 0 at end of file. EINTR retries, and any other error stops with whatever was
    // found so far.
    while (found == 0 && (n = read(fd, chunk, sizeof chunk)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (ssize_t i = 0; i < n && found == 0; ++i) {
            const char c = chunk[i];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (field == kStart) {
                if (digit >= 0)
                    start = start * 16 + static_cast<uintptr_t>(digit);
                else
                    field = c == '-' ? kEnd : kRest;
            } else if (field == kEnd) {
                if (digit >= 0) {
                    end = end * 16 + static_cast<uintptr_t>(digit);
                } else {
                    // The range is half-open: an address equal to end belongs to the next mapping.
                    if (address >= start && address < end) found = end;
                    field = kRest;
                }
            }
            if (c == '\n') {
                field = kStart;
                start = end = 0;
            }
        }
    }
    close(fd);
    return found;
}

// A figure of a /proc file ("MemTotal:       16318412 kB"), read into
// value; the unit is left as the file gives it.
bool ProcFigure(const char* text, const char* key, uint64_t& value) {
    // Matches the key only at the start of a line. "MemTotal:       16318412 kB" with the key
    // "MemTotal:" gives 16318412. A matched key followed by no digits returns false at once.
    const size_t keyLength = std::strlen(key);
    for (const char* line = text; *line;) {
        if (std::strncmp(line, key, keyLength) == 0) {
            const char* p = line + keyLength;
            while (*p == ' ' || *p == '\t') ++p;
            if (*p < '0' || *p > '9') return false;
            value = 0;
            while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<uint64_t>(*p++ - '0');
            return true;
        }
        const char* end = std::strchr(line, '\n');
        if (!end) break;
        line = end + 1;
    }
    return false;
}

// Reads a small /proc file into buffer as a string; false when it cannot.
bool ReadProcFile(const char* path, char* buffer, size_t capacity) {
    // Reads until end of file or capacity - 1 bytes, keeping one byte for the terminator. A longer
    // file is cut, so keys near its end can be missed. An empty file gives false.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t length = 0;
    while (length + 1 < capacity) {
        ssize_t n = read(fd, buffer + length, capacity - 1 - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    close(fd);
    buffer[length] = '\0';
    return length > 0;
}

void WriteMegabytes(uint64_t bytes, const char* what) {
    // Rounds up to whole megabytes: 1 byte gives 1, and 1048577 bytes give 2.
    g_log.Unsigned((bytes + 1048575) / 1048576);
    g_log.Text(what);
}

void WriteSystem() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    g_log.Text("Error occurred at ");
    // Uses the UTC offset taken at Install. A change of offset after that, such as a
    // daylight-saving switch, is not reflected.
    g_log.Time(now.tv_sec, g_prepared.utcOffset);
    g_log.Text("\r\n");
    g_log.Text(g_prepared.programPath);
    g_log.Text(", run by ");
    g_log.Text(g_prepared.user);
    g_log.Text("\r\n");

    utsname system{};
    const bool named = uname(&system) == 0;
    g_log.Text("Operating system: ");
    if (named) {
        g_log.Text(system.sysname);
        g_log.Char(' ');
        g_log.Text(system.release);
        g_log.Text(" (");
        g_log.Text(system.version);
        g_log.Char(')');
    } else {
        g_log.Text("Unknown");
    }
    g_log.Text("\r\n");
    g_log.Decimal(g_prepared.processors);
    g_log.Text("processor(s), type ");
    g_log.Text(named ? system.machine : "Unknown");
    g_log.Text("\r\n");

    // One static buffer serves both files. meminfo's figures are taken before status overwrites
    // the buffer, so this order must stay.
    static char text[4096];
    uint64_t total = 0, available = 0, swapTotal = 0, swapFree = 0, used = 0;
    if (ReadProcFile("/proc/meminfo", text, sizeof text)) {
        ProcFigure(text, "MemTotal:", total);
        // MemAvailable is preferred; MemFree is used only when that key is absent.
        if (!ProcFigure(text, "MemAvailable:", available)) ProcFigure(text, "MemFree:", available);
        ProcFigure(text, "SwapTotal:", swapTotal);
        ProcFigure(text, "SwapFree:", swapFree);
    }
    if (ReadProcFile("/proc/self/status", text, sizeof text)) ProcFigure(text, "VmSize:", used);
    // The user address space: the process's limit when it has one, else
    // what the processor gives user programs.
    uint64_t space = 0;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        space = limit.rlim_cur;
    } else {
#if defined(__x86_64__)
        space = uint64_t{1} << 47;
#elif defined(__aarch64__)
        space = uint64_t{1} << 48;
#endif
    }
    // The /proc figures are in kB, so they are scaled to bytes before WriteMegabytes.
    const uint64_t kKilo = 1024;
    // Integer percentage of memory in use: 16000000 kB total with 4000000 available gives 75. With
    // no total it prints 0.
    g_log.Decimal(total > 0 ? static_cast<int64_t>((total - available) * 100 / total) : 0);
    g_log.Text("% memory in use.\r\n");
    WriteMegabytes(total * kKilo, " MBytes physical memory.\r\n");
    WriteMegabytes(available * kKilo, " MBytes physical memory free.\r\n");
    WriteMegabytes(swapTotal * kKilo, " MBytes paging file.\r\n");
    WriteMegabytes(swapFree * kKilo, " MBytes paging file free.\r\n");
    WriteMegabytes(space, " MBytes user address space.\r\n");
    // The free space is clamped at 0 rather than wrapping when VmSize exceeds the space.
    WriteMegabytes(space > used * kKilo ? space - used * kKilo : 0, " MBytes user address space free.\r\n");
}

// The faulting address, for faults that have one, and the sender of a
// signal that another process (or abort()) sent.
void WriteFaultAddress(int signo, const siginfo_t* info, const void* context) {
    if (!info) return;
    // A si_code of 0 or below marks a signal sent by kill, raise or abort; si_pid and si_uid then
    // name the sender, and there is no address.
    if (info->si_code <= 0) {
        g_log.Text("Signal sent by process ");
        g_log.Decimal(info->si_pid);
        if (info->si_pid == getpid()) g_log.Text(" (this process)");
        g_log.Text(" of user ");
        g_log.Decimal(info->si_uid);
        g_log.Text(".\r\n");
        return;
    }
    // Only these two signals have a data address worth printing.
    if (signo != SIGSEGV && signo != SIGBUS) return;
    const char* access = "Access to";
#if defined(__x86_64__)
    // Bit 1 of the page fault's error code: the access was a write.
    if (context) {
        const greg_t error = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR];
        access = (error & 2) != 0 ? "Write to" : "Read from";
    }
#else
    (void)context;
#endif
    g_log.Text(access);
    g_log.Text(" location ");
    g_log.Hex(reinterpret_cast<uintptr_t>(info->si_addr), 16);
    g_log.Text(signo == SIGSEGV ? " caused an access violation.\r\n" : " caused a bus error.\r\n");
}

void WriteRegisters(const void* context) {
    g_log.Text("\r\nContext:\r\n");
#if defined(__x86_64__)
    if (context) {
        const greg_t* g = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
        struct Named {
            const char* label;  // padded to one width, so that the columns line up
            int index;
        };
        static const Named kOrder[] = {
            {"RAX:    ", REG_RAX}, {"RBX:    ", REG_RBX}, {"RCX:    ", REG_RCX},    {"RDX:    ", REG_RDX},
            {"RSI:    ", REG_RSI}, {"RDI:    ", REG_RDI}, {"RBP:    ", REG_RBP},    {"RSP:    ", REG_RSP},
            {"R8:     ", REG_R8},  {"R9:     ", REG_R9},  {"R10:    ", REG_R10},    {"R11:    ", REG_R11},
            {"R12:    ", REG_R12}, {"R13:    ", REG_R13}, {"R14:    ", REG_R14},    {"R15:    ", REG_R15},
            {"RIP:    ", REG_RIP}, {"EFLAGS: ", REG_EFL}, {"TRAPNO: ", REG_TRAPNO}, {"ERR:    ", REG_ERR},
            {"CR2:    ", REG_CR2},
        };
        // Three registers per line. The 21 entries fill seven lines, each ending in a line break.
        int column = 0;
        for (const Named& r : kOrder) {
            if (column > 0) g_log.Text("  ");
            g_log.Text(r.label);
            g_log.Text("0x");
            g_log.Hex(static_cast<uint64_t>(g[r.index]), 16);
            if (++column == 3) {
                g_log.Text("\r\n");
                column = 0;
            }
        }
        return;
    }
#else
    (void)context;
#endif
    g_log.Text("The registers of this processor are not known to this report.\r\n");
}

void WriteCodeBytes(const Registers& r) {
#if defined(__x86_64__)
    g_log.Text("\r\nBytes at RIP:\r\n");
#else
    g_log.Text("\r\nBytes at the instruction pointer:\r\n");
#endif
    if (!r.known) return;
    uint8_t code[kCodeBytes];
    const bool whole = g_memory.Read(code, r.ip, sizeof code);
    for (size_t i = 0; i < kCodeBytes; ++i) {
        uint8_t byte;
        if (whole) {
            byte = code[i];
        } else if (!g_memory.Read(&byte, r.ip + i, 1)) {
            g_log.Text("?? ");
            continue;
        }
        g_log.Byte(byte);
        g_log.Char(' ');
    }
}

void WriteStack(const Registers& r) {
    g_log.Text("\r\n\r\nStack:\r\n");
    if (!r.known) return;
    constexpr size_t kWord = sizeof(uintptr_t);
    constexpr size_t kLineBytes = kWord * kWordsPerLine;
    const uintptr_t sp = r.sp;
    uintptr_t end = sp + kStackBytes;
    // The dump stops at the end of the stack's mapping, so reads do not run into whatever follows.
    // With sp 0x7ffd2f00 and a mapping end of 0x7ffd3000, it dumps 256 bytes as 8 lines of 32.
    const uintptr_t mappingEnd = MappingEnd(sp);
    if (mappingEnd != 0 && mappingEnd < end) end = mappingEnd;
    for (uintptr_t line = sp; line + kWord <= end; line += kLineBytes) {
        // The last line may hold fewer than kWordsPerLine words.
        size_t words = (end - line) / kWord;
        if (words > kWordsPerLine) words = kWordsPerLine;
        uintptr_t value[kWordsPerLine];
        // A failed read ends the dump with a note instead of printing partial values.
        if (!g_memory.Read(value, line, words * kWord)) {
            g_log.Text("Exception encountered during stack dump.\r\n");
            return;
        }
        g_log.Text("0x");
        g_log.Hex(line, 2 * kWord);
        g_log.Text(": ");
        for (size_t i = 0; i < words; ++i) {
            g_log.Hex(value[i], 2 * kWord);
            g_log.Char(' ');
        }
        // Pads each missing word to the width of a printed word plus its space, so the character
        // column lines up on a short last line.
        for (size_t i = words; i < kWordsPerLine; ++i) g_log.Text("                 ", 2 * kWord + 1);
        const auto* bytes = reinterpret_cast<const uint8_t*>(value);
        // Printable ASCII shows as itself, and anything else as '.'.
        for (size_t i = 0; i < words * kWord; ++i)
            g_log.Char(bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '.');
        g_log.Text("\r\n");
    }
    g_log.Text("\r\n");
}

void WriteModules() {
    int number = 0;
    ForEachModule([&number](const Module& m) {
        g_log.Text("Module ");
        g_log.Decimal(++number);
        g_log.Text("\r\n");
        g_log.Text(m.path);
        g_log.Text("\r\nImage Base: 0x");
        g_log.Hex(m.base, 2 * sizeof(uintptr_t));
        g_log.Text("  Image Size: 0x");
        g_log.Hex(m.size, 8);
        struct stat file {};
        // stat is tried only for absolute paths. Otherwise the size prints as 0 and the time as
        // Unknown.
        const bool found = m.path[0] == '/' && stat(m.path, &file) == 0;
        g_log.Text("\r\nFile Size:  ");
        g_log.DecimalPadded(found ? static_cast<int64_t>(file.st_size) : 0, 10);
        g_log.Text("  File Time:  ");
        if (found)
            g_log.Time(file.st_mtime, g_prepared.utcOffset);
        else
            g_log.Text("Unknown");
        g_log.Text("\r\nBuild ID:   ");
        if (m.buildIdBytes == 0) g_log.Text("none");
        for (size_t i = 0; i < m.buildIdBytes; ++i) g_log.Byte(m.buildId[i]);
        g_log.Text("\r\n\r\n");
        return true;
    });
}

void LeaveMarker() {
    // Replaces any older marker and makes it readable only by the user.
    int fd = open(g_prepared.markerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const size_t length = std::strlen(g_prepared.reportPath);
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, g_prepared.reportPath + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // fsync, so the marker reaches the disk before the process ends right after.
    fsync(fd);
    close(fd);
}

}  // namespace

// Prepared is built in a local copy and published to g_prepared only after g_memory opens, just
// before the signals go in, so the handler never sees a half-filled one.
bool CCrashHandler::Install(const std::string& documentsDir, const std::string& stateDir) {
    Prepared p;
    // A report or marker path too long for its buffer makes Install fail before anything is
    // installed.
    if (!CopyText(p.reportPath, sizeof p.reportPath, documentsDir + "/" + kCrashReportName)) return false;
    if (!CopyText(p.markerPath, sizeof p.markerPath, stateDir + "/" + kCrashMarkerName)) return false;
    MakeDirs(stateDir);
    const std::string program = ExecutablePath();
    if (!program.empty()) CopyText(p.programPath, sizeof p.programPath, program);  // else "Unknown"

    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    std::string user;
    // The password database is tried first, and the USER variable second.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        user = found->pw_name;
    else if (const char* name = std::getenv("USER"))
        user = name;
    // Cut to 198 characters, so CopyText always accepts it.
    if (!user.empty()) CopyText(p.user, sizeof p.user, user.substr(0, sizeof p.user - 1));  // else "Unknown"

    p.processors = sysconf(_SC_NPROCESSORS_ONLN);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // tm_gmtoff is seconds east of UTC, stored for WriteSystem and WriteModules.
    if (localtime_r(&now, &local)) p.utcOffset = local.tm_gmtoff;
    p.mainHeaders = getauxval(AT_PHDR);
    p.mainHeaderCount = getauxval(AT_PHNUM);
    if (long page = sysconf(_SC_PAGESIZE); page > 0) p.pageSize = static_cast<uintptr_t>(page);
    p.ready = true;

    // On failure g_prepared keeps its earlier value and no handlers are installed.
    if (!g_memory.Open()) return false;
    g_prepared = p;
    return InstallCrashSignals(&CCrashHandler::OnSignal);
}

bool CCrashHandler::Install() {
    return Install(DocumentsDir(), ConfigDir());
}

bool CCrashHandler::TakePendingReport(std::string& reportPath) {
    if (!g_prepared.ready) return false;
    std::ifstream in(g_prepared.markerPath, std::ios::binary);
    if (!in) return false;
    std::string path((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The marker is removed before the checks, so a stale or broken marker is reported at most
    // once.
    unlink(g_prepared.markerPath);
    struct stat file {};
    // Only a path naming an existing regular file is handed back.
    if (path.empty() || stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    reportPath = path;
    return true;
}

bool CCrashHandler::WriteReport(int signo, const siginfo_t* info, const void* context, const char* location) {
    int nobody = 0;
    // Only the first thread to arrive claims the report. Any later call returns false, including a
    // second fault in the claiming thread, which OnSignal tells apart by comparing g_reporter with
    // its own id.
    if (!g_reporter.compare_exchange_strong(nobody, CurrentThreadId())) return false;
    if (!g_prepared.ready || !g_log.Create(g_prepared.reportPath)) return false;
    const Registers registers = RegistersOf(context);
    const int code = info ? info->si_code : 0;

    // The module that holds the instruction pointer.
    const char* moduleName = "Unknown";
    uintptr_t moduleBase = 0;
    // Static, so moduleName can point at a copy that outlives the shared Module, which
    // WriteModules later rewrites.
    static char modulePath[kPathBytes];
    if (registers.known) {
        ForEachModule([&](const Module& m) {
            // Tests base <= ip < base + size by subtraction, which cannot overflow near the top of
            // the address space.
            if (registers.ip < m.base || registers.ip - m.base >= m.size) return true;
            std::memcpy(modulePath, m.path, sizeof modulePath);
            moduleName = FileNamePart(modulePath);
            moduleBase = m.base;
            return false;
        });
    }

    g_log.Text(FileNamePart(g_prepared.programPath));
    g_log.Text(" caused ");
    // Sent signals, whose code is 0 or below, show as unknown, except SIGABRT, which abort() sends
    // that way.
    g_log.Text(code > 0 || signo == SIGABRT ? FaultName(signo, code) : "an Unknown exception type");
    g_log.Text(" (");
    g_log.Text(SignalName(signo));
    g_log.Char(' ');
    g_log.Decimal(signo);
    g_log.Text(", code ");
    g_log.Decimal(code);
    g_log.Text(") \r\n");
    g_log.Text("in module ");
    g_log.Text(moduleName);
    g_log.Text(" at ");
    g_log.Hex(registers.ip, 2 * sizeof(uintptr_t));
    // The offset is shown only when a module was found. An ip of 0x55d0001234 in a module based at
    // 0x55d0000000 prints as name+0x1234.
    if (moduleBase != 0) {
        g_log.Text(" (");
        g_log.Text(moduleName);
        g_log.Text("+0x");
        g_log.Hex(registers.ip - moduleBase, 1);
        g_log.Char(')');
    }
    g_log.Text(".\r\n\r\n");
    g_log.Text("Exception handler called in ");
    g_log.Text(location);
    g_log.Text(", thread ");
    g_log.Decimal(CurrentThreadId());
    // On Linux the main thread's id equals the process id.
    if (CurrentThreadId() == getpid()) g_log.Text(" (the main thread)");
    g_log.Text(".\r\n");

    WriteSystem();
    WriteFaultAddress(signo, info, context);
    WriteRegisters(context);
    WriteCodeBytes(registers);
    WriteStack(registers);
    WriteModules();
    g_log.Close();
    // The marker is written only after the report is closed, so it never points at an unfinished
    // report.
    LeaveMarker();
    return true;
}

void CCrashHandler::OnSignal(int signo, siginfo_t* info, void* context) {
    // A thread that faults again during its own report skips the wait, because it is the reporter,
    // and goes straight on.
    if (!WriteReport(signo, info, context, "CCrashHandler::OnSignal") &&
        g_reporter.load() != CurrentThreadId()) {
        // Another thread's fault is being reported, and that thread ends the
        // process when it is done: this one waits, so that the report is
        // whole and the process ends with the first fault. Only a report
        // that takes too long is cut short.
        SleepInSignalHandler(kOtherReportWaitMs);
    }
    // Reached by every faulting thread, reporter or not, after the report or the wait.
    RaiseWithPreviousAction(signo);
}

}  // namespace kestrel
