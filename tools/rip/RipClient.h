// CRipClient: a control application's side of a remote-control connection, with bounded waits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/SocketApi.h"

namespace rip {

struct Message {
    uint32_t command = 0;
    std::vector<uint8_t> body;
    uint32_t receivedAt = 0;  // TimeGetTime() when it was read whole
};

// One TCP connection to a codec. Every wait is bounded by the caller's
// limit. One thread.
class CRipClient {
public:
    CRipClient() = default;
    ~CRipClient() { Close(); }
    CRipClient(const CRipClient&) = delete;
    CRipClient& operator=(const CRipClient&) = delete;

    // Connects within limitMs. False with error set when it cannot.
    bool Connect(const std::string& host, uint16_t port, int limitMs, std::string& error);
    // Sends one message whole. False (error set) when the connection broke.
    bool Send(uint32_t command, const std::vector<uint8_t>& body, std::string& error);
    // The next whole message; nothing when none came within limitMs
    // (closed() tells whether the codec closed the connection). Bodies
    // longer than 1 MiB are refused as a broken stream.
    std::optional<Message> Read(int limitMs);
    bool Closed() const { return closed_; }
    void Close();

private:
    bool Fill(size_t want, int limitMs);

    kestrel::SocketHandle socket_ = kestrel::kInvalidSocket;
    std::vector<uint8_t> in_;  // received bytes not yet taken as messages
    bool closed_ = false;
};

}  // namespace rip
