// CLink: the transport interface through which the connection engine runs a call.
#pragma once

#include "codec/CodingParams.h"

namespace kestrel {

// States of a transport.
enum TransportState : int {
    TS_FRESH = 0,           // built, not initialised
    TS_IDLE = 16,           // initialised, or the call has ended
    TS_OPEN = 17,           // socket open, keys made
    TS_LISTENING = 18,      // waiting for a caller
    TS_CALLING = 32,        // placing a call
    TS_CONNECTED = 48,      // the call is up
    TS_REMOTE_HANGUP = 49,  // the peer hung up (passes to TS_IDLE in the same step)
};

// "fresh", "idle", "open", "listening", "calling", "connected",
// "remote-hangup"; "" for any other value. Any thread.
const char* TransportStateName(int state);

// One call's transport. The operations are in a fixed order; every
// implementation keeps it. All of them run on the connection engine's worker
// thread only, and none blocks.
class CLink {
public:
    virtual ~CLink() = default;

    // The state (TransportState); clears the changed flag.
    virtual int GetStatus() = 0;
    // True when the state has taken a new value since the last GetStatus().
    virtual bool HasStatusChanged() = 0;
    // This side's coding, announced to the peer (again) at the next send step.
    virtual void SetTransmitCoding(const CodingParams& params) = 0;
    // The coding the peer announced (AptxOption forced to 1); clears the
    // changed flag.
    virtual void GetRemoteCoding(CodingParams& params) = 0;
    // True when the peer's coding has changed since the last GetRemoteCoding().
    virtual bool HasRemoteCodingChanged() = 0;
    // Takes up to len received audio bytes. Returns the count; 0 for a null
    // buffer or a length of 0 or less.
    virtual int ReadAudio(void* buf, int len) = 0;
    // Drops every received audio byte.
    virtual void DiscardReceivedAudio() = 0;
    // The received audio bytes waiting; with none waiting during a call, one
    // receive step runs first.
    virtual int GetReceivedBytes() = 0;
    // True when a loss was detected since the last call; clears it.
    virtual bool TakeReceiveEvent() = 0;
    // Queues all len bytes for sending, or nothing: false when they do not
    // fit (or len is negative). Announces this side's coding first when due.
    virtual bool WriteAudio(const void* data, int len) = 0;
    // Drops every queued audio byte.
    virtual void ClearSendBuffer() = 0;
    // Runs one send step, then returns the free room for audio bytes.
    virtual int GetSendSpace() = 0;
    // True when a datagram could not be sent since the last call; clears it.
    virtual bool TakeSendEvent() = 0;
    // The type of the control message waiting for the engine (0: none), and
    // its data length.
    virtual int PeekControlType() = 0;
    virtual int PeekControlLength() = 0;
    // Drops the waiting control message.
    virtual void DiscardControl() = 0;
    // False when no message waits. Otherwise copies its data into buf: a
    // shorter message leaves the rest of the len bytes zero, a longer one is
    // cut to len bytes. The message is then gone.
    virtual bool ReadControl(void* buf, int len) = 0;
    // Sends one control message of the given type with len data bytes. False
    // when it could not be sent, or when len is negative or too long to
    // arrive whole.
    virtual bool SendControl(int type, const void* data, int len) = 0;
    // One step of the state machine.
    virtual void Pump() = 0;
};

}  // namespace kestrel
