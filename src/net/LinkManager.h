// CLinkManager: the connection engine's front to the transport of a call.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "codec/CodingParams.h"
#include "net/CallLink.h"
#include "net/InetLink.h"
#include "net/LinkConfig.h"
#include "store/PhonebookEntry.h"

namespace kestrel {

// States of the connection manager.
enum LinkManagerState : int {
    LM_NONE = 0,          // not initialised
    LM_IDLE = 16,         // no call (listening when told to)
    LM_CALL_FAILED = 17,  // a call could not be placed; until AcknowledgeFailure
    LM_CALLING = 32,      // an outgoing call is being placed
    LM_CONNECTED = 48,    // the call is up
};

// Gives the engine one object per call: it builds the Internet transport,
// listens, places a call to a phonebook destination, follows the transport's
// state and forwards the engine's reads and writes. Only Internet
// destinations (DK_INTERNET) are carried.
//
// A destination block is the part of a PhonebookEntry from Kind to the
// coding record (296 bytes); only that part of an entry is read or written
// here.
//
// Only the connection engine's worker thread uses an object. A forwarder
// returns 0 (TakeReceiveEvent and TakeSendEvent: true) and does nothing
// while no transport is active.
class CLinkManager final : public CCallLink {
public:
    // config: what the transport is built with, read by the owner.
    explicit CLinkManager(LinkConfig config = {});
    ~CLinkManager() override;
    CLinkManager(const CLinkManager&) = delete;
    CLinkManager& operator=(const CLinkManager&) = delete;

    // Keeps the running program's path and fastCpu, and builds the Internet
    // transport with the manager's configuration, unless the MiniISDN flag
    // of the application state is set. Becomes LM_IDLE. False when the
    // transport was wanted but could not be made; the manager then has no
    // capabilities.
    bool Init(std::string_view programPath, int fastCpu) override;
    const std::string& GetProgramPath() const { return programPath_; }
    int GetFastCpu() const { return fastCpu_; }

    // While the Shared Directory is active: the transport listens on
    // "INet-LastPortNumber", or on a port the system chooses when incoming
    // calls need a pinhole on such a port. False otherwise, or when the
    // transport refuses.
    bool Listen() override;
    // Only in LM_IDLE, and only for a DK_INTERNET destination while the
    // transport exists: calls InetAddress:InetPort. Becomes LM_CALLING; a
    // call the transport refuses makes it LM_CALL_FAILED. False when the call
    // was not placed.
    bool Connect(const PhonebookEntry& destination) override;
    // In LM_CALLING or LM_CONNECTED: ends the call. Becomes LM_IDLE.
    void HangUp() override;
    // Closes the transport (whatever it was doing). Becomes LM_IDLE.
    void CloseLink() override;
    // LM_CALL_FAILED becomes LM_IDLE.
    void AcknowledgeFailure() override;
    // Runs the transport one step and follows its state.
    void Pump() override;

    // The state (LinkManagerState); clears the changed flag.
    int GetStatus() override;
    bool HasStatusChanged() const override { return stateChanged_; }
    // True when the current call came in rather than being placed here.
    bool IsIncoming() const override { return incoming_; }
    // DK_INTERNET while a call is (or was last) active, else 0.
    int GetConnectionType() const override { return connectionType_; }
    // The destination kinds that can be called: DK_INTERNET once the
    // transport exists, else 0.
    int GetCapabilities() const override { return capabilities_; }
    // True when the peer's address has been filled in since the last
    // TakeRemoteInfo.
    bool HasRemoteInfo() const override { return peerAddressFresh_; }
    // Only in LM_CALLING or LM_CONNECTED once the state change has been read:
    // copies the active destination block (with the peer's address and port)
    // into destination. False otherwise.
    bool TakeRemoteInfo(PhonebookEntry& destination) override;
    // Why the last Internet call ended (a Winsock number) when kind or the
    // active destination's kind is DK_INTERNET; else 0.
    int GetErrorCode(int kind) override;

    // This side's coding, kept and passed to the transport.
    void SetTransmitCoding(const CodingParams& params) override;
    void SetLinkModes(int netType, int subType, int fixedDelayMs) override;
    bool GetLinkModes(int* netType, int* subType, int* fixedDelayMs) const override;

    // Forwarders to the active transport (see CLink).
    int GetReceivedBytes() override;
    int ReadAudio(void* buf, int len) override;
    int GetSendSpace() override;
    bool WriteAudio(const void* data, int len) override;
    bool SendControl(int type, const void* data, int len) override;
    int PeekControlType() override;
    int PeekControlLength();
    void DiscardControl() override;
    bool ReadControl(void* buf, int len) override;
    void DiscardReceivedAudio() override;
    void ClearSendBuffer() override;
    bool TakeReceiveEvent() override;
    bool TakeSendEvent() override;
    bool HasRemoteCodingChanged() override;
    void GetRemoteCoding(CodingParams& params) override;
    // Forwarders to the Internet transport's frame alignment (see
    // CINetLink); 0 while no transport is active.
    int GetWholeFrameBytes(int max) override;
    int TakeLostFrames() override;

    // The descriptor that becomes readable when a datagram arrives for the
    // transport, for a worker that waits instead of spinning; -1 when there
    // is no open socket. It stays owned by the manager.
    int WaitDescriptor() const override;
    // The transport, whether active or not (nullptr when none was built).
    CINetLink* GetTransport() { return link_.get(); }

private:
    void SetState(int state);
    void RefreshPeerAddress();

    int state_ = LM_NONE;
    bool stateChanged_ = false;
    bool incoming_ = false;
    bool peerAddressFresh_ = false;
    int capabilities_ = 0;
    int connectionType_ = 0;
    int fastCpu_ = 0;
    std::string programPath_;
    LinkConfig config_;
    PhonebookEntry activeDestination_ = PhonebookEntry::Blank();
    CodingParams ownParams_ = CodingParams::Cleared();
    std::unique_ptr<CINetLink> link_;
    CLink* active_ = nullptr;  // link_ while an Internet call is active
};

}  // namespace kestrel
