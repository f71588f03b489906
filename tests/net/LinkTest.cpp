// Tests of the transport interface's shared definitions: the names of the transport states.
#include "net/Link.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(TransportStateName, EachStateHasItsName) {
    const struct {
        TransportState state;
        const char* name;
    } cases[] = {
        {TS_FRESH, "fresh"},
        {TS_IDLE, "idle"},
        {TS_OPEN, "open"},
        {TS_LISTENING, "listening"},
        {TS_CALLING, "calling"},
        {TS_CONNECTED, "connected"},
        {TS_REMOTE_HANGUP, "remote-hangup"},
    };
    for (const auto& c : cases) EXPECT_STREQ(TransportStateName(c.state), c.name) << c.state;
    for (int unknown : {-1, 1, 19, 50}) EXPECT_STREQ(TransportStateName(unknown), "") << unknown;
}

}  // namespace
}  // namespace kestrel
