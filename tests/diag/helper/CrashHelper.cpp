// A program the crash tests start: it installs the crash handler the way
// the codec does and then fails in the way its argument names. Before the
// fault it prints what the test needs to check the report ("address X",
// "stack-top X", "faulting"), one line each.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "diag/CrashHandler.h"

namespace {

void Say(const char* word, const void* address) {
    std::printf("%s %lx\n", word, reinterpret_cast<unsigned long>(address));
    std::fflush(stdout);
}

// The end of the mapping of this process that holds address.
uintptr_t MappingEnd(const void* address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto at = reinterpret_cast<uintptr_t>(address);
    while (std::getline(maps, line)) {
        uintptr_t start = std::stoull(line, nullptr, 16);
        uintptr_t end = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
        if (at >= start && at < end) return end;
    }
    return 0;
}

void* NoAccessPage() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) std::exit(3);
    return page;
}

__attribute__((noinline)) void WriteTo(void* page) {
    Say("address", page);
    *static_cast<volatile int*>(page) = 1;
}

// Calls into a page that cannot be read (no code bytes to show); the
// sanitizer's check of the callee would read before it and fault elsewhere.
__attribute__((noinline, no_sanitize("undefined"))) void CallInto(void* page) {
    Say("address", page);
    reinterpret_cast<void (*)()>(page)();
}

// A division the sanitizer must not catch first: the processor's fault is what is tested.
__attribute__((noinline, no_sanitize("undefined"))) int Divide(int a, int b) {
    return a / b;
}

void Fault(const std::string& how) {
    if (how == "segv") {
        WriteTo(NoAccessPage());
    } else if (how == "bus") {
        // A mapped file with nothing behind the mapping.
        FILE* file = std::tmpfile();
        if (!file) std::exit(3);
        void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(file), 0);
        if (page == MAP_FAILED) std::exit(3);
        Say("address", page);
        std::printf("read %d\n", *static_cast<volatile char*>(page));
    } else if (how == "ill") {
#if defined(__x86_64__)
        asm volatile("ud2");
#else
        __builtin_trap();
#endif
    } else if (how == "fpe") {
        volatile int hundred = 100, zero = 0;
        std::printf("%d\n", Divide(hundred, zero));
    } else if (how == "abrt") {
        std::abort();
    } else if (how == "jump") {
        CallInto(NoAccessPage());
    }
    std::exit(4);
}

void* FaultOnThread(void* how) {
    int local = 0;
    Say("stack-top", reinterpret_cast<void*>(MappingEnd(&local)));
    Fault(*static_cast<std::string*>(how));
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string how = argv[1];
    if (!kestrel::CCrashHandler::Install()) return 5;
    if (how == "tell") {
        // A start after a crash: tells the report once.
        std::string report;
        if (kestrel::CCrashHandler::TakePendingReport(report)) std::printf("pending %s\n", report.c_str());
        return 0;
    }

    if (how == "thread-segv") {
        // On a thread of its own, whose stack ends below a page that cannot
        // be read, so that the end of the stack dump is known.
        const size_t size = 256 * 1024;
        char* region = static_cast<char*>(
            mmap(nullptr, size + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (region == MAP_FAILED || mprotect(region + size, 4096, PROT_NONE) != 0) return 3;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, region, size);
        std::string fault = "segv";
        pthread_t thread;
        if (pthread_create(&thread, &attr, FaultOnThread, &fault) != 0) return 3;
        pthread_join(thread, nullptr);
        return 4;
    }
    if (how == "two-faults") {
        // The main thread faults first; a second thread faults once the
        // file named by argv[2] exists.
        static std::string go = argc > 2 ? argv[2] : "";
        pthread_t thread;
        pthread_create(
            &thread, nullptr,
            [](void*) -> void* {
                while (access(go.c_str(), F_OK) != 0) usleep(10000);
                Fault("bus");
                return nullptr;
            },
            nullptr);
        std::puts("faulting");
        std::fflush(stdout);
        Fault("segv");
    }
    int local = 0;
    Say("stack-top", reinterpret_cast<void*>(MappingEnd(&local)));
    Fault(how);
    return 4;
}
