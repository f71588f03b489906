// CEndpointComponentBase: handles, argument checks and error texts shared by the endpoint back ends.
#include "audio/EndpointComponentBase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kestrel {
namespace {

// Any value other than ED_RENDER reads as "capture". Every shown caller passes a direction that
// was already checked against ED_RENDER and ED_CAPTURE.
const char* DirectionWord(int direction) {
    return direction == ED_RENDER ? "render" : "capture";
}

// Formats into a 160-byte buffer, and snprintf truncates longer text instead of overrunning it.
// The second argument defaults to 0 so that one-value formats can pass a single int; printf
// ignores an argument the format does not use.
std::string Format(const char* format, int a, int b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Copies text as a NUL-terminated string and truncates it to size - 1 bytes. For example, "abcdef"
// with size 4 gives "abc" and returns 1. It returns 0 and leaves the buffer untouched for a null
// buffer, a size of 0 or less, or an empty text, so an empty error reads as "no error".
int CopyText(const std::string& text, char* buffer, int size) {
    if (!buffer || size <= 0 || text.empty()) return 0;
    size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return 1;
}

}  // namespace

CEndpointComponentBase::~CEndpointComponentBase() = default;

std::unique_ptr<CEndpointStream> CEndpointComponentBase::NewStream(int direction, int endpointIndex) {
    return std::make_unique<CEndpointStream>(direction, endpointIndex);
}

// Clients, enumerators and volumes draw from this one counter, so a live handle names one object
// in one of the three maps. Zero is kept as the failure value: after 0xFFFFFFFF the counter skips
// 0 and yields 1. Every shown caller holds mutex_.
uint32_t CEndpointComponentBase::NextHandle() {
    if (++lastHandle_ == 0) ++lastHandle_;
    return lastHandle_;
}

// Zero never names a client, so it is rejected without taking the lock. The pointer is found under
// mutex_ but used after the lock is released. It stays valid until ClientRelease erases the entry.
CEndpointStream* CEndpointComponentBase::FindClient(uint32_t client) {
    if (client == 0) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = clients_.find(client);
    return it == clients_.end() ? nullptr : it->second.get();
}

// Asks the back end for a fresh list on each call, so the index is checked against the endpoints
// present now. A list failure passes the back end's text through. The range error tells an empty
// list apart from a short one, for example "render endpoint 3 does not exist (there are 2)".
bool CEndpointComponentBase::ResolveEndpoint(int direction, int index, EndpointInfo& endpoint,
                                             std::string& error) {
    std::vector<EndpointInfo> endpoints;
    int defaultIndex = -1;
    if (!ListEndpoints(direction, endpoints, defaultIndex, error)) return false;
    if (index < 0 || static_cast<size_t>(index) >= endpoints.size()) {
        char text[160];
        if (endpoints.empty()) {
            std::snprintf(text, sizeof text, "%s endpoint %d does not exist: the sound server has none",
                          DirectionWord(direction), index);
        } else {
            std::snprintf(text, sizeof text, "%s endpoint %d does not exist (there are %zu)",
                          DirectionWord(direction), index, endpoints.size());
        }
        error = text;
        return false;
    }
    endpoint = endpoints[static_cast<size_t>(index)];
    return true;
}

// The endpoint index is not checked here; ClientOpen resolves it. The stream is built before the
// lock is taken, and only the handle and the insertion happen under mutex_. An invalid direction
// or a null stream gives 0.
uint32_t CEndpointComponentBase::ClientCreate(int direction, int endpointIndex) {
    if (direction != ED_RENDER && direction != ED_CAPTURE) return 0;
    std::unique_ptr<CEndpointStream> stream = NewStream(direction, endpointIndex);
    if (!stream) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t handle = NextHandle();
    clients_[handle] = std::move(stream);
    return handle;
}

// An unknown handle returns 0 with no error text, because there is no stream to store it on. The
// later checks each set s->error. For example, bufferBlocks 0 becomes 2, and blockTimeMs 5000
// becomes 1000 before the back end's grant, which is clamped again to 1..1000.
int CEndpointComponentBase::ClientOpen(uint32_t client, int blockTimeMs, int bufferBlocks, int sampleRate,
                                       int channels, int exclusive) {
    CEndpointStream* s = FindClient(client);
    if (!s) return 0;
    if (s->IsOpen()) {
        s->error = "the client is already open";
        return 0;
    }
    if (exclusive) {
        s->error = "exclusive mode is not available: the sound server shares every endpoint";
        return 0;
    }
    if (sampleRate < kMinRate || sampleRate > kMaxRate) {
        s->error = Format("a sample rate of %d Hz is not supported", sampleRate);
        return 0;
    }
    if (channels < 1 || channels > kMaxChannels) {
        s->error = Format("%d channels are not supported", channels);
        return 0;
    }
    if (bufferBlocks < 2) bufferBlocks = 2;
    int requested = std::clamp(blockTimeMs, 1, kMaxBlockTimeMs);
    int granted = std::clamp(GrantBlockTime(requested), 1, kMaxBlockTimeMs);

    EndpointInfo endpoint;
    // The endpoint is resolved at open time, so an index that was valid at create fails here if
    // the endpoint list has since shrunk.
    if (!ResolveEndpoint(s->Direction(), s->EndpointIndex(), endpoint, s->error)) return 0;
    if (!s->Prepare(granted, bufferBlocks, sampleRate, channels)) {
        s->error = "not enough memory for the stream buffer";
        return 0;
    }
    // A failure here leaves the stream prepared but not open, with the back end's text as its
    // error.
    if (!OpenStream(*s, endpoint, s->error)) return 0;
    s->SetOpen(true);
    // Clearing the text on success makes ClientGetLastErrorStr return 0 until something fails
    // again.
    s->error.clear();
    return 1;
}

// Returns the granted block time that Prepare stored, not the requested one. A closed or unknown
// client gives 0.
int CEndpointComponentBase::ClientGetBlockTime(uint32_t client) {
    CEndpointStream* s = FindClient(client);
    return s && s->IsOpen() ? s->BlockTimeMs() : 0;
}

int CEndpointComponentBase::ClientStart(uint32_t client) {
    CEndpointStream* s = FindClient(client);
    if (!s) return 0;
    if (!s->IsOpen()) {
        s->error = "the client is not open";
        return 0;
    }
    // A failure recorded by the device side blocks a restart and becomes the client's error text.
    if (s->DeviceError()) {
        s->error = s->DeviceError();
        return 0;
    }
    // An already-running client returns 1 without calling the back end again.
    if (s->Running()) return 1;
    return StartStream(*s, s->error) ? 1 : 0;
}

// Sets no error text. A closed, stopped or unknown client is left as it is.
void CEndpointComponentBase::ClientStop(uint32_t client) {
    CEndpointStream* s = FindClient(client);
    if (s && s->IsOpen() && s->Running()) StopStream(*s);
}

// The device side is stopped first, so that no callback touches the ring. It is then closed, and
// only after that is the ring flushed, because Flush needs an idle device side. A closed stream
// returns at once, so closing twice does nothing.
void CEndpointComponentBase::Close(CEndpointStream& s) {
    if (!s.IsOpen()) return;
    if (s.Running()) StopStream(s);
    CloseStream(s);
    s.Flush();
    s.SetOpen(false);
}

void CEndpointComponentBase::ClientClose(uint32_t client) {
    if (CEndpointStream* s = FindClient(client)) Close(*s);
}

// Close runs with mutex_ not held, because it can wait for the device side to stop. The second
// lookup covers a release that happened in between. The stream is moved into doomed so that it is
// destroyed after the lock is released.
void CEndpointComponentBase::ClientRelease(uint32_t client) {
    CEndpointStream* s = FindClient(client);
    if (!s) return;
    Close(*s);
    std::unique_ptr<CEndpointStream> doomed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = clients_.find(client);
        if (it == clients_.end()) return;
        doomed = std::move(it->second);
        clients_.erase(it);
    }
}

