// CSocketHook: a layer between a CSocket and the network, for tests and simulated networks.
#pragma once

#include <cstdint>

#include "platform/SocketApi.h"

namespace kestrel {

// Sees the UDP datagrams of one socket on their way out and may drop them,
// and may hand the socket datagrams to receive ahead of the system's. The
// socket calls it from Send, SendTo and Receive, on the socket owner's
// thread; TCP traffic does not pass it.
class CSocketHook {
public:
    virtual ~CSocketHook() = default;

    // A datagram of len bytes about to go to `to`. False drops it: the
    // socket reports it as sent, as when the network loses it.
    virtual bool Sending(const uint8_t* data, int len, const Ipv4Endpoint& to) = 0;

    // Before the socket asks the system for a datagram: one to take instead,
    // copied into buf (size bytes of room) with its sender in from. Returns
    // its whole length; 0 when there is none, and the system is asked. A
    // length above size makes the socket drop it, as it drops an oversized
    // datagram from the system.
    virtual int Receiving(uint8_t* buf, int size, Ipv4Endpoint& from) = 0;
};

}  // namespace kestrel
