// CRemoteControl: the remote-control handler as the window and the headless host see it.
#include "app/RemoteControl.h"

#include <cstring>

#include "store/DestinationKind.h"

namespace kestrel {

PhonebookEntry RemoteConnectionEntry(const CRemoteControl& remote, int32_t capabilities) {
    PhonebookEntry e = remote.GetDestination();
    e.Coding = remote.GetEncoder();
    e.Coding.AptxOption = 1;
    e.Kind &= 0xFFF0;
    if (e.Kind == DK_NETWORK && (capabilities & DK_NETWORK) == 0 && (capabilities & DK_INTERNET) != 0) {
        const std::string address = PhonebookEntry::Text(e.Address);
        // A host name too long for the Internet address field stays a
        // network destination, which the engine refuses.
        if (address.size() < sizeof e.InetAddress) {
            std::memset(e.Address, 0, sizeof e.Address);
            PhonebookEntry::SetText(e.InetAddress, address);
            e.InetPort = e.Port;
            e.Port = 0;
            e.UseProxy = 0;
            e.Kind = DK_INTERNET;
        }
    }
    PhonebookEntry::SetText(e.Name, e.Kind == DK_INTERNET ? PhonebookEntry::Text(e.InetAddress)
                                                          : PhonebookEntry::Text(e.Address));
    return e;
}

}  // namespace kestrel