// Render clients only. An unknown, closed or capture client gives 0, the same value as a full
// queue.
int CEndpointComponentBase::ClientGetBytesFree(uint32_t client) {
    CEndpointStream* s = FindClient(client);
    if (!s || !s->IsOpen() || s->Direction() != ED_RENDER) return 0;
    return s->BytesFree();
}

// Render clients only. A wrong client gives 0, the same value as an empty queue.
int CEndpointComponentBase::ClientGetBytesBuffered(uint32_t client) {
    CEndpointStream* s = FindClient(client);
    if (!s || !s->IsOpen() || s->Direction() != ED_RENDER) return 0;
    return s->BytesQueued();
}

// Checks run in order: open render client, device failure, whole frames, fit. Writing is all or
// nothing, so data larger than the free space is refused rather than partly queued.
int CEndpointComponentBase::ClientAddData(uint32_t client, const int16_t* pcm, int bytes) {
    CEndpointStream* s = FindClient(client);
    if (!s) return 0;
    if (!s->IsOpen() || s->Direction() != ED_RENDER) {
        s->error = s->IsOpen() ? "the client is not a render client" : "the client is not open";
        return 0;
    }
    if (const char* device = s->DeviceError()) {
        s->error = device;
        return 0;
    }
    // A null pcm or a non-positive count also gets the frame-size text. For stereo, FrameBytes is
    // 4, so 1000 bytes pass and 1002 are refused.
    if (!pcm || bytes <= 0 || bytes % s->FrameBytes() != 0) {
        s->error = Format("%d bytes are not a whole number of %d-byte sample frames", bytes, s->FrameBytes());
        return 0;
    }
    int free = s->BytesFree();
    if (bytes > free) {
        s->error = Format("%d bytes do not fit: %d bytes free", bytes, free);
        return 0;
    }
    s->QueueData(reinterpret_cast<const uint8_t*>(pcm), static_cast<size_t>(bytes));
    return bytes;
}

