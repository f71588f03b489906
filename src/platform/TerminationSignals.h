// TerminationSignals: Ctrl+C (SIGINT) and SIGTERM as an event to wait for.
#pragma once

namespace kestrel {

// Receives SIGINT and SIGTERM through a descriptor instead of a handler, so
// a loop can wait for them together with its other work.
//
// BlockTerminationSignals must run in main() before any thread is created:
// threads inherit the blocked mask, so the signals stay pending until a
// TerminationSignals object takes them. Programs started from here inherit
// the mask too and must unblock the signals themselves.
// Main thread only; one object per process.
bool BlockTerminationSignals();

class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the descriptor could not be made; Wait then reports no signal
    // and only sleeps.
    bool IsValid() const { return fd_ >= 0; }
    // The descriptor, readable while a signal is pending (for poll loops).
    int Fd() const { return fd_; }

    // Waits up to timeoutMs milliseconds (negative: without limit) for SIGINT
    // or SIGTERM. Returns the signal number, taken off the pending set, or 0
    // when the time ran out. Once a signal has been taken every later call
    // returns it again at once.
    int Wait(int timeoutMs);
    int Received() const { return received_; }

private:
    int fd_ = -1;
    int received_ = 0;
};

}  // namespace kestrel
