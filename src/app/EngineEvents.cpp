// CEngineEvents: the queue through which the connection engine reports to the window or the headless host.
#include "app/EngineEvents.h"

namespace kestrel {

const char* EngineMessageName(uint32_t message) {
    switch (message) {
        case WM_ENGINE_RUNNING:
            return "WM_ENGINE_RUNNING";
        case WM_ENGINE_STATE:
            return "WM_ENGINE_STATE";
        case WM_ENGINE_REMOTE_INFO:
            return "WM_ENGINE_REMOTE_INFO";
        case WM_ENGINE_RX_CODING:
            return "WM_ENGINE_RX_CODING";
        case WM_ENGINE_RX_STATUS:
            return "WM_ENGINE_RX_STATUS";
        case WM_ENGINE_TX_CODING:
            return "WM_ENGINE_TX_CODING";
        case WM_ENGINE_TX_STATUS:
            return "WM_ENGINE_TX_STATUS";
        case WM_ENGINE_REMOTE_VERSION:
            return "WM_ENGINE_REMOTE_VERSION";
        case WM_ENGINE_MEASURED:
            return "WM_ENGINE_MEASURED";
        default:
            // String literals, so the pointer stays valid; callers get "" rather than null for
            // unknown numbers.
            return "";
    }
}

void CEngineEvents::Attach(bool attached) {
    std::lock_guard<std::mutex> lock(mutex_);
    attached_ = attached;
    // Detaching discards waiting events, so a later receiver never sees events meant for an
    // earlier one. The descriptor is not drained here; Take drains it on its first empty call.
    if (!attached) queue_.clear();
}

bool CEngineEvents::IsAttached() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return attached_;
}

bool CEngineEvents::Post(uint32_t message, uint32_t wParam, uint32_t lParam) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With 4096 events waiting the new one is lost; only the false return tells the poster.
        if (!attached_ || queue_.size() >= kCapacity) return false;
        queue_.push_back(EngineEvent{message, wParam, lParam});
    }
    // Signalled after the lock is released, so the receiver woken by the descriptor can take the
    // event at once.
    wake_.Signal();
    return true;
}

bool CEngineEvents::Take(EngineEvent& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) {
        // An empty queue also lowers a descriptor left raised, for example after Attach(false)
        // cleared the queue.
        wake_.Drain();
        return false;
    }
    out = queue_.front();
    queue_.pop_front();
    // Lowered once the last event is taken, so a poll loop sleeps again.
    if (queue_.empty()) wake_.Drain();
    return true;
}

size_t CEngineEvents::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

}  // namespace kestrel
