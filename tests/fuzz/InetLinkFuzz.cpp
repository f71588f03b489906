// Fuzz target: a CINetLink in a call (or listening) fed datagrams through a
// hook under its socket, with the engine's operations and the passing of time
// in between.
//
// Input: a mode byte (even: a call placed to a local sink, odd: listening
// for a caller with the rendezvous service needed), then records of an
// operation byte, a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/InetLink.h"
#include "net/crypto/KeyDerivation.h"
#include "net/proto/ControlMessage.h"
#include "net/proto/StreamDatagram.h"
#include "platform/Clock.h"
#include "platform/SocketApi.h"
#include "support/TestSocketHook.h"

using namespace kestrel;

namespace {

constexpr char kPhrase[] = "Harbour Link";

struct Fixture {
    ManualClock clock{1000};
    int sink = -1;  // where the link's datagrams go
    Ipv4Endpoint sink_address;
    AesContext encrypt, decrypt;

    Fixture() {
        sink = SocketCreate(false);
        SocketBindAddress(sink, {0x7F000001, 0});
        SocketSetNonBlocking(sink);
        SocketGetSockName(sink, sink_address);
        DeriveKey(kPhrase, encrypt, decrypt);
    }
    void Drain() const {
        uint8_t buf[2048];
        Ipv4Endpoint from;
        while (SocketRecvFrom(sink, buf, sizeof buf, from) >= 0) {
        }
    }
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

LinkConfig Config(bool pinhole) {
    LinkConfig config;
    config.StreamPassPhrase = kPhrase;
    config.ServerKeyWord = "Tern";
    config.VersionServerHost = "127.0.0.1";
    config.DirectoryServerHost = "127.77.77.77";
    config.GlobalID = 4242;
    config.RequiresPinhole = pinhole;
    return config;
}

// A control message of the given type and data, enciphered as a peer would.
std::vector<uint8_t> ControlDatagram(const Fixture& f, uint16_t seq, int32_t type, const uint8_t* data,
                                     size_t len) {
    std::vector<uint8_t> out(kStreamHeaderBytes + kMaxEncipheredPayload, 0);
    const size_t size =
        EncodeControlMessage(type, data, len, out.data() + kStreamHeaderBytes, kMaxEncipheredPayload);
    if (size == 0) return {};
    const size_t padded = AesPaddedLength(size);
    AesEncryptBlocks(out.data() + kStreamHeaderBytes, padded, f.encrypt);
    StreamHeader header;
    header.PacketType = PT_CONTROL_ENCIPHERED;
    header.Seq = seq;
    header.Length = static_cast<uint16_t>(padded);
    WriteStreamHeader(header, out.data());
    out.resize(kStreamHeaderBytes + padded);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Fixture& f = TheFixture();
    f.clock.Set(1000);
    f.Drain();
    const bool listening = data[0] & 1;
    // Datagrams arrive from the sink's address, where a call's peer is.
    test::TestSocketHook network;
    CINetLink link(Config(listening));
    link.SetSocketHook(&network);
    if (!link.Init() || !link.Open()) return 0;
    if (listening) {
        link.Listen(0);
    } else {
        link.Listen(0);
        link.Connect("127.0.0.1", f.sink_address.port, 64);
        f.clock.Advance(CINetLink::kCallDelayMs);
        link.Pump();
    }
    uint16_t seq = 0;
    size_t pos = 1;
    while (pos + 2 <= size) {
        const uint8_t op = data[pos];
        size_t len = data[pos + 1];
        pos += 2;
        if (len > size - pos) len = size - pos;
        const uint8_t* arg = data + pos;
        pos += len;
        switch (op % 10) {
            case 0:
                network.Queue(arg, len, f.sink_address);
                link.Pump();
                break;
            case 1: {
                // Long datagrams: the length counts in steps of 8 here.
                std::vector<uint8_t> big(len * 8);
                for (size_t i = 0; i < big.size(); ++i) big[i] = len ? arg[i % len] : 0;
                network.Queue(big.data(), big.size(), f.sink_address);
                link.GetReceivedBytes();
                break;
            }
            case 2: {
                // A control message of a chosen type, enciphered right.
                int32_t type = len >= 1 ? arg[0] : 0;
                if (type > 60) type = MSG_PARAMS;
                const size_t body = len > 1 ? len - 1 : 0;
                std::vector<uint8_t> message(type == MSG_PARAMS ? 92 : body);
                for (size_t i = 0; i < message.size() && body; ++i) message[i] = arg[1 + i % body];
                auto datagram = ControlDatagram(f, seq++, type, message.data(), message.size());
                network.Queue(datagram.data(), datagram.size(), f.sink_address);
                link.Pump();
                break;
            }
            case 3: {
                // An audio datagram with a chosen sequence number.
                std::vector<uint8_t> datagram(kStreamHeaderBytes + len);
                StreamHeader header;
                header.PacketType = PT_AUDIO;
                header.Seq = len >= 2 ? static_cast<uint16_t>(arg[0] | arg[1] << 8) : seq++;
                header.Length = static_cast<uint16_t>(len);
                WriteStreamHeader(header, datagram.data());
                if (len) std::memcpy(datagram.data() + kStreamHeaderBytes, arg, len);
                network.Queue(datagram.data(), datagram.size(), f.sink_address);
                link.Pump();
                break;
            }
            case 4:
                f.clock.Advance(len ? arg[0] * 40u : 1u);
                link.Pump();
                break;
            case 5: {
                uint8_t buf[4096];
                link.ReadAudio(buf, len ? arg[0] * 16 : 0);
                link.ReadControl(buf, len ? arg[0] : 0);
                break;
            }
            case 6:
                link.WriteAudio(arg, static_cast<int>(len));
                link.GetSendSpace();
                break;
            case 7:
                link.SetLinkModes(len && arg[0] & 1 ? NT_TYPE2 : NT_TYPE1, 0, 0);
                break;
            case 8:
                link.SendControl(len ? arg[0] : 0, arg, static_cast<int>(len));
                break;
            case 9: {
                CodingParams coding;
                link.GetRemoteCoding(coding);
                link.TakeReceiveEvent();
                link.TakeSendEvent();
                link.DiscardControl();
                if (len && arg[0] == 0xFF) link.CloseLink();
                break;
            }
        }
        f.Drain();
    }
    return 0;
}
