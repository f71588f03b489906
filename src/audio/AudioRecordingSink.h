// CAudioRecordingSink: where the audio hub hands both directions of a call, for recording and metering.
#pragma once

#include <cstdint>

namespace kestrel {

// Told the format of each direction when its codec side starts and handed
// every block of 16-bit PCM the hub plays (received) or sends (sent). The
// engine's live recorder implements it; until one is given the hub meters
// into its own CLevelMeterSink. Called on the engine's worker thread only;
// an implementation must not block.
class CAudioRecordingSink {
public:
    virtual ~CAudioRecordingSink() = default;
    // Sample rate and device mode (DM_MONO is one channel, else two).
    virtual void SetReceiveFormat(int rate, int deviceMode) = 0;
    virtual void SetSendFormat(int rate, int deviceMode) = 0;
    // Whole samples; bytes is even. Returns the bytes taken.
    virtual int PutReceived(const int16_t* samples, int bytes) = 0;
    virtual int PutSent(const int16_t* samples, int bytes) = 0;
    // The call whose audio this was has ended (its hub is going).
    virtual void CallEnded() {}
    // The engine's live-recording switch (the record button): on records
    // the running call from now on (or the next one, between calls), off
    // ends its recording. A sink that keeps no recordings ignores it.
    virtual void SetRecording(bool /*on*/) {}
    // A recording of the current call is running.
    virtual bool IsRecording() const { return false; }
};

}  // namespace kestrel
