// CreateRemoteControl: the remote-control handler the settings ask for, listening where they say.
#include "remote/RemoteControlFactory.h"

#include "platform/SocketApi.h"
#include "remote/RIP.h"
#include "store/Settings.h"

namespace kestrel {

std::unique_ptr<CRemoteControl> CreateRemoteControl(CSettings& settings, CRemoteControlHost& host,
                                                    RemoteControlNotice& notice) {
    // Cleared first, so no text from an earlier call stays in the notice.
    notice = {};
    if (settings.GetRipEnable() == 0) return nullptr;
    const std::string text = settings.GetRipAddress();
    const uint32_t address = ParseDottedQuad(text.c_str());
    const int port = settings.GetRipPortNumber();
    if ((address == 0xFFFFFFFFu && text != "255.255.255.255") || port < 0 || port > 65535) {
        notice.off = "[RIP] Address \"" + text + "\" and PortNumber " + std::to_string(port) +
                     " are not an IPv4 address and a port";
        return nullptr;
    }
    auto rip = std::make_unique<CRIP>(settings, host, kRipMediaMask,
                                      CRipTraceLog(CRipTraceLog::kFileName, settings.GetRipTrace() != 0));
    std::string error;
    // The text from Listen becomes notice.off, and no handler is returned.
    if (!rip->Listen(address, static_cast<uint16_t>(port), error)) {
        notice.off = error;
        return nullptr;
    }
    const Ipv4Endpoint local = rip->LocalEndpoint();
    // Built from the bound endpoint, so a configured port 0 shows the port the system picked.
    notice.listening = FormatIpv4(local.address) + ":" + std::to_string(local.port);
    // Tests the first octet in host byte order. 127.x.x.x counts as loopback and gets no warning.
    if ((local.address >> 24) != 127)
        notice.warning =
            "remote control on " + notice.listening +
            " is reachable from other machines; it has no login, so keep it on a trusted network";
    return rip;
}

}  // namespace kestrel
