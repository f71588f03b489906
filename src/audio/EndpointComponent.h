// CEndpointComponent: the shared-mode endpoint component that the playout and capture clients use.
#pragma once

#include <cstdint>

#include "platform/EventWaiter.h"

namespace kestrel {

// Stream and enumerator directions.
enum EndpointDirection : int {
    ED_RENDER = 0,
    ED_CAPTURE = 1,
};

// Moves 16-bit PCM to and from one sound-server endpoint in blocks of a fixed
// duration (a stream "client"), lists the endpoints of each direction, and
// sets an endpoint's master volume. Every object is reached through an
// unsigned 32-bit handle; 0 is never a valid handle, and every operation on
// handle 0 (or on a handle that was released) returns 0, or -1 for the
// default index and 0.0 for a volume.
//
// Threads: a client handle belongs to the thread that created it (the engine
// worker); enumerator and volume handles may be used from any one thread at a
// time (the UI thread). Creating and releasing handles may happen from both
// threads concurrently. Audio moves on the component's own device thread,
// which touches only the client's ring and atomic counters, so the byte
// counts reported below are exact at the moment they are asked for.
class CEndpointComponent {
public:
    virtual ~CEndpointComponent() = default;

    // Whether the sound server answers now (a bounded wait). Any thread.
    virtual bool Available() = 0;

    // A stream client on endpoint endpointIndex of the direction's list.
    // Returns 0 only for a bad direction or when memory runs out: a missing
    // endpoint or sound server is reported by ClientOpen, so its text can be
    // fetched through the handle.
    virtual uint32_t ClientCreate(int direction, int endpointIndex) = 0;

    // Opens the client for blockTimeMs blocks of sampleRate Hz, channels
    // channels; the client buffers bufferBlocks blocks (playback asks for 50,
    // capture for at least 75 / block time). exclusive 1 asks for sole use of
    // the endpoint, which a sound server does not give: it fails, and the
    // caller tries again with 0. Non-zero when opened.
    virtual int ClientOpen(uint32_t client, int blockTimeMs, int bufferBlocks, int sampleRate, int channels,
                           int exclusive) = 0;

    // The block time granted by ClientOpen (ms); 0 before.
    virtual int ClientGetBlockTime(uint32_t client) = 0;

    // Starts the device consuming (render) or producing (capture) blocks.
    // Non-zero when running.
    virtual int ClientStart(uint32_t client) = 0;

    // Stops the device side; returns only after its last block has been
    // handled. Queued audio stays queued.
    virtual void ClientStop(uint32_t client) = 0;
    // Stops and closes the stream; queued audio is dropped.
    virtual void ClientClose(uint32_t client) = 0;
    // Closes the client and frees its handle.
    virtual void ClientRelease(uint32_t client) = 0;

    // Render clients: bytes that ClientAddData accepts now, and bytes queued
    // but not yet played.
    virtual int ClientGetBytesFree(uint32_t client) = 0;
    virtual int ClientGetBytesBuffered(uint32_t client) = 0;

    // Render clients: queues bytes of interleaved 16-bit PCM, whole sample
    // frames, at most ClientGetBytesFree. Returns the bytes accepted (> 0),
    // or 0 when nothing was queued (the error text says why).
    virtual int ClientAddData(uint32_t client, const int16_t* pcm, int bytes) = 0;

    // Capture clients: bytes captured and ready to read.
    virtual int ClientGetBytesDone(uint32_t client) = 0;

    // Capture clients: copies up to maxBytes captured bytes (whole frames).
    // Returns the bytes copied; 0 when nothing is ready, -1 on an error.
    virtual int ClientGetData(uint32_t client, int16_t* buffer, int maxBytes) = 0;

    // Raises event from the device thread, without blocking, after every
    // block the client plays or captures, so that its owner can sleep until
    // there is space or data; nullptr stops that. The event must stay alive
    // until the client is stopped or released or given another event.
    // Non-zero when set.
    virtual int ClientSetWakeEvent(uint32_t client, const WakeEvent* event) = 0;

    // Copies the client's last error text (NUL-terminated, cut to size).
    // Non-zero when a text was written.
    virtual int ClientGetLastErrorStr(uint32_t client, char* buffer, int size) = 0;

    // A snapshot of the direction's endpoints in a stable order. 0 when the
    // sound server does not answer.
    virtual uint32_t EnumCreate(int direction) = 0;
    virtual void EnumRelease(uint32_t enumerator) = 0;
    virtual int EnumGetNumEndPoints(uint32_t enumerator) = 0;
    // Index of the server's default endpoint in the snapshot; -1 when none.
    virtual int EnumGetDefaultDeviceIndex(uint32_t enumerator) = 0;
    // Copies the endpoint's name (NUL-terminated, cut to size). Non-zero
    // when written.
    virtual int EnumGetEndPointName(uint32_t enumerator, int index, char* buffer, int size) = 0;
    // Non-zero when the endpoint is a monitor: a capture endpoint that
    // records what a render endpoint plays. Never the default capture.
    virtual int EnumIsMonitor(uint32_t enumerator, int index) = 0;

    // Master volume of one endpoint. VolumeCreate returns 0 when the
    // endpoint does not exist.
    virtual uint32_t VolumeCreate(int direction, int endpointIndex) = 0;
    virtual void VolumeRelease(uint32_t volume) = 0;
    // level 0.0 .. 1.0 (values outside are limited). Non-zero when set.
    virtual int VolumeSetMasterVolume(uint32_t volume, float level) = 0;
    virtual float VolumeGetMasterVolume(uint32_t volume) = 0;
};

}  // namespace kestrel
