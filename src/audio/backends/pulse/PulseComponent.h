// CPulseComponent: the endpoint component on a PulseAudio sound server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/EndpointComponentBase.h"

namespace kestrel {

// Endpoints are the server's sinks (render) and sources (capture, monitors
// included). The server's default endpoint comes first, unless it is a
// monitor; the others follow in the server's index order, which stays stable
// while devices come and go, monitors after the real sources. One threaded
// main loop carries every stream of the component: its thread is the device
// thread, and stream callbacks there only move bytes between the server and
// the client's ring. A client's buffer is bufferBlocks blocks in its ring;
// the server itself keeps two blocks, at least kServerLatencyMs, beyond it,
// so the queued count the worker reads is the ring's exact fill. The
// connection is made on first use and again after the server went away (once
// no stream is open).
// Threads: as CEndpointComponent; never from a stream callback.
class CPulseComponent final : public CEndpointComponentBase {
public:
    // Longest wait for the server on any one request.
    static constexpr int kServerTimeoutMs = 3000;
    // Least audio the server itself holds for a render stream.
    static constexpr int kServerLatencyMs = 10;

    CPulseComponent();
    ~CPulseComponent() override;

    bool Available() override;

protected:
    bool ListEndpoints(int direction, std::vector<EndpointInfo>& endpoints, int& defaultIndex,
                       std::string& error) override;
    std::unique_ptr<CEndpointStream> NewStream(int direction, int endpointIndex) override;
    bool OpenStream(CEndpointStream& stream, const EndpointInfo& endpoint, std::string& error) override;
    bool StartStream(CEndpointStream& stream, std::string& error) override;
    void StopStream(CEndpointStream& stream) override;
    void CloseStream(CEndpointStream& stream) override;
    bool GetVolume(int direction, const EndpointInfo& endpoint, float& level, std::string& error) override;
    bool SetVolume(int direction, const EndpointInfo& endpoint, float level, std::string& error) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel
