// SharedText: a short text that one thread writes and others read.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace kestrel {

// A value copied in and out under a lock of its own. For texts that change
// seldom and are read outside the audio path (never from device callbacks).
// Any thread.
class SharedText {
public:
    void Set(std::string_view text);
    std::string Get() const;
    void Clear() { Set({}); }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace kestrel