int CEndpointComponentBase::ClientGetBytesDone(uint32_t client) {
    CEndpointStream* s = FindClient(client);
    if (!s || !s->IsOpen() || s->Direction() != ED_CAPTURE) return 0;
    return s->BytesReady();
}

// Errors return -1 so that they differ from 0, which means nothing has been captured yet. TakeData
// rounds maxBytes down to whole frames.
int CEndpointComponentBase::ClientGetData(uint32_t client, int16_t* buffer, int maxBytes) {
    CEndpointStream* s = FindClient(client);
    if (!s) return -1;
    if (!s->IsOpen() || s->Direction() != ED_CAPTURE) {
        s->error = s->IsOpen() ? "the client is not a capture client" : "the client is not open";
        return -1;
    }
    if (const char* device = s->DeviceError()) {
        s->error = device;
        return -1;
    }
    if (!buffer || maxBytes <= 0) {
        s->error = Format("no room to copy captured audio into (%d bytes)", maxBytes);
        return -1;
    }
    return static_cast<int>(s->TakeData(reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(maxBytes)));
}

// Works on any known client, open or not. A nullptr event removes the current one.
int CEndpointComponentBase::ClientSetWakeEvent(uint32_t client, const WakeEvent* event) {
    CEndpointStream* s = FindClient(client);
    if (!s) return 0;
    s->SetWakeEvent(event);
    return 1;
}

// Moves a pending device failure into the error text first, so the failure shows even if no other
// call has reported it.
int CEndpointComponentBase::ClientGetLastErrorStr(uint32_t client, char* buffer, int size) {
    CEndpointStream* s = FindClient(client);
    if (!s) return 0;
    if (const char* device = s->DeviceError()) s->error = device;
    return CopyText(s->error, buffer, size);
}

// The list is captured once, and all later Enum calls answer from this snapshot, not from the
// server. A default index past the end of the list becomes -1.
uint32_t CEndpointComponentBase::EnumCreate(int direction) {
    if (direction != ED_RENDER && direction != ED_CAPTURE) return 0;
    Enumeration e;
    std::string error;
    if (!ListEndpoints(direction, e.endpoints, e.defaultIndex, error)) return 0;
    if (e.defaultIndex >= static_cast<int>(e.endpoints.size())) e.defaultIndex = -1;
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t handle = NextHandle();
    enumerators_[handle] = std::move(e);
    return handle;
}

