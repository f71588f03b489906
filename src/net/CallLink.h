// CCallLink: what the engine's call worker needs of the link that carries a call.
#pragma once

#include <string_view>

#include "codec/CodingParams.h"
#include "net/InetLink.h"
#include "net/Socket.h"
#include "store/PhonebookEntry.h"

namespace kestrel {

// One link per call: the worker makes a fresh one at start, after every call
// and whenever the settings change, initialises it, has it listen or place a
// call, follows its state and moves audio and control messages through it.
// CLinkManager is the program's; tests give their own.
//
// Every operation runs on the connection engine's worker thread only and
// none blocks. While no call is active the data operations do nothing and
// return 0 or false (TakeReceiveEvent and TakeSendEvent: true), as stated
// for each.
class CCallLink {
public:
    // The audio bytes the link holds for the worker at most, and the largest
    // datagram it takes: while less than one datagram's room is left, a
    // waiting datagram is no work for the worker.
    static constexpr int kReceiveBufferBytes = CINetLink::kBufferBytes;
    static constexpr int kMaxDatagramBytes = CSocket::kDefaultMaxDatagram;

    virtual ~CCallLink() = default;

    // --- life and calls ---

    // Keeps the running program's path and fastCpu and builds the transport
    // with the configuration the link was made with; becomes idle (16).
    // False when the transport was wanted but could not be made; the link
    // then has no capabilities.
    virtual bool Init(std::string_view programPath, int fastCpu) = 0;
    // The descriptor that becomes readable when a datagram arrives; -1 when
    // there is none. It stays owned by the link.
    virtual int WaitDescriptor() const = 0;
    // The destination kinds that can be called (DK_ bits); 0 when none.
    virtual int GetCapabilities() const = 0;
    // Waits for a caller, where this unit takes calls. False when it does
    // not listen (no transport, not taking calls, or the transport refuses).
    virtual bool Listen() = 0;
    // Only while idle: places a call to destination and becomes calling
    // (32). False when the call was not placed (a refused call leaves the
    // failed state, 17, and its code for GetErrorCode).
    virtual bool Connect(const PhonebookEntry& destination) = 0;
    // While calling or connected: ends the call; becomes idle. Else nothing.
    virtual void HangUp() = 0;
    // Closes the transport, whatever it was doing; becomes idle.
    virtual void CloseLink() = 0;
    // The failed state (17) becomes idle; else nothing.
    virtual void AcknowledgeFailure() = 0;
    // One step of the transport; follows its state.
    virtual void Pump() = 0;

    // --- state and the peer ---

    // The state (LinkManagerState: 0, 16, 17, 32 or 48); clears the changed flag.
    virtual int GetStatus() = 0;
    // True when the state has taken a new value since the last GetStatus().
    virtual bool HasStatusChanged() const = 0;
    // True when the current (or last) call came in rather than being placed here.
    virtual bool IsIncoming() const = 0;
    // The kind (DK_) of the call that is (or was last) active; 0 before any.
    virtual int GetConnectionType() const = 0;
    // True when the peer's address has been filled in since the last TakeRemoteInfo.
    virtual bool HasRemoteInfo() const = 0;
    // Only while calling or connected, once the state change has been read:
    // copies the active destination block (with the peer's address and port)
    // into destination. False (destination untouched) otherwise.
    virtual bool TakeRemoteInfo(PhonebookEntry& destination) = 0;
    // Why the last call of kind (or of the active destination's kind) ended,
    // as a Winsock number; 0 when there is none. Taking it clears it.
    virtual int GetErrorCode(int kind) = 0;

    // --- codings and buffering modes ---

    // This side's coding, announced to the peer (again) at the next send step.
    virtual void SetTransmitCoding(const CodingParams& params) = 0;
    // True when the peer's coding has changed since the last GetRemoteCoding().
    virtual bool HasRemoteCodingChanged() = 0;
    // The coding the peer announced (AptxOption forced to 1); clears the
    // changed flag. Untouched while no call is active.
    virtual void GetRemoteCoding(CodingParams& params) = 0;
    // The call's buffering modes, sent with this side's coding.
    virtual void SetLinkModes(int netType, int subType, int fixedDelayMs) = 0;
    // The modes the peer sent; false (outputs untouched) while none are known.
    virtual bool GetLinkModes(int* netType, int* subType, int* fixedDelayMs) const = 0;

    // --- audio ---

    // The received audio bytes waiting; 0 while no call is active.
    virtual int GetReceivedBytes() = 0;
    // Of the bytes waiting, the most up to max that end on a whole coded
    // frame where the link can tell frames apart, else all of them up to max;
    // 0 while no call is active.
    virtual int GetWholeFrameBytes(int max) = 0;
    // Takes up to len received audio bytes; returns the count (0 for a null
    // buffer, a length of 0 or less, or no active call).
    virtual int ReadAudio(void* buf, int len) = 0;
    // Frames the link found missing right before the bytes ReadAudio gives
    // next; taking the count clears it. 0 when none (or no active call).
    virtual int TakeLostFrames() = 0;
    // Drops every received audio byte.
    virtual void DiscardReceivedAudio() = 0;
    // True when a loss was detected since the last call; clears it. True
    // while no call is active.
    virtual bool TakeReceiveEvent() = 0;
    // Runs one send step, then returns the free room for audio bytes; 0
    // while no call is active.
    virtual int GetSendSpace() = 0;
    // Queues all len bytes for sending, or nothing: false when they do not
    // fit, len is negative or no call is active.
    virtual bool WriteAudio(const void* data, int len) = 0;
    // Drops every queued audio byte.
    virtual void ClearSendBuffer() = 0;
    // True when a datagram could not be sent since the last call; clears it.
    // True while no call is active.
    virtual bool TakeSendEvent() = 0;

    // --- control messages ---

    // The type of the control message waiting for the worker; 0 when none.
    virtual int PeekControlType() = 0;
    // Drops the waiting control message.
    virtual void DiscardControl() = 0;
    // False when no message waits. Otherwise copies its data into buf: a
    // shorter message leaves the rest of the len bytes zero, a longer one is
    // cut to len bytes. The message is then gone.
    virtual bool ReadControl(void* buf, int len) = 0;
    // Sends one control message of the given type with len data bytes. False
    // when it could not be sent, len is negative or too long to arrive
    // whole, or no call is active.
    virtual bool SendControl(int type, const void* data, int len) = 0;
};

}  // namespace kestrel
