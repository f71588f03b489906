// CRipMessageLayer: the remote-control messages a codec receives and sends, and the records it reports.
#include "remote/proto/RipMessageLayer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/BuildIdentity.h"
#include "remote/proto/RipEncoderRules.h"
#include "store/DestinationKind.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

// The destination block of a phonebook entry: Kind up to the coding record.
constexpr size_t kBlockOffset = offsetof(PhonebookEntry, Kind);
constexpr size_t kBlockBytes = 296;
// Fails the build if the block no longer ends exactly where the coding record starts.
static_assert(kBlockOffset + kBlockBytes == offsetof(PhonebookEntry, Coding));

// Copies only the bytes from Kind up to Coding. The held entry's coding and any fields outside the
// block are left as they were.
void CopyBlock(const PhonebookEntry& from, PhonebookEntry& to) {
    std::memcpy(reinterpret_cast<uint8_t*>(&to) + kBlockOffset,
                reinterpret_cast<const uint8_t*>(&from) + kBlockOffset, kBlockBytes);
}

RipCodingBody CodingBodyOf(const CodingParams& p) {
    return {p.CodingType, p.CodingRate, p.Samplerate, p.DeviceMode};
}

}  // namespace

// Keeps references only and sends nothing; the first report goes out when the output calls
// SendInitialReport.
CRipMessageLayer::CRipMessageLayer(CRipOutput& output, CSettings& settings, uint32_t mediaMask)
    : output_(output), settings_(settings), mediaMask_(mediaMask) {}

// Unlike CRIP's own TraceF, this formats on every call, and the output decides whether the text is
// written.
void CRipMessageLayer::Trace(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    output_.Trace(text);
}

void CRipMessageLayer::Send(uint32_t command, const std::vector<uint8_t>& body) {
    // The send result is not checked; what happens on a failed send is up to the output.
    output_.SendMessage(command, body.data(), body.size());
}

void CRipMessageLayer::SendProtocolError(uint32_t id, uint32_t reason) {
    Send(RIP_PROTOCOL_ERROR, EncodeRipError({id, reason}));
    Trace("CRIP.SendProtocolError: ID 0x%05x, Reason 0x%04x", id, reason);
}

void CRipMessageLayer::SendMessageError(uint32_t id, uint32_t reason) {
    Send(RIP_MESSAGE_ERROR, EncodeRipError({id, reason}));
    Trace("CRIP.SendMessageError: ID %05x, Reason %04x", id, reason);
}

void CRipMessageLayer::Dispatch(uint32_t command, const uint8_t* body, size_t size) {
    // Makes a null body and a zero size go together, so the handlers test only body == nullptr to
    // mean "no body".
    if (body == nullptr) size = 0;
    if (size == 0) body = nullptr;
    switch (command) {
        case RIP_PROTOCOL_ERROR:
            RecvProtocolError(body, size);
            break;
        case RIP_VERSION:
            SendVersion();
            break;
        case RIP_MAKE_CONNECTION:
            RecvMakeConection(body, size);
            break;
        case RIP_STOP_CONNECTION:
            RecvStopConection();
            break;
        case RIP_SET_ENCODER:
            RecvSetEncoder(body, size);
            break;
        case RIP_ANSWER_SETTINGS:
            RecvAnswerSettings(body, size);
            break;
        case RIP_CONNECTION_STATE:
            SendState();
            break;
        case RIP_DESTINATION_INFO:
            SendDestination();
            break;
        case RIP_BANDWIDTH_INFO:
            RecvBandwidthInfo(body, size);
            break;
        case RIP_REMOTE_INFO:
            SendRemoteInfo();
            break;
        case RIP_ENCODER_INFO:
            SendEncoder();
            break;
        case RIP_DECODER_INFO:
            SendDecoder();
            break;
        default:
            // The unknown command itself is sent back as the error id.
            SendProtocolError(command, RIP_REASON_UNKNOWN);
            break;
    }
}

void CRipMessageLayer::RecvProtocolError(const uint8_t* body, size_t size) {
    // Received errors are only traced; nothing is sent back.
    if (body == nullptr) {
        Trace("CRIP.RecvProtocolError: Error with no body!");
        return;
    }
    RipErrorBody e = DecodeRipError(body, size);
    Trace("CRIP.RecvProtocolError: ID 0x%05x, Reason 0x%04x", e.id, e.reason);
}