// Erasing an unknown handle does nothing.
void CEndpointComponentBase::EnumRelease(uint32_t enumerator) {
    std::lock_guard<std::mutex> lock(mutex_);
    enumerators_.erase(enumerator);
}

int CEndpointComponentBase::EnumGetNumEndPoints(uint32_t enumerator) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = enumerators_.find(enumerator);
    return it == enumerators_.end() ? 0 : static_cast<int>(it->second.endpoints.size());
}

// An unknown handle gives -1, the same value as "no default".
int CEndpointComponentBase::EnumGetDefaultDeviceIndex(uint32_t enumerator) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = enumerators_.find(enumerator);
    return it == enumerators_.end() ? -1 : it->second.defaultIndex;
}

// Returns 0 for an unknown handle, an out-of-range index or an empty name.
int CEndpointComponentBase::EnumGetEndPointName(uint32_t enumerator, int index, char* buffer, int size) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = enumerators_.find(enumerator);
    if (it == enumerators_.end() || index < 0 || static_cast<size_t>(index) >= it->second.endpoints.size()) {
        return 0;
    }
    return CopyText(it->second.endpoints[static_cast<size_t>(index)].name, buffer, size);
}

int CEndpointComponentBase::EnumIsMonitor(uint32_t enumerator, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = enumerators_.find(enumerator);
    if (it == enumerators_.end() || index < 0 || static_cast<size_t>(index) >= it->second.endpoints.size()) {
        return 0;
    }
    return it->second.endpoints[static_cast<size_t>(index)].monitor ? 1 : 0;
}

// Stores a copy of the endpoint resolved now. Later calls use that copy, not the index.
uint32_t CEndpointComponentBase::VolumeCreate(int direction, int endpointIndex) {
    if (direction != ED_RENDER && direction != ED_CAPTURE) return 0;
    Volume v;
    v.direction = direction;
    std::string error;
    if (!ResolveEndpoint(direction, endpointIndex, v.endpoint, error)) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t handle = NextHandle();
    volumes_[handle] = std::move(v);
    return handle;
}

void CEndpointComponentBase::VolumeRelease(uint32_t volume) {
    std::lock_guard<std::mutex> lock(mutex_);
    volumes_.erase(volume);
}

// The Volume is copied out under the lock, so the back end is called without mutex_ held. The
// level is clamped to 0..1: 1.5 becomes 1.0 and -0.2 becomes 0.0.
int CEndpointComponentBase::VolumeSetMasterVolume(uint32_t volume, float level) {
    Volume v;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = volumes_.find(volume);
        if (it == volumes_.end()) return 0;
        v = it->second;
    }
    // NaN fails every comparison; treat it as silence rather than pass it on.
    if (!(level >= 0.0f)) level = 0.0f;
    if (level > 1.0f) level = 1.0f;
    std::string error;
    return SetVolume(v.direction, v.endpoint, level, error) ? 1 : 0;
}

// An unknown handle or a back-end failure both read as 0.0, the same as silence.
float CEndpointComponentBase::VolumeGetMasterVolume(uint32_t volume) {
    Volume v;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = volumes_.find(volume);
        if (it == volumes_.end()) return 0.0f;
        v = it->second;
    }
    float level = 0.0f;
    std::string error;
    return GetVolume(v.direction, v.endpoint, level, error) ? level : 0.0f;
}

EndpointStreamStats CEndpointComponentBase::ClientStats(uint32_t client) {
    CEndpointStream* s = FindClient(client);
    return s ? s->Stats() : EndpointStreamStats{};
}

// Handles are gathered under the lock and released after it is dropped, because ClientRelease
// takes the non-recursive mutex_ itself. Enumerators and volumes own no streams, so clearing the
// maps is enough.
void CEndpointComponentBase::ReleaseAll() {
    std::vector<uint32_t> handles;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [handle, stream] : clients_) handles.push_back(handle);
    }
    for (uint32_t h : handles) ClientRelease(h);
    std::lock_guard<std::mutex> lock(mutex_);
    enumerators_.clear();
    volumes_.clear();
}

}  // namespace kestrel
