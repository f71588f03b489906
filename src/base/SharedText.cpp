// SharedText: a short text that one thread writes and others read.
#include "base/SharedText.h"

namespace kestrel {

void SharedText::Set(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_.assign(text);
}

std::string SharedText::Get() const {
    std::lock_guard lock(mutex_);
    return text_;
}

}  // namespace kestrel
