// CreateRemoteControl: the remote-control handler the settings ask for, listening where they say.
#pragma once

#include <memory>
#include <string>

#include "app/RemoteControl.h"

namespace kestrel {

class CSettings;

// The media this codec takes remote make-connection commands for: network
// destinations, which it calls by address over its Internet transport.
inline constexpr uint32_t kRipMediaMask = 0x11;

// Reads section [RIP] (Enable, Address, PortNumber, Trace) and makes the
// handler listening there. Null when Enable is 0, or (notice.off says why)
// when the address is not a dotted IPv4 address or the socket cannot be
// made. Otherwise notice.listening says where it listens, and the warning
// says that other machines can reach it when that is not a loopback
// address. A RemoteControlFactory. UI thread.
std::unique_ptr<CRemoteControl> CreateRemoteControl(CSettings& settings, CRemoteControlHost& host,
                                                    RemoteControlNotice& notice);

}  // namespace kestrel
