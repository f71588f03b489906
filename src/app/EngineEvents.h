// CEngineEvents: the queue through which the connection engine reports to the window or the headless host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/EventWaiter.h"

namespace kestrel {

// The engine's messages, numbered as the window messages they stand for.
enum EngineMessage : uint32_t {
    WM_ENGINE_RUNNING = 1034,         // the worker runs
    WM_ENGINE_STATE = 1035,           // wParam the state, lParam the kind
    WM_ENGINE_REMOTE_INFO = 1036,     // the remote's connection parameters are available
    WM_ENGINE_RX_CODING = 1037,       // the receive coding changed; lParam kind or 0
    WM_ENGINE_RX_STATUS = 1038,       // wParam 0 not in use, 16 waiting, 32 running
    WM_ENGINE_TX_CODING = 1039,       // the transmit coding changed; lParam kind or 0
    WM_ENGINE_TX_STATUS = 1040,       // wParam 0, 16 or 32 as for 1038
    WM_ENGINE_REMOTE_VERSION = 1041,  // lParam 0, or kRemoteTooOldForFixedDelay
    WM_ENGINE_MEASURED = 1042,        // the measurement finished on the calling side
};

// lParam of WM_ENGINE_REMOTE_VERSION: the peer cannot hold a fixed delay.
inline constexpr uint32_t kRemoteTooOldForFixedDelay = 0xF000F010u;

struct EngineEvent {
    uint32_t message = 0;
    uint32_t wParam = 0;
    uint32_t lParam = 0;
    bool operator==(const EngineEvent&) const = default;
};

// Text name of an engine message ("WM_ENGINE_STATE"), "" for another number.
const char* EngineMessageName(uint32_t message);

// A bounded FIFO with a descriptor that is readable while events wait, so a
// poll loop (the headless host) or a socket notifier (the window) can wake
// on it. Posting fails while no receiver is attached, as a message to a
// window that does not exist yet, and when the queue is full.
// Post: any thread. Attach, Take, Fd: the receiving thread.
class CEngineEvents {
public:
    static constexpr size_t kCapacity = 4096;

    void Attach(bool attached);
    bool IsAttached() const;

    // False when no receiver is attached or the queue is full.
    bool Post(uint32_t message, uint32_t wParam, uint32_t lParam);
    // The oldest event; false when none waits.
    bool Take(EngineEvent& out);
    size_t Size() const;

    // Readable while events wait; -1 when the descriptor could not be made
    // (poll Take then).
    int Fd() const { return wake_.Fd(); }

private:
    mutable std::mutex mutex_;
    std::deque<EngineEvent> queue_;
    bool attached_ = false;
    WakeEvent wake_;
};

}  // namespace kestrel
