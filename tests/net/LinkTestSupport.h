// Helpers for stream transport tests: raw UDP peers, datagram builders, pumping on loopback.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/CodingParams.h"
#include "net/InetLink.h"
#include "net/LinkConfig.h"
#include "net/crypto/KeyDerivation.h"
#include "net/proto/ControlMessage.h"
#include "net/proto/ParamsMessage.h"
#include "net/proto/StreamDatagram.h"
#include "platform/SocketApi.h"
#include "support/Coding.h"
#include "support/FreePort.h"

namespace kestrel::test {

using Bytes = std::vector<uint8_t>;
inline constexpr uint32_t kLoopback = 0x7F000001;
inline constexpr char kPassPhrase[] = "Harbour Link";

// A UDP socket of the test's own, standing in for a peer or a server.
class RawUdp {
public:
    explicit RawUdp(Ipv4Endpoint local = {kLoopback, 0}) {
        fd_ = SocketCreate(false);
        if (fd_ < 0) return;
        if (SocketBindAddress(fd_, local) < 0) {
            SocketClose(fd_);
            fd_ = -1;
            return;
        }
        SocketSetNonBlocking(fd_);
        SocketGetSockName(fd_, local_);
    }
    ~RawUdp() {
        if (fd_ >= 0) SocketClose(fd_);
    }
    RawUdp(const RawUdp&) = delete;
    RawUdp& operator=(const RawUdp&) = delete;

    bool ok() const { return fd_ >= 0; }
    Ipv4Endpoint Local() const { return local_; }
    uint16_t Port() const { return local_.port; }

    void SendTo(const Bytes& data, Ipv4Endpoint to) const { SocketSendTo(fd_, data.data(), data.size(), to); }

    // The next datagram, waiting up to timeoutMs; nothing on time-out.
    std::optional<Bytes> Receive(int timeoutMs, Ipv4Endpoint* from = nullptr) const {
        if (SocketWait(fd_, true, false, timeoutMs) <= 0) return std::nullopt;
        Bytes buf(70000);
        Ipv4Endpoint sender;
        int n = SocketRecvFrom(fd_, buf.data(), buf.size(), sender);
        if (n < 0) return std::nullopt;
        buf.resize(static_cast<size_t>(n));
        if (from) *from = sender;
        return buf;
    }

private:
    int fd_ = -1;
    Ipv4Endpoint local_;
};

// A socket on port of a loopback address of its own (127.x.y.z), so that
// tests running at the same time never share the fixed service port.
inline std::unique_ptr<RawUdp> BindFreshLoopbackAddress(uint16_t port) {
    std::mt19937 random(static_cast<uint32_t>(getpid()) * 2654435761u ^
                        static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 50; ++attempt) {
        const uint32_t address = 0x7F000000u | (random() % 0xFFFFFD + 2);
        auto socket = std::make_unique<RawUdp>(Ipv4Endpoint{address, port});
        if (socket->ok()) return socket;
    }
    return nullptr;
}

// Settings of a transport that needs no rendezvous service.
inline LinkConfig PlainConfig() {
    LinkConfig config;
    config.StreamPassPhrase = kPassPhrase;
    config.ServerKeyWord = "Tern";
    config.VersionServerHost = "127.0.0.1";
    // A documentation address: never a peer of these tests.
    config.DirectoryServerHost = "192.0.2.1";
    return config;
}

inline CodingParams Pcm48kStereo() {
    return Coding(CT_PCM, 48000, DM_STEREO);
}

inline Bytes Datagram(uint8_t type, uint16_t seq, const Bytes& payload) {
    Bytes out(kStreamHeaderBytes + payload.size());
    StreamHeader header;
    header.PacketType = type;
    header.Seq = seq;
    header.Length = static_cast<uint16_t>(payload.size());
    WriteStreamHeader(header, out.data());
    std::copy(payload.begin(), payload.end(), out.begin() + kStreamHeaderBytes);
    return out;
}

inline Bytes AudioDatagram(uint16_t seq, const Bytes& payload) {
    return Datagram(PT_AUDIO, seq, payload);
}

// A control message as a payload: header, checksum and data.
inline Bytes ControlPayload(int32_t type, const Bytes& data) {
    Bytes message(kControlHeaderBytes + data.size());
    EncodeControlMessage(type, data.data(), data.size(), message.data(), message.size());
    return message;
}

// Enciphers a payload with the stream key after rounding it up to whole blocks.
inline Bytes Encipher(Bytes payload, const char* phrase = kPassPhrase) {
    AesContext enc, dec;
    DeriveKey(phrase, enc, dec);
    payload.resize(AesPaddedLength(payload.size()), 0);
    AesEncryptBlocks(payload.data(), payload.size(), enc);
    return payload;
}

inline Bytes ControlDatagram(uint16_t seq, int32_t type, const Bytes& data) {
    return Datagram(PT_CONTROL_ENCIPHERED, seq, Encipher(ControlPayload(type, data)));
}

inline Bytes ParamsData(const CodingParams& params, int netType = NT_TYPE1, int subType = 0, int delay = 0) {
    ParamsMessage message;
    message.Params = params;
    message.NetType = netType;
    message.NetSubType = subType;
    message.FixedDelayMs = delay;
    Bytes data(kParamsMessageBytes);
    EncodeParamsMessage(message, data.data());
    return data;
}

inline Bytes Marked(size_t size, uint8_t mark) {
    return Bytes(size, mark);
}

// Pumps the links until done() holds, waiting for their sockets between
// passes; false after limitMs of real time.
template <typename Done>
bool PumpUntil(std::initializer_list<CINetLink*> links, Done done, int limitMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        for (CINetLink* link : links) link->Pump();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        for (CINetLink* link : links) {
            if (link->WaitDescriptor() >= 0) SocketWait(link->WaitDescriptor(), true, false, 1);
        }
    }
}

// Pumps both links until each has taken from its socket every datagram the
// other has sent.
inline bool DeliverAll(CINetLink& a, CINetLink& b, int limitMs = 5000) {
    return PumpUntil(
        {&a, &b},
        [&] {
            return a.GetCounters().DatagramsReceived >= b.GetCounters().DatagramsSent &&
                   b.GetCounters().DatagramsReceived >= a.GetCounters().DatagramsSent;
        },
        limitMs);
}

// Every byte the link has received so far.
inline Bytes ReadAll(CINetLink& link) {
    Bytes out(static_cast<size_t>(CINetLink::kBufferBytes));
    out.resize(static_cast<size_t>(link.ReadAudio(out.data(), static_cast<int>(out.size()))));
    return out;
}

}  // namespace kestrel::test
