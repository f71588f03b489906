// CRemoteControl: the remote-control handler as the window and the headless host see it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/RemoteControlHost.h"
#include "codec/CodingParams.h"
#include "store/PhonebookEntry.h"
#include "store/VersionRecord.h"

namespace kestrel {

class CSettings;

// The holder polls the handler every kRemotePollMs and tells it the
// engine's news through the hooks below; the handler asks the holder for
// connections through CRemoteControlHost. Every operation runs on the UI
// thread, never blocks, and ignores a control application that has gone.
class CRemoteControl {
public:
    static constexpr uint32_t kRemotePollMs = 200;

    virtual ~CRemoteControl() = default;

    // One step: accepts a control application, or reads and handles at most
    // one message of it.
    virtual void Poll() = 0;
    // True while a control application is connected.
    virtual bool HasController() const = 0;

    // --- hooks: the engine's messages, as the holder handles them ---
    // WM_ENGINE_STATE, with the new state.
    virtual void OnStateChanged(int32_t state) = 0;
    // WM_ENGINE_REMOTE_INFO, with GetRemoteInfo.
    virtual void OnDestinationChanged(const PhonebookEntry& destination) = 0;
    // WM_ENGINE_TX_CODING and WM_ENGINE_RX_CODING, with the engine's codings.
    virtual void OnEncoderChanged(const CodingParams& params) = 0;
    virtual void OnDecoderChanged(const CodingParams& params) = 0;
    // WM_ENGINE_REMOTE_VERSION, with GetRemoteVersion.
    virtual void OnRemoteIdentity(const VersionRecord& record) = 0;
    // The engine went idle after a call and had an error code: the call's
    // kind, the code and its text as the user is shown it.
    virtual void OnConnectionEnded(int32_t kind, int32_t cause, std::string_view text) = 0;
    // The measured rate (the lower of the two directions) is below what the
    // session needs (its rate plus a tenth).
    virtual void SendBandwidthInfo(int32_t needed, int32_t measured) = 0;
    // Runs one Poll, then returns the decision on a bandwidth shortfall that
    // came since the last call and forgets it: kRemoteDisconnect,
    // kRemoteContinue, another non-zero value to measure again, 0 for none.
    virtual uint32_t TakeBandwidthDecision() = 0;
    static constexpr uint32_t kRemoteDisconnect = 0x10;
    static constexpr uint32_t kRemoteContinue = 0x20;

    // What OnRemoteMakeConnection is to connect to: the destination block
    // (other fields blank) and the encoder.
    virtual PhonebookEntry GetDestination() const = 0;
    virtual CodingParams GetEncoder() const = 0;
};

// The entry a remote make-connection hands to the engine's Connect: the
// handler's destination and encoder, the kind cut to its bits 4 to 15 and
// the apt-X option set. A network destination goes over the Internet
// transport by address when the engine has no transport of the network
// kind (capabilities is the engine's mask). Any thread.
PhonebookEntry RemoteConnectionEntry(const CRemoteControl& remote, int32_t capabilities);

// What the holder tells the user about the handler it was given.
struct RemoteControlNotice {
    std::string listening;  // "ADDRESS:PORT" where it listens; empty when there is no handler
    std::string off;        // why there is none although the settings ask for one
    std::string warning;    // that other machines can reach it; empty when only this one can
};

// Makes the handler from the settings, for the holder to poll. Null when
// the settings turn remote control off or its socket cannot be made.
using RemoteControlFactory = std::function<std::unique_ptr<CRemoteControl>(
    CSettings& settings, CRemoteControlHost& host, RemoteControlNotice& notice)>;

}  // namespace kestrel
