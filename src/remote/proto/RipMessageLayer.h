// CRipMessageLayer: the remote-control messages a codec receives and sends, and the records it reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "codec/CodingParams.h"
#include "remote/proto/RipMessages.h"
#include "remote/proto/RipOutput.h"
#include "store/PhonebookEntry.h"
#include "store/VersionRecord.h"

namespace kestrel {

class CSettings;

// Handles each complete message from the control application, keeps the
// records the codec reports (destination, encoder, decoder, remote
// identity, state) and sends the replies and notifications. It has no
// session: any message may come at any time, and the held records outlive
// control connections, so an application that connects again gets the
// current picture at once. It never drives the engine: it asks its holder
// through CRipOutput::SendWindowMessage, and the holder passes the engine's
// news in through the hooks.
// UI thread only; no locks.
class CRipMessageLayer {
public:
    // settings holds the answer settings ([TCP] and [ISDN]
    // "AnswerAcceptCalls"); mediaMask the media types this codec accepts.
    // Both must outlive the layer.
    CRipMessageLayer(CRipOutput& output, CSettings& settings, uint32_t mediaMask);

    // One received message. body is null when the header announced no body;
    // otherwise size bytes (the caller cuts it to kRipMaxBody); bytes the
    // command's layout needs beyond size read as zero.
    void Dispatch(uint32_t command, const uint8_t* body, size_t size);

    // What a control application is told when it has just connected: the
    // state, and while a connection is being made or is up the destination,
    // encoder, decoder and remote information.
    void SendInitialReport();

    // --- hooks, called by the holder on the engine's news ---
    // Sends the state when it differs from the one last reported.
    void OnStateChanged(int32_t state);
    // The remote's connection parameters: the 296-byte destination block is
    // kept and reported.
    void OnDestinationChanged(const PhonebookEntry& destination);
    void OnEncoderChanged(const CodingParams& params);
    void OnDecoderChanged(const CodingParams& params);
    void OnRemoteIdentity(const VersionRecord& record);
    // A call ended with a known cause: its kind, the engine's error code and
    // the text the user is shown for it.
    void OnConnectionEnded(int32_t kind, int32_t cause, std::string_view text);
    // The measured rate is below what the session needs.
    void SendBandwidthInfo(uint32_t media, int32_t needed, int32_t measured);
    // The decision received since the last call (RipDecision, or another
    // non-zero value: measure again); 0 when none came. Resets it.
    uint32_t TakeBandwidthDecision();

    // The destination (its destination block; every other field blank) and
    // the encoder that the next WM_RIP_MAKECONNECTION is to use.
    PhonebookEntry GetDestination() const { return heldDestination_; }
    CodingParams GetEncoder() const { return heldEncoder_; }
    int32_t GetState() const { return state_; }
    uint32_t GetMediaMask() const { return mediaMask_; }

    void SendProtocolError(uint32_t id, uint32_t reason);
    void SendMessageError(uint32_t id, uint32_t reason);

private:
    void Send(uint32_t command, const std::vector<uint8_t>& body);
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void RecvProtocolError(const uint8_t* body, size_t size);
    void RecvMakeConection(const uint8_t* body, size_t size);
    void RecvStopConection();
    void RecvSetEncoder(const uint8_t* body, size_t size);
    void RecvAnswerSettings(const uint8_t* body, size_t size);
    void RecvBandwidthInfo(const uint8_t* body, size_t size);
    bool CheckEncoder(const char* name, bool isdn);

    void SendVersion();
    void SendState();
    void SendDestination();
    void SendEncoder();
    void SendDecoder();
    void SendRemoteInfo();

    CRipOutput& output_;
    CSettings& settings_;
    const uint32_t mediaMask_;
    int32_t state_ = 0;
    uint32_t bandwidthDecision_ = 0;
    CodingParams heldEncoder_ = CodingParams::Cleared();
    CodingParams heldDecoder_ = CodingParams::Cleared();
    PhonebookEntry heldDestination_ = PhonebookEntry::Blank();
    VersionRecord heldRemoteIdentity_ = VersionRecord::Cleared();
};

}  // namespace kestrel
