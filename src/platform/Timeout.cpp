// CTimeout: a millisecond deadline on the process clock (TimeGetTime).
#include "platform/Timeout.h"

#include "platform/Clock.h"

namespace kestrel {

void CTimeout::Start(uint32_t ms) {
    start_ = TimeGetTime();
    deadline_ = start_ + ms;
    wrap_ = deadline_ < ms;
    elapsed_ = 0;
    active_ = true;
}

bool CTimeout::Expired() {
    if (!active_) return false;
    uint32_t now = TimeGetTime();
    if (wrap_) {
        // Before the wrap the clock is still at or above the start; after it,
        // below the deadline.
        if (now >= start_ || now < deadline_) return false;
    } else if (now < deadline_) {
        return false;
    }
    elapsed_ = now - start_;
    return true;
}

}  // namespace kestrel