void CRipMessageLayer::RecvStopConection() {
    Trace("CRIP.RecvStopConection()");
    output_.SendWindowMessage(WM_RIP_STOPCONNECTION);
}

void CRipMessageLayer::RecvSetEncoder(const uint8_t* body, size_t size) {
    // The coding is only held here and is not applied. It is checked against the medium when a
    // make-connection arrives.
    Trace("CRIP.RecvSetEncoder()");
    if (body == nullptr) {
        Trace("CRIP.RecvSetEncoder: No body!");
        // A missing body is answered as a protocol error; an unknown coding type is answered as a
        // message error.
        SendProtocolError(RIP_SET_ENCODER, RIP_REASON_INVALID);
        return;
    }
    RipCodingBody coding = DecodeRipCoding(body, size);
    if (!NormaliseRipEncoder(coding, heldEncoder_)) {
        Trace("CRIP.RecvSetEncoder: Unknown CodingType: 0x%08x!", static_cast<uint32_t>(coding.codingType));
        SendMessageError(RIP_SET_ENCODER, RIP_REASON_INVALID);
    }
}

bool CRipMessageLayer::CheckEncoder(const char* name, bool isdn) {
    // The type is read before the check for the trace, and the check may adjust heldEncoder_ in
    // place. The error is tied to RIP_MAKE_CONNECTION because the check runs only for that
    // message.
    const int32_t type = heldEncoder_.CodingType;
    if (isdn ? CheckRipIsdnEncoder(heldEncoder_) : CheckRipNetworkEncoder(heldEncoder_)) return true;
    Trace("CRIP.%s: wrong codingtype: 0x%02x!", name, static_cast<uint32_t>(type));
    SendMessageError(RIP_MAKE_CONNECTION, RIP_REASON_INVALID);
    return false;
}

void CRipMessageLayer::RecvMakeConection(const uint8_t* body, size_t size) {
    Trace("CRIP.RecvMakeConection()");
    if (body == nullptr) {
        Trace("CRIP.RecvMakeConection: No body!");
        SendProtocolError(RIP_MAKE_CONNECTION, RIP_REASON_INVALID);
        return;
    }
    RipDestinationBody d = DecodeRipDestination(body, size);
    // The media value is tested against the mask bitwise. A value that shares no bit with the mask
    // is refused before anything held changes.
    if ((d.media & mediaMask_) == 0) {
        Trace("CRIP.RecvMakeConection: Unknown media type: 0x%08x!", d.media);
        SendMessageError(RIP_MAKE_CONNECTION, RIP_REASON_UNKNOWN);
        return;
    }
    // Blanked before the encoder checks, so a failing check leaves an empty destination and sends
    // no window message.
    heldDestination_ = PhonebookEntry::Blank();
    PhonebookEntry& dest = heldDestination_;
    switch (d.media) {
        case RIP_MEDIA_NETWORK:
            if (!CheckEncoder("CheckTCPEncoder", false)) return;
            dest.Kind = DK_NETWORK;
            PhonebookEntry::SetText(dest.Address, d.address);
            dest.Port = static_cast<int32_t>(d.port);
            dest.NetType = d.netType;
            dest.NetSubType = d.netSubType;
            dest.UseProxy = static_cast<int32_t>(d.useProxy);
            // Any other direction value leaves the held encoder's direction as it was.
            if (d.direction == kRipTransmit || d.direction == kRipReceive)
                heldEncoder_.Direction = static_cast<int32_t>(d.direction);
            break;
        case RIP_MEDIA_ISDN:
            if (!CheckEncoder("CheckISDNEncoder", true)) return;
            dest.Kind = DK_ISDN;
            PhonebookEntry::SetText(dest.IsdnNumber1, d.isdn1);
            PhonebookEntry::SetText(dest.IsdnNumber2, d.isdn2);
            break;
        case RIP_MEDIA_MULTICAST: {
            const bool transmit = d.direction == kRipTransmit;
            // Only a transmitting multicast needs a valid encoder; a receive-only destination
            // skips the check.
            if (transmit && !CheckEncoder("CheckUDPEncoder", false)) return;
            dest.Kind = DK_MULTICAST;
            PhonebookEntry::SetText(dest.Address, d.address);
            dest.Port = static_cast<int32_t>(d.port);
            dest.NetType = d.netType;
            dest.NetSubType = d.netSubType;
            dest.McTransmit = transmit ? 1 : 0;
            heldEncoder_.Direction = transmit ? DIR_TRANSMIT_ONLY : DIR_RECEIVE_ONLY;
            break;
        }
        default:
            // A type that shares a bit with the mask but has no layout: the
            // destination stays empty, which the holder refuses.
            break;
    }
    // Also reached from the default case, with the destination still blank.
    output_.SendWindowMessage(WM_RIP_MAKECONNECTION);
}

