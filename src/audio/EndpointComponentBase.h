// CEndpointComponentBase: handles, argument checks and error texts shared by the endpoint back ends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/EndpointComponent.h"
#include "audio/EndpointStream.h"

namespace kestrel {

// One endpoint as a back end lists it.
struct EndpointInfo {
    std::string id;        // the back end's own key (a device name)
    std::string name;      // what the user sees
    bool monitor = false;  // records what a render endpoint plays
};

// Implements the handle rules and the queue side of CEndpointComponent; a
// back end supplies the endpoint list, the device side of the streams and the
// volumes. Derived destructors must call ReleaseAll() while their own device
// machinery still exists.
class CEndpointComponentBase : public CEndpointComponent {
public:
    CEndpointComponentBase() = default;
    ~CEndpointComponentBase() override;
    CEndpointComponentBase(const CEndpointComponentBase&) = delete;
    CEndpointComponentBase& operator=(const CEndpointComponentBase&) = delete;

    uint32_t ClientCreate(int direction, int endpointIndex) override;
    int ClientOpen(uint32_t client, int blockTimeMs, int bufferBlocks, int sampleRate, int channels,
                   int exclusive) override;
    int ClientGetBlockTime(uint32_t client) override;
    int ClientStart(uint32_t client) override;
    void ClientStop(uint32_t client) override;
    void ClientClose(uint32_t client) override;
    void ClientRelease(uint32_t client) override;
    int ClientGetBytesFree(uint32_t client) override;
    int ClientGetBytesBuffered(uint32_t client) override;
    int ClientAddData(uint32_t client, const int16_t* pcm, int bytes) override;
    int ClientGetBytesDone(uint32_t client) override;
    int ClientGetData(uint32_t client, int16_t* buffer, int maxBytes) override;
    int ClientSetWakeEvent(uint32_t client, const WakeEvent* event) override;
    int ClientGetLastErrorStr(uint32_t client, char* buffer, int size) override;

    uint32_t EnumCreate(int direction) override;
    void EnumRelease(uint32_t enumerator) override;
    int EnumGetNumEndPoints(uint32_t enumerator) override;
    int EnumGetDefaultDeviceIndex(uint32_t enumerator) override;
    int EnumGetEndPointName(uint32_t enumerator, int index, char* buffer, int size) override;
    int EnumIsMonitor(uint32_t enumerator, int index) override;

    uint32_t VolumeCreate(int direction, int endpointIndex) override;
    void VolumeRelease(uint32_t volume) override;
    int VolumeSetMasterVolume(uint32_t volume, float level) override;
    float VolumeGetMasterVolume(uint32_t volume) override;

    // Counters of an open client (zeros for an unknown handle). Any thread.
    EndpointStreamStats ClientStats(uint32_t client);

    // Limits of ClientOpen.
    static constexpr int kMaxBlockTimeMs = 1000;
    static constexpr int kMinRate = 8000;
    static constexpr int kMaxRate = 192000;
    static constexpr int kMaxChannels = 8;

protected:
    // The direction's endpoints in a stable order and the index of the
    // default one (-1 when none). False, with a text, when the server cannot
    // be asked.
    virtual bool ListEndpoints(int direction, std::vector<EndpointInfo>& endpoints, int& defaultIndex,
                               std::string& error) = 0;
    // A stream object; back ends return their own derived kind.
    virtual std::unique_ptr<CEndpointStream> NewStream(int direction, int endpointIndex);
    // The block time the device will run at for a request (already 1 .. kMaxBlockTimeMs).
    virtual int GrantBlockTime(int requestedMs) { return requestedMs; }
    // Device side of a prepared stream: open, start (device callbacks begin),
    // stop (returns after the last callback), close.
    virtual bool OpenStream(CEndpointStream& stream, const EndpointInfo& endpoint, std::string& error) = 0;
    virtual bool StartStream(CEndpointStream& stream, std::string& error) = 0;
    virtual void StopStream(CEndpointStream& stream) = 0;
    virtual void CloseStream(CEndpointStream& stream) = 0;
    virtual bool GetVolume(int direction, const EndpointInfo& endpoint, float& level, std::string& error) = 0;
    virtual bool SetVolume(int direction, const EndpointInfo& endpoint, float level, std::string& error) = 0;

    // Closes and frees every client, enumerator and volume.
    void ReleaseAll();

    // Calls fn for each open, running stream, in handle order, under the
    // handle lock (so fn must not create or release handles).
    template <typename Fn>
    void ForEachRunningStream(Fn&& fn) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [handle, stream] : clients_) {
            if (stream->IsOpen() && stream->Running()) fn(*stream);
        }
    }

private:
    struct Enumeration {
        std::vector<EndpointInfo> endpoints;
        int defaultIndex = -1;
    };
    struct Volume {
        int direction = 0;
        EndpointInfo endpoint;
    };

    uint32_t NextHandle();
    CEndpointStream* FindClient(uint32_t client);
    bool ResolveEndpoint(int direction, int index, EndpointInfo& endpoint, std::string& error);
    void Close(CEndpointStream& stream);

    std::mutex mutex_;
    uint32_t lastHandle_ = 0;
    std::map<uint32_t, std::unique_ptr<CEndpointStream>> clients_;
    std::map<uint32_t, Enumeration> enumerators_;
    std::map<uint32_t, Volume> volumes_;
};

}  // namespace kestrel
