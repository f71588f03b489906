// CWaveDevice: one open WAVE output or input device that plays or records the header blocks handed to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace kestrel {

// Result codes of the WAVE device calls (the values the device error texts
// are keyed by, WaveDeviceErrorText).
enum WaveResult : int {
    kWaveOk = 0,
    kWaveError = 1,        // unspecified failure
    kWaveBadDeviceId = 2,  // no such device
    kWaveAllocated = 4,    // in use by another application
    kWaveNoDriver = 6,     // the device cannot be reached at all
    kWaveNoMem = 7,
    kWaveInvalidParam = 11,
    kWaveBadFormat = 32,    // the format is not supported
    kWaveStillPlaying = 33  // the header is still with the device
};

// A block of 16-bit interleaved PCM handed to a device. The owner keeps it
// alive and leaves it alone from Add until the device has returned it (done).
struct WaveHeader {
    uint8_t* data = nullptr;
    int bytes = 0;     // output: the bytes to play; input: the room to record into
    int recorded = 0;  // input: the bytes recorded, set before it is returned
    uintptr_t user = 0;
    // Set by the device once it has returned the header (after the
    // callback); cleared by Add.
    std::atomic<bool> done{false};
};

// Called on the device's own thread for each header it returns, in the order
// they were added; it must not call back into the device.
using WaveDoneCallback = std::function<void(WaveHeader*)>;

// An open device. Headers are played or recorded in the order added and
// returned through the callback given at open. Output plays as soon as a
// header is added (unless paused); input records once started. All calls
// belong to the owner's thread.
class CWaveDevice {
public:
    virtual ~CWaveDevice() = default;

    // Queues a header (its done flag is cleared). kWaveStillPlaying when it
    // is already queued, kWaveInvalidParam for an empty one.
    virtual int Add(WaveHeader* header) = 0;
    // Input: starts recording into the queued headers.
    virtual int Start() = 0;
    // Output: pauses playback where it is; Restart continues it.
    virtual int Pause() = 0;
    virtual int Restart() = 0;
    // Stops the device and returns every queued header at once (input: with
    // what was recorded into it); input stops recording until Start.
    virtual int Reset() = 0;
};

}  // namespace kestrel