void CRipMessageLayer::RecvAnswerSettings(const uint8_t* body, size_t size) {
    // With no body, this is a query: the reply holds the media mask and a flag for each medium
    // whose calls are accepted.
    if (body == nullptr) {
        RipAnswerBody reply;
        reply.mediaMask = mediaMask_;
        if (settings_.GetAnswerAcceptCalls(DK_NETWORK) != 0) reply.flags |= RIP_MEDIA_NETWORK;
        if (settings_.GetAnswerAcceptCalls(DK_ISDN) != 0) reply.flags |= RIP_MEDIA_ISDN;
        Send(RIP_ANSWER_SETTINGS, EncodeRipAnswer(reply));
        return;
    }
    const uint32_t flags = DecodeRipAnswer(body, size).flags;
    // ISDN is stored first. Because of the short-circuit, a failed ISDN store skips the network
    // one. Failures are only traced, and the window message below is sent in every case.
    if (!settings_.SetAnswerAcceptCalls(DK_ISDN, (flags & RIP_MEDIA_ISDN) != 0 ? 1 : 0) ||
        !settings_.SetAnswerAcceptCalls(DK_NETWORK, (flags & RIP_MEDIA_NETWORK) != 0 ? 1 : 0))
        Trace("CRIP.RecvAnswerSettings: Unable to store the answer settings: %s",
              settings_.LastError().c_str());
    output_.SendWindowMessage(WM_RIP_ANSWERCHANGED);
}

void CRipMessageLayer::RecvBandwidthInfo(const uint8_t* body, size_t size) {
    if (body == nullptr) {
        Trace("CRIP.RecvBandwidthInfo: No body!");
        SendProtocolError(RIP_BANDWIDTH_INFO, RIP_REASON_INVALID);
        return;
    }
    // A later message overwrites a decision that has not been taken yet.
    bandwidthDecision_ = DecodeRipWord(body, size);
}

uint32_t CRipMessageLayer::TakeBandwidthDecision() {
    // Take and reset: each decision is returned once, and 0 after that until a new message
    // arrives.
    uint32_t decision = bandwidthDecision_;
    bandwidthDecision_ = 0;
    return decision;
}

void CRipMessageLayer::SendVersion() {
    RipVersionBody v;
    v.product = kProductWord;
    v.edition = kEditionText;
    v.versionText = kVersionText;
    v.buildDate = kVersionDate;
    Send(RIP_VERSION, EncodeRipVersion(v));
}

void CRipMessageLayer::SendState() {
    Send(RIP_CONNECTION_STATE, EncodeRipWord(static_cast<uint32_t>(state_)));
}

