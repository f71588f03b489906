// Fuzz target: stream datagrams, the control messages inside them, and the
// rendezvous service's datagrams (both directions).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/proto/ControlMessage.h"
#include "net/proto/ParamsMessage.h"
#include "net/proto/Rendezvous.h"
#include "net/proto/StreamDatagram.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StreamHeader header;
    if (ParseStreamDatagram(data, size, header)) {
        // A parsed datagram's header length plus the header bytes must equal the whole input,
        // which must not exceed kMaxStreamDatagram.
        if (header.Length + kStreamHeaderBytes != size || size > kMaxStreamDatagram) std::abort();
        const uint8_t* payload = data + kStreamHeaderBytes;
        ControlMessageView view;
        if (DecodeControlMessage(payload, header.Length, view)) {
            // The decoded length must be non-negative and fit in the payload after the control
            // header.
            if (view.MsgLength < 0 ||
                kControlHeaderBytes + static_cast<size_t>(view.MsgLength) > header.Length) {
                std::abort();
            }
            // An accepted message is exactly what the encoder makes of its
            // type and data (where the encoder takes that much data).
            const size_t len = static_cast<size_t>(view.MsgLength);
            if (len <= kMaxControlData) {
                std::vector<uint8_t> again(kControlHeaderBytes + len);
                // The encoder must return exactly header plus len bytes, and they must equal the
                // payload's leading bytes.
                if (EncodeControlMessage(view.MsgType, view.Data, len, again.data(), again.size()) !=
                        again.size() ||
                    std::memcmp(again.data(), payload, again.size()) != 0) {
                    std::abort();
                }
            }
            ParamsMessage params;
            if (DecodeParamsMessage(view.Data, len, params)) {
                uint8_t out[kParamsMessageBytes];
                EncodeParamsMessage(params, out);
                // Only bytes 0 to 71 and 76 to 91 must survive the round trip; the four bytes
                // between are not compared.
                if (std::memcmp(out, view.Data, 72) != 0 || std::memcmp(out + 76, view.Data + 76, 16) != 0) {
                    std::abort();
                }
                // Complete and Describe run on the decoded parameters only so that they are
                // exercised, and their results are discarded.
                params.Params.Complete(true, true);
                params.Params.Describe();
            }
        }
    }

    // The same raw bytes are tried as a hole-punch invitation, whether or not they parsed as a
    // stream datagram.
    HolePunchInvitation invitation;
    if (ParseHolePunchInvitation(data, size, invitation)) {
        // An accepted invitation must carry a port from 1 to 65535.
        if (invitation.PortNumber < 1 || invitation.PortNumber > 65535) std::abort();
        std::string host;
        int port = 0;
        ChoosePunchTarget(invitation, "203.0.113.7", 4242, host, port);
    }
    // The rendezvous parsers below take no length, so they are called only once at least 32 bytes
    // are present.
    if (size >= 32) {
        uint16_t port = 0;
        ParseRegistrationAnswer(data, 4242, port);
        RendezvousRequest request;
        // Any input accepted as a rendezvous request must also be recognised as a public-address
        // greeting.
        if (ParseRendezvousRequest(data, request) && !IsPublicAddressGreeting(data)) std::abort();
    }
    if (size >= kPublicAddressTextBytes) {
        // The answer text must never be longer than kPublicAddressTextBytes.
        if (ParsePublicAddressAnswer(data).size() > kPublicAddressTextBytes) std::abort();
    }
    return 0;
}
