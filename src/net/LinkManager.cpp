// CLinkManager: the connection engine's front to the transport of a call.
#include "net/LinkManager.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "store/AppState.h"

namespace kestrel {
namespace {

// The destination block is the bytes from Kind up to, but not including, Coding; the assertion
// stops the build when a layout change moves that size away from 296.
constexpr size_t kBlockBegin = offsetof(PhonebookEntry, Kind);
constexpr size_t kBlockEnd = offsetof(PhonebookEntry, Coding);
static_assert(kBlockEnd - kBlockBegin == 296, "the destination block is 296 bytes");
constexpr int kCallTtl = 64;

// Copies just the block, so every field of to outside it keeps its value.
void CopyBlock(const PhonebookEntry& from, PhonebookEntry& to) {
    std::memcpy(reinterpret_cast<uint8_t*>(&to) + kBlockBegin,
                reinterpret_cast<const uint8_t*>(&from) + kBlockBegin, kBlockEnd - kBlockBegin);
}

void ClearBlock(PhonebookEntry& entry) {
    std::memset(reinterpret_cast<uint8_t*>(&entry) + kBlockBegin, 0, kBlockEnd - kBlockBegin);
}

}  // namespace

CLinkManager::CLinkManager(LinkConfig config) : config_(std::move(config)) {}

CLinkManager::~CLinkManager() = default;

void CLinkManager::SetState(int state) {
    if (state == state_) return;
    state_ = state;
    stateChanged_ = true;
}

// Drops any previous transport first, so a repeated Init never leaves two; with the MiniISDN flag
// set none is built, yet the result is true and the capabilities stay 0.
bool CLinkManager::Init(std::string_view programPath, int fastCpu) {
    programPath_ = programPath;
    fastCpu_ = fastCpu;
    active_ = nullptr;
    link_.reset();
    capabilities_ = 0;
    bool ok = true;
    if (!GetAppState().miniIsdnEnabled) {
        auto link = std::make_unique<CINetLink>(config_);
        // When Init or Open fails, the unmoved transport is destroyed at the end of this block and
        // link_ stays null.
        if (link->Init() && link->Open()) {
            link_ = std::move(link);
            capabilities_ = DK_INTERNET;
        } else {
            ok = false;
        }
    }
    SetState(LM_IDLE);
    return ok;
}

bool CLinkManager::Listen() {
    if (!link_ || !config_.DirectoryActive) return false;
    // Port 0 (a port the system chooses) only when both pinhole flags are set; RequiresPinhole
    // alone still listens on LastPortNumber.
    const int port = config_.RequiresPinhole && config_.OsAssignedPinhole ? 0 : config_.LastPortNumber;
    return link_->Listen(port);
}

bool CLinkManager::Connect(const PhonebookEntry& destination) {
    if (state_ != LM_IDLE || destination.Kind != DK_INTERNET || !(capabilities_ & DK_INTERNET) || !link_) {
        return false;
    }
    const std::string address = PhonebookEntry::Text(destination.InetAddress);
    // The port is cut to 16 bits first, so 70000 becomes 4464. A refusal leaves LM_CALL_FAILED,
    // which blocks further calls until AcknowledgeFailure.
    if (!link_->Connect(address.c_str(), static_cast<uint16_t>(destination.InetPort), kCallTtl)) {
        SetState(LM_CALL_FAILED);
        return false;
    }
    // The block and active_ change only after the transport accepted, so a refused call leaves the
    // previous destination in place.
    CopyBlock(destination, activeDestination_);
    active_ = link_.get();
    // Known from here on, so that a hang-up while calling is not ignored.
    connectionType_ = DK_INTERNET;
    incoming_ = false;
    SetState(LM_CALLING);
    return true;
}

void CLinkManager::HangUp() {
    // Any other state, or a call that was not Internet, makes this a no-op; CloseLink below acts
    // in every state.
    if ((state_ != LM_CALLING && state_ != LM_CONNECTED) || connectionType_ != DK_INTERNET) return;
    if (link_) link_->CloseLink();
    active_ = nullptr;
    // Clearing the block and this side's coding makes the next call start blank; the transport
    // object itself stays in link_.
    ClearBlock(activeDestination_);
    ownParams_.Clear();
    SetState(LM_IDLE);
}

void CLinkManager::CloseLink() {
    // Unlike HangUp, keeps the destination block and this side's coding.
    if (link_) link_->CloseLink();
    active_ = nullptr;
    SetState(LM_IDLE);
}

void CLinkManager::AcknowledgeFailure() {
    if (state_ == LM_CALL_FAILED) SetState(LM_IDLE);
}

void CLinkManager::RefreshPeerAddress() {
    std::string address;
    int port = 0;
    if (!link_ || !link_->GetPeerAddress(address, &port)) return;
    PhonebookEntry::SetText(activeDestination_.InetAddress, address);
    activeDestination_.InetPort = port;
}

void CLinkManager::Pump() {
    if (!link_) return;
    link_->Pump();
    if (!link_->HasStatusChanged()) return;
    // The transport's codes share their high nibble with the manager's states: CONNECTED 48 and
    // REMOTE_HANGUP 49 both give 48, OPEN 17 and LISTENING 18 both give 16 (LM_IDLE). Reading the
    // status clears the transport's changed flag.
    const int mapped = link_->GetStatus() & 0xF0;
    // A change inside the same group, such as OPEN to LISTENING, leaves the manager's state alone;
    // while connected it only refreshes the address, without marking it fresh.
    if (mapped == state_) {
        if (mapped == LM_CONNECTED) RefreshPeerAddress();
        return;
    }
    if (mapped == LM_CALLING || mapped == LM_CONNECTED) {
        active_ = link_.get();
        connectionType_ = DK_INTERNET;
    }
    if (mapped == LM_CONNECTED) {
        // A call reached while idle came in, since Connect would already have set LM_CALLING; the
        // kind is written so GetErrorCode and TakeRemoteInfo see an Internet block.
        incoming_ = state_ == LM_IDLE;
        if (incoming_) activeDestination_.Kind = DK_INTERNET;
        RefreshPeerAddress();
        peerAddressFresh_ = true;
    }
    SetState(mapped);
}

int CLinkManager::GetStatus() {
    stateChanged_ = false;
    return state_;
}

bool CLinkManager::TakeRemoteInfo(PhonebookEntry& destination) {
    // Refused while the state change is still unread, so the engine takes the status before the
    // peer's details.
    if ((state_ != LM_CALLING && state_ != LM_CONNECTED) || stateChanged_) return false;
    CopyBlock(activeDestination_, destination);
    peerAddressFresh_ = false;
    return true;
}

int CLinkManager::GetErrorCode(int kind) {
    // The transport clears the code it returns, so each one is reported once.
    if (!link_ || (kind != DK_INTERNET && activeDestination_.Kind != DK_INTERNET)) return 0;
    return link_->TakeErrorCode();
}

void CLinkManager::SetTransmitCoding(const CodingParams& params) {
    ownParams_ = params;
    if (link_) link_->SetTransmitCoding(params);
}

void CLinkManager::SetLinkModes(int netType, int subType, int fixedDelayMs) {
    if (link_) link_->SetLinkModes(netType, subType, fixedDelayMs);
}

bool CLinkManager::GetLinkModes(int* netType, int* subType, int* fixedDelayMs) const {
    return link_ && link_->GetLinkModes(netType, subType, fixedDelayMs);
}

int CLinkManager::GetReceivedBytes() {
    return active_ ? active_->GetReceivedBytes() : 0;
}

int CLinkManager::ReadAudio(void* buf, int len) {
    return active_ ? active_->ReadAudio(buf, len) : 0;
}

int CLinkManager::GetSendSpace() {
    return active_ ? active_->GetSendSpace() : 0;
}

bool CLinkManager::WriteAudio(const void* data, int len) {
    return active_ && active_->WriteAudio(data, len);
}

bool CLinkManager::SendControl(int type, const void* data, int len) {
    return active_ && active_->SendControl(type, data, len);
}

int CLinkManager::PeekControlType() {
    return active_ ? active_->PeekControlType() : 0;
}

int CLinkManager::PeekControlLength() {
    return active_ ? active_->PeekControlLength() : 0;
}

void CLinkManager::DiscardControl() {
    if (active_) active_->DiscardControl();
}

bool CLinkManager::ReadControl(void* buf, int len) {
    return active_ && active_->ReadControl(buf, len);
}

void CLinkManager::DiscardReceivedAudio() {
    if (active_) active_->DiscardReceivedAudio();
}

void CLinkManager::ClearSendBuffer() {
    if (active_) active_->ClearSendBuffer();
}

int CLinkManager::GetWholeFrameBytes(int max) {
    // Checks link_ too, since these call CINetLink methods that CLink lacks.
    return active_ != nullptr && link_ ? link_->GetWholeFrameBytes(max) : 0;
}

int CLinkManager::TakeLostFrames() {
    return active_ != nullptr && link_ ? link_->TakeLostFrames() : 0;
}

bool CLinkManager::TakeReceiveEvent() {
    return active_ ? active_->TakeReceiveEvent() : true;
}

bool CLinkManager::TakeSendEvent() {
    return active_ ? active_->TakeSendEvent() : true;
}

bool CLinkManager::HasRemoteCodingChanged() {
    return active_ && active_->HasRemoteCodingChanged();
}

void CLinkManager::GetRemoteCoding(CodingParams& params) {
    if (active_) active_->GetRemoteCoding(params);
}

int CLinkManager::WaitDescriptor() const {
    return link_ ? link_->WaitDescriptor() : -1;
}

}  // namespace kestrel