void CRipMessageLayer::SendDestination() {
    const PhonebookEntry& held = heldDestination_;
    RipDestinationBody d;
    // A kind not listed here, such as a blank entry, sends no destination message at all.
    switch (held.Kind) {
        case DK_NETWORK:
            d.media = RIP_MEDIA_NETWORK;
            d.address = PhonebookEntry::Text(held.Address);
            d.port = static_cast<uint32_t>(held.Port);
            d.netType = held.NetType;
            d.netSubType = held.NetSubType;
            d.useProxy = static_cast<uint32_t>(held.UseProxy);
            break;
        case DK_INTERNET:
            // Calls by address run over the Internet transport; they are
            // reported as the network destination they were made with.
            d.media = RIP_MEDIA_NETWORK;
            // Reported from the Internet address and port fields, and without a proxy value.
            d.address = PhonebookEntry::Text(held.InetAddress);
            d.port = static_cast<uint32_t>(held.InetPort);
            d.netType = held.NetType;
            d.netSubType = held.NetSubType;
            break;
        case DK_ISDN:
            d.media = RIP_MEDIA_ISDN;
            d.isdn1 = PhonebookEntry::Text(held.IsdnNumber1);
            d.isdn2 = PhonebookEntry::Text(held.IsdnNumber2);
            break;
        case DK_MULTICAST:
            d.media = RIP_MEDIA_MULTICAST;
            d.address = PhonebookEntry::Text(held.Address);
            d.port = static_cast<uint32_t>(held.Port);
            // A transmitting multicast leaves the network type fields at their defaults.
            if (held.McTransmit != 0) {
                d.direction = kRipTransmit;
            } else {
                d.direction = kRipReceive;
                d.netType = held.NetType;
                d.netSubType = held.NetSubType;
            }
            break;
        default:
            return;
    }
    Send(RIP_DESTINATION_INFO, EncodeRipDestination(d));
}

void CRipMessageLayer::SendEncoder() {
    RipCodingBody body;
    // A receive-only encoder is reported as a default body rather than its held values. The
    // decoder below does the same when it is transmit-only.
    if (heldEncoder_.Direction != DIR_RECEIVE_ONLY) body = CodingBodyOf(heldEncoder_);
    Send(RIP_ENCODER_INFO, EncodeRipCoding(body));
}

void CRipMessageLayer::SendDecoder() {
    RipCodingBody body;
    if (heldDecoder_.Direction != DIR_TRANSMIT_ONLY) body = CodingBodyOf(heldDecoder_);
    Send(RIP_DECODER_INFO, EncodeRipCoding(body));
}

void CRipMessageLayer::SendRemoteInfo() {
    const VersionRecord& r = heldRemoteIdentity_;
    RipRemoteInfoBody body;
    body.name = r.UserNameText();
    body.product = r.ProductText();
    body.edition = r.EditionText();
    body.versionText = r.VersionTextText();
    body.buildDate = r.BuildDateText();
    Send(RIP_REMOTE_INFO, EncodeRipRemoteInfo(body));
}

void CRipMessageLayer::SendInitialReport() {
    SendState();
    // For any state up to 16, only the state is sent; a higher state also sends the four held
    // records.
    if (state_ <= 16) return;
    SendDestination();
    SendEncoder();
    SendDecoder();
    SendRemoteInfo();
}

void CRipMessageLayer::OnStateChanged(int32_t state) {
    // A repeated state is neither stored again nor re-sent.
    if (state == state_) return;
    state_ = state;
    SendState();
}

void CRipMessageLayer::OnDestinationChanged(const PhonebookEntry& destination) {
    // A report is sent even when the copied block did not change.
    CopyBlock(destination, heldDestination_);
    SendDestination();
}

void CRipMessageLayer::OnEncoderChanged(const CodingParams& params) {
    heldEncoder_ = params;
    SendEncoder();
}

void CRipMessageLayer::OnDecoderChanged(const CodingParams& params) {
    heldDecoder_ = params;
    SendDecoder();
}

void CRipMessageLayer::OnRemoteIdentity(const VersionRecord& record) {
    heldRemoteIdentity_ = record;
    SendRemoteInfo();
}

void CRipMessageLayer::OnConnectionEnded(int32_t kind, int32_t cause, std::string_view text) {
    // Only forwarded; nothing about the ended connection is held.
    Send(RIP_CONNECTION_ENDED, EncodeRipEnded({kind, cause, std::string(text)}));
}

void CRipMessageLayer::SendBandwidthInfo(uint32_t media, int32_t needed, int32_t measured) {
    // Negative values wrap in the cast. For example, -1 is sent as 0xFFFFFFFF.
    Send(RIP_BANDWIDTH_INFO,
         EncodeRipBandwidth({media, static_cast<uint32_t>(needed), static_cast<uint32_t>(measured)}));
}

}  // namespace kestrel
