// CrashSignals: the processor-fault and abort signals, caught on an alternate stack.
#include "platform/CrashSignals.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace kestrel {
namespace {

// Large enough for the report writer, whose buffers are static.
constexpr size_t kAltStackBytes = 64 * 1024;
alignas(16) char g_altStack[kAltStackBytes];

constexpr size_t kSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
// The actions the signals had before the first installation.
struct sigaction g_previous[kSignalCount];
bool g_previousSaved = false;

}  // namespace

bool InstallCrashSignals(CrashSignalHandler handler) {
    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, nullptr) != 0) return false;

    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    for (size_t i = 0; i < kSignalCount; ++i)
        if (sigaction(kCrashSignals[i], &action, g_previousSaved ? nullptr : &g_previous[i]) != 0) ok = false;
    g_previousSaved = true;
    return ok;
}

void RaiseWithPreviousAction(int signo) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (kCrashSignals[i] != signo || !g_previousSaved) continue;
        const bool takesInfo = (g_previous[i].sa_flags & SA_SIGINFO) != 0;
        if (takesInfo || g_previous[i].sa_handler != SIG_IGN) action = g_previous[i];
    }
    sigaction(signo, &action, nullptr);
    // The signal is blocked while its handler runs: it stays pending and
    // is taken as soon as the handler returns. A fault of the processor
    // would recur on its own; the raise covers abort() and signals sent by
    // another process alike.
    syscall(SYS_tgkill, getpid(), CurrentThreadId(), signo);
}

int CurrentThreadId() {
    return static_cast<int>(syscall(SYS_gettid));
}

void SleepInSignalHandler(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

}  // namespace kestrel
