// CRIP: the remote-control handler: a TCP listener for one control application at a time, the messages
// it exchanges with it, and the trace log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/RemoteControl.h"
#include "platform/SocketApi.h"
#include "platform/Timeout.h"
#include "remote/RipTraceLog.h"
#include "remote/proto/RipMessageLayer.h"

namespace kestrel {

class CSettings;

// Listens on a TCP port and accepts one control application at a time; a
// second one waits in the listen queue until the first leaves. Every Poll
// does at most one accept or one message read and never waits: sockets are
// non-blocking, a message that arrives in pieces is put together over
// several polls, and one whose rest has not come 1000 ms after its first
// piece is dropped (the pending header stays, so what follows is read as
// its body). Socket failures end the control connection, never the codec;
// the held records stay for the next application. What cannot be sent at
// once is queued, up to kMaxQueuedBytes, and sent on the next polls; a
// control application that lets more pile up is disconnected.
// UI thread only.
class CRIP : public CRemoteControl, private CRipOutput {
public:
    static constexpr size_t kReceiveBuffer = kRipMaxBody;
    static constexpr uint32_t kReadTimeoutMs = 1000;
    static constexpr size_t kMaxQueuedBytes = 64 * 1024;
    static constexpr int kListenBacklog = 4;

    // settings holds the answer settings; both it and host must outlive the
    // handler.
    CRIP(CSettings& settings, CRemoteControlHost& host, uint32_t mediaMask, CRipTraceLog trace);
    ~CRIP() override;
    CRIP(const CRIP&) = delete;
    CRIP& operator=(const CRIP&) = delete;

    // Creates the listening socket on address (host byte order) and port (0:
    // the system picks one). False, with error set, when it cannot.
    bool Listen(uint32_t address, uint16_t port, std::string& error);
    // Where it listens (after Listen).
    Ipv4Endpoint LocalEndpoint() const { return local_; }
    // Closes the control connection and the listening socket.
    void Shutdown();
    // The last socket error stored (a Winsock number), 0 when none.
    int LastError() const { return lastError_; }

    // --- CRemoteControl ---
    void Poll() override;
    bool HasController() const override { return controlSocket_ != kInvalidSocket; }
    void OnStateChanged(int32_t state) override { layer_.OnStateChanged(state); }
    void OnDestinationChanged(const PhonebookEntry& destination) override {
        layer_.OnDestinationChanged(destination);
    }
    void OnEncoderChanged(const CodingParams& params) override { layer_.OnEncoderChanged(params); }
    void OnDecoderChanged(const CodingParams& params) override { layer_.OnDecoderChanged(params); }
    void OnRemoteIdentity(const VersionRecord& record) override { layer_.OnRemoteIdentity(record); }
    void OnConnectionEnded(int32_t kind, int32_t cause, std::string_view text) override {
        layer_.OnConnectionEnded(kind, cause, text);
    }
    void SendBandwidthInfo(int32_t needed, int32_t measured) override {
        layer_.SendBandwidthInfo(RIP_MEDIA_NETWORK, needed, measured);
    }
    uint32_t TakeBandwidthDecision() override;
    PhonebookEntry GetDestination() const override { return layer_.GetDestination(); }
    CodingParams GetEncoder() const override { return layer_.GetEncoder(); }

private:
    // --- CRipOutput ---
    bool SendMessage(uint32_t command, const uint8_t* body, size_t size) override;
    void SendWindowMessage(uint32_t message) override;
    void Trace(std::string_view text) override { trace_.Write(text); }
    void TraceF(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void ActivateListen(SocketHandle socket);
    // The next complete message's command (body in buffer, its size in
    // bodySize); nothing when none is complete yet or the connection broke.
    std::optional<uint32_t> RecvMessage(uint8_t* buffer, size_t size, size_t& bodySize);
    // True when exactly size bytes were read into buffer.
    bool RecvInSocket(uint8_t* buffer, size_t size);
    // Drops what is left of a body longer than the receive buffer; true
    // once it is all gone.
    bool SkipOversize();
    bool SendInSocket(const uint8_t* data, size_t size);
    // Sends what is queued; false when the connection broke.
    bool FlushQueue();
    void CloseInSocket();
    void SetError(int wsaError);

    CRemoteControlHost& host_;
    CRipTraceLog trace_;
    CRipMessageLayer layer_;
    SocketHandle listenSocket_ = kInvalidSocket;
    SocketHandle controlSocket_ = kInvalidSocket;
    Ipv4Endpoint local_;
    bool headerPending_ = false;
    RipHeader pendingHeader_;
    size_t oversize_ = 0;  // bytes of the pending body beyond the receive buffer, still to drop
    CTimeout readTimeout_;
    int lastError_ = 0;
    std::vector<uint8_t> queue_;  // bytes taken for sending that the socket has not taken yet
};

}  // namespace kestrel
