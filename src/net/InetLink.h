// CINetLink: the UDP transport of an Internet call, and its part in the rendezvous service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/Link.h"
#include "net/LinkConfig.h"
#include "net/Socket.h"
#include "net/crypto/AesContext.h"
#include "net/proto/ReceiveAligner.h"
#include "net/proto/StreamDatagram.h"
#include "platform/Timeout.h"

namespace kestrel {

// One call over one UDP socket: it listens for a caller or calls a peer,
// exchanges the coding of each side, moves the coded byte stream both ways
// through two 8192-byte buffers (optionally putting datagrams back in order),
// notices loss and silence, enciphers control messages, hangs up and keeps
// the reason why a call ended as a Winsock number. While it listens it also
// registers with the rendezvous service and answers its hole-punch
// invitations.
//
// Life: Init, Open, then Listen and/or Connect; Pump on every pass of the
// engine's loop; CloseLink ends it for good (the engine builds a new one for
// the next call). Only the connection engine's worker thread uses an object;
// nothing blocks except the name look-ups of Open, Connect and the
// rendezvous datagrams. No allocation happens per datagram.
class CINetLink final : public CLink {
public:
    static constexpr int kBufferBytes = 8192;
    static constexpr int kReorderSlots = 4;
    // Audio datagrams dropped after the peer's coding changes.
    static constexpr int kSkipAfterParams = 50;
    // The largest control message data that arrives whole: the enciphered
    // payload is cut to 1400 bytes before it is rounded up to 1408.
    static constexpr int kMaxWholeControlData = 1396;
    static constexpr uint32_t kParamResendMs = 2000;
    static constexpr uint32_t kAcceptReceiveMs = 12000;
    static constexpr uint32_t kReceiveTimeoutMs = 6000;
    static constexpr uint32_t kSendTimeoutMs = 6000;
    static constexpr uint32_t kReregisterMs = 30000;
    static constexpr uint32_t kCallDelayMs = 1000;

    explicit CINetLink(LinkConfig config);
    ~CINetLink() override;
    CINetLink(const CINetLink&) = delete;
    CINetLink& operator=(const CINetLink&) = delete;

    // --- CLink ---
    int GetStatus() override;
    bool HasStatusChanged() override { return stateChanged_; }
    void SetTransmitCoding(const CodingParams& params) override;
    void GetRemoteCoding(CodingParams& params) override;
    bool HasRemoteCodingChanged() override { return newPeerParams_; }
    int ReadAudio(void* buf, int len) override;
    void DiscardReceivedAudio() override;
    int GetReceivedBytes() override;
    bool TakeReceiveEvent() override;
    bool WriteAudio(const void* data, int len) override;
    void ClearSendBuffer() override;
    int GetSendSpace() override;
    bool TakeSendEvent() override;
    int PeekControlType() override { return pendingType_; }
    int PeekControlLength() override { return pendingLength_; }
    void DiscardControl() override;
    bool ReadControl(void* buf, int len) override;
    bool SendControl(int type, const void* data, int len) override;
    void Pump() override;

    // Only on a fresh object: allocates the buffers. Becomes TS_IDLE.
    // False when the object is not fresh or memory is short.
    bool Init();
    // Only in TS_IDLE: opens the UDP socket and makes the stream key (and,
    // when incoming calls need the rendezvous service, its key). Becomes
    // TS_OPEN. False (state unchanged) when the socket cannot be made.
    bool Open();
    // In TS_OPEN: listens on port (0: a port the system chooses, announced
    // to the rendezvous service at once). Becomes TS_LISTENING. In
    // TS_LISTENING true only for the port already in use. False when the
    // state does not allow it or the port cannot be bound.
    bool Listen(int port);
    // In TS_OPEN or TS_LISTENING: calls host:port (first listening on the
    // current port, a port of 65535 when none was chosen). Becomes
    // TS_CALLING; TS_CONNECTED follows after a second. False when the state
    // does not allow it or the socket refuses.
    bool Connect(const char* host, int port, int ttl);
    // Ends the call (telling a connected peer) and closes the socket.
    // Becomes TS_IDLE. The object is not used for another call.
    void CloseLink();
    // The buffering mode in force; this side's until the caller's arrives on
    // an answering side.
    void SetLinkModes(int netType, int subType, int fixedDelayMs);
    // False (outputs untouched) until a buffering mode is known.
    bool GetLinkModes(int* netType, int* subType, int* fixedDelayMs) const;
    // The peer's address and port; false when the socket has no peer.
    bool GetPeerAddress(std::string& text, int* port) const;
    // Why the last call ended (a Winsock number), else the socket's last
    // error; 0 when none. Clears what it returns.
    int TakeErrorCode();

    // The socket's descriptor, for waiting until a datagram arrives; -1 when
    // the socket is closed.
    int WaitDescriptor() const { return socket_.GetHandle(); }
    // The port listened on (-1: none). After a registration answer it is
    // the public port the rendezvous service saw.
    int GetLocalPort() const { return localPort_; }
    bool IsAnswering() const { return answering_; }
    bool IsReorderEnabled() const { return reorderEnabled_; }

