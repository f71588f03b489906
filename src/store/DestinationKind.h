// The destination kinds of the phonebook: single bits, combined into masks.
#pragma once

#include <cstdint>

namespace kestrel {

enum DestinationKind : int32_t {
    DK_NETWORK = 16,
    DK_ISDN = 32,
    DK_MULTICAST = 128,
    DK_INTERNET = 256,
};

}  // namespace kestrel
