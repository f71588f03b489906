// CLink: the transport interface through which the connection engine runs a call.
#include "net/Link.h"

namespace kestrel {

const char* TransportStateName(int state) {
    // No default, so that -Wswitch reports a code added to the enumeration
    // without a name here.
    switch (static_cast<TransportState>(state)) {
        case TS_FRESH:
            return "fresh";
        case TS_IDLE:
            return "idle";
        case TS_OPEN:
            return "open";
        case TS_LISTENING:
            return "listening";
        case TS_CALLING:
            return "calling";
        case TS_CONNECTED:
            return "connected";
        case TS_REMOTE_HANGUP:
            return "remote-hangup";
    }
    return "";
}

}  // namespace kestrel