    // The received audio bytes that make whole frames of the peer's coding
    // at the front, at most max (runs a receive step first when none wait,
    // as GetReceivedBytes). Where frames cannot be told apart, min(bytes
    // waiting, max).
    int GetWholeFrameBytes(int max);
    // Frames lost in gaps of the sequence numbers since the last call (an
    // estimate from the datagram sizes).
    int TakeLostFrames() { return aligner_.TakeLostFrames(); }
    // What realigning the received stream after gaps has cost in this
    // object's life.
    const CReceiveAligner::Counters& GetAlignmentCounters() const { return aligner_.GetCounters(); }

    // Datagram counts of this object's life, for statistics.
    struct Counters {
        uint64_t DatagramsSent = 0;      // stream datagrams handed to the system
        uint64_t DatagramsReceived = 0;  // datagrams taken from the socket, of any kind
        uint64_t DatagramsRejected = 0;  // of those, the ones a call took for no stream datagram
    };
    const Counters& GetCounters() const { return counters_; }

    // Puts hook between the link's socket and the network (null removes
    // it): tests and simulated networks lose, alter and add datagrams there.
    // The hook must outlive its installation.
    void SetSocketHook(CSocketHook* hook) { socket_.SetHook(hook); }

private:
    struct Slot {
        uint8_t* data = nullptr;  // room for a datagram and a cipher block more
        int length = 0;           // 0: empty
        uint16_t seq = 0;
    };

    void SetState(int state);
    // One datagram into buf (at most kMaxStreamDatagram bytes): its size,
    // 0 when none or dropped, -1 when the socket failed.
    int ReceiveDatagram(uint8_t* buf);
    // Stores a received datagram in slot when it is valid.
    bool FillSlot(Slot& slot, int size);
    void ReceiveStep();
    bool ProcessSlot(Slot& slot);
    void HandleControlMessage(uint8_t* payload, int length);
    void HandleParams(const uint8_t* data, int length);
    void SendStep();
    bool SendOwnParams();
    int SendDatagram(uint8_t packetType, const uint8_t* data, int n);
    void SetPending(int type, const uint8_t* data, int length);
    void ClearPending();

    void PumpListening();
    void RegistrationStep();
    uint32_t ResolveDirectory() const;
    bool FromDirectoryServer(uint32_t address) const;
    void HandleRegistrationAnswer(const uint8_t* datagram);
    void HandleInvitation(const uint8_t* datagram);

    LinkConfig config_;
    std::string directoryHost_;  // the directory server's name as a socket sees it

    int state_ = TS_FRESH;
    bool stateChanged_ = false;
    int errorCode_ = 0;
    int localPort_ = -1;
    bool osAssignedPort_ = false;
    bool answering_ = false;
    int netType_ = 0;
    int netSubType_ = 0;
    int fixedDelayMs_ = 0;
    bool peerSettingsValid_ = false;
    bool reorderEnabled_ = false;
    CodingParams ownParams_ = CodingParams::Cleared();
    CodingParams peerParams_ = CodingParams::Cleared();
    bool paramsSent_ = false;
    bool newPeerParams_ = false;
    int skipAudio_ = 0;
    bool audioReceived_ = false;
    // The calling side has had a datagram from the peer in this call.
    bool peerHeard_ = false;
    bool lossDetected_ = false;
    bool sendFailed_ = false;
    uint16_t expectedSeq_ = 0xFFFF;
    uint16_t sendSeq_ = 0;

    // One allocation at Init: the receive buffer, the send buffer, the
    // reorder slots and a scratch buffer for outgoing datagrams.
    std::unique_ptr<uint8_t[]> memory_;
    uint8_t* receiveBuffer_ = nullptr;
    uint8_t* sendBuffer_ = nullptr;
    uint8_t* outDatagram_ = nullptr;
    int receiveFill_ = 0;
    int sendFill_ = 0;
    CReceiveAligner aligner_;
    // What is still to be sent of a frame larger than a datagram.
    int sendFrameRest_ = 0;
    Slot slots_[kReorderSlots];

    int pendingType_ = 0;
    int pendingLength_ = 0;
    std::vector<uint8_t> pendingData_;  // capacity reserved at Init

    CTimeout paramResend_;
    CTimeout receiveTimeout_;
    CTimeout sendTimeout_;
    CTimeout reregister_;
    CTimeout callDelay_;

    AesContext streamEncrypt_;
    AesContext streamDecrypt_;
    AesContext serverEncrypt_;
    AesContext serverDecrypt_;
    // The directory server's address as resolved at Open and again at each
    // registration step; 0 when unknown.
    uint32_t directoryAddress_ = 0;

    CSocket socket_;

    Counters counters_;
};

}  // namespace kestrel
