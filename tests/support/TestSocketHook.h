// A socket hook for tests: loses the datagrams a rule picks and hands the socket queued datagrams.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "net/SocketHook.h"
#include "net/proto/StreamDatagram.h"

namespace kestrel::test {

class TestSocketHook : public CSocketHook {
public:
    // Picks the datagrams that go missing on the way out: true loses it.
    using LossRule = std::function<bool(const uint8_t* data, int len, const Ipv4Endpoint& to)>;
    // Picks stream datagrams by their number and packet type; every other
    // datagram (a keep-alive to the rendezvous service) goes out.
    using StreamLossRule = std::function<bool(uint16_t seq, uint8_t packetType)>;

    void Lose(LossRule rule) { lose_ = std::move(rule); }
    void LoseStream(StreamLossRule rule) {
        lose_ = [rule = std::move(rule)](const uint8_t* data, int len, const Ipv4Endpoint&) {
            StreamHeader header;
            return ParseStreamDatagram(data, static_cast<size_t>(len), header) &&
                   rule(header.Seq, header.PacketType);
        };
    }
    // The socket's next receive takes this datagram, sent by from, before
    // anything from the network.
    void Queue(const void* data, size_t len, Ipv4Endpoint from) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        queue_.push_back({std::vector<uint8_t>(bytes, bytes + len), from});
    }
    int Sent() const { return sent_; }  // datagrams that went out
    int Lost() const { return lost_; }  // datagrams the rule lost

    bool Sending(const uint8_t* data, int len, const Ipv4Endpoint& to) override {
        if (lose_ && lose_(data, len, to)) {
            ++lost_;
            return false;
        }
        ++sent_;
        return true;
    }
    int Receiving(uint8_t* buf, int size, Ipv4Endpoint& from) override {
        if (queue_.empty()) return 0;
        const Queued next = std::move(queue_.front());
        queue_.pop_front();
        from = next.from;
        const size_t n = std::min(next.bytes.size(), static_cast<size_t>(size));
        if (n > 0) std::memcpy(buf, next.bytes.data(), n);
        return static_cast<int>(next.bytes.size());
    }

private:
    struct Queued {
        std::vector<uint8_t> bytes;
        Ipv4Endpoint from;
    };
    LossRule lose_;
    std::deque<Queued> queue_;
    int sent_ = 0;
    int lost_ = 0;
};

}  // namespace kestrel::test
