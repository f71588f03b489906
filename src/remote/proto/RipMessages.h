// The remote-control messages: codes, the 8-byte header and every body layout, encoded and decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

// Command codes. The high 16 bits give the class: 0 protocol, 1 settings
// sent to the codec, 2 information the codec reports or is asked for, 3
// events sent by the codec.
enum RipCommand : uint32_t {
    RIP_PROTOCOL_ERROR = 0x00000001,
    RIP_VERSION = 0x00000002,
    RIP_MAKE_CONNECTION = 0x00000100,
    RIP_STOP_CONNECTION = 0x00000101,
    RIP_SET_ENCODER = 0x00010010,
    RIP_ANSWER_SETTINGS = 0x00010020,
    RIP_CONNECTION_STATE = 0x00020010,
    RIP_DESTINATION_INFO = 0x00020020,
    RIP_BANDWIDTH_INFO = 0x00020021,
    RIP_REMOTE_INFO = 0x00020022,
    RIP_ENCODER_INFO = 0x00020030,
    RIP_DECODER_INFO = 0x00020031,
    RIP_CONNECTION_ENDED = 0x00030010,
    RIP_MESSAGE_ERROR = 0x00030020,
};

// Reasons of the two error messages. In RIP_PROTOCOL_ERROR: an unknown
// command, or a command that needs a body came without one. In
// RIP_MESSAGE_ERROR: a media type this codec does not accept, or a coding
// type unknown or not allowed for the medium.
enum RipReason : uint32_t {
    RIP_REASON_UNKNOWN = 0x10,
    RIP_REASON_INVALID = 0x20,
};

// Media types: the first field of a destination body, and bits of the
// accepted-media mask.
enum RipMedia : uint32_t {
    RIP_MEDIA_NETWORK = 0x11,
    RIP_MEDIA_ISDN = 0x20,
    RIP_MEDIA_MULTICAST = 0x80,
};

// The bandwidth decision a control application sends; any other non-zero
// value asks for a new measurement, 0 is no decision.
enum RipDecision : uint32_t {
    RIP_DECISION_DISCONNECT = 0x10,
    RIP_DECISION_CONTINUE = 0x20,
};

// The direction or role field of a destination body.
inline constexpr uint32_t kRipTransmit = 16;
inline constexpr uint32_t kRipReceive = 32;

inline constexpr size_t kRipHeaderBytes = 8;
// Bodies are at most this long; a longer announced body is read as its
// first kRipMaxBody bytes.
inline constexpr size_t kRipMaxBody = 1024;

inline constexpr size_t kRipErrorBytes = 8;
inline constexpr size_t kRipVersionBytes = 74;
inline constexpr size_t kRipCodingBytes = 16;
inline constexpr size_t kRipNetworkBytes = 104;
inline constexpr size_t kRipIsdnBytes = 84;
inline constexpr size_t kRipMulticastBytes = 100;
inline constexpr size_t kRipAnswerBytes = 8;
inline constexpr size_t kRipBandwidthBytes = 12;
inline constexpr size_t kRipDecisionBytes = 4;
inline constexpr size_t kRipRemoteInfoBytes = 110;
inline constexpr size_t kRipEndedBytes = 88;
inline constexpr size_t kRipStateBytes = 4;

// Every decoder below reads a body of any size: bytes missing from the end
// of the layout read as zero, bytes beyond it are ignored, and a text field
// without its NUL ends at the field's end. Encoders cut a text to its field
// less one byte and zero-fill the rest. Any thread.

struct RipHeader {
    uint32_t command = 0;
    uint32_t bodySize = 0;
};
void EncodeRipHeader(const RipHeader& header, uint8_t out[kRipHeaderBytes]);
RipHeader DecodeRipHeader(const uint8_t in[kRipHeaderBytes]);

// RIP_PROTOCOL_ERROR and RIP_MESSAGE_ERROR.
struct RipErrorBody {
    uint32_t id = 0;  // the command the error concerns
    uint32_t reason = 0;
};
std::vector<uint8_t> EncodeRipError(const RipErrorBody& body);
RipErrorBody DecodeRipError(const uint8_t* body, size_t size);

// The reply to RIP_VERSION.
struct RipVersionBody {
    uint16_t major = 1;
    uint16_t minor = 1;
    std::string product;      // 20 bytes
    std::string edition;      // 25 bytes
    std::string versionText;  // 10 bytes
    std::string buildDate;    // 15 bytes
};
std::vector<uint8_t> EncodeRipVersion(const RipVersionBody& body);
RipVersionBody DecodeRipVersion(const uint8_t* body, size_t size);

// RIP_SET_ENCODER, RIP_ENCODER_INFO and RIP_DECODER_INFO: four fields of
// the session's coding record.
struct RipCodingBody {
    int32_t codingType = 0;
    int32_t codingRate = 0;  // bit/s
    int32_t samplerate = 0;  // Hz
    int32_t deviceMode = 0;
    bool operator==(const RipCodingBody&) const = default;
};
std::vector<uint8_t> EncodeRipCoding(const RipCodingBody& body);
RipCodingBody DecodeRipCoding(const uint8_t* body, size_t size);

// RIP_MAKE_CONNECTION and RIP_DESTINATION_INFO. The layout depends on
// media: network (104 bytes: address, port, network type, Type 3 option,
// proxy flag, direction), ISDN (84 bytes: the two numbers) or multicast
// (100 bytes: group address, port, network type, Type 3 option, role).
struct RipDestinationBody {
    uint32_t media = 0;
    std::string address;  // network and multicast, 80 bytes
    std::string isdn1;    // ISDN, 40 bytes each
    std::string isdn2;
    uint32_t port = 0;
    int32_t netType = 0;
    int32_t netSubType = 0;
    uint32_t useProxy = 0;   // network
    uint32_t direction = 0;  // network: direction; multicast: role
};
// The layout of body.media; only the media word for another medium.
std::vector<uint8_t> EncodeRipDestination(const RipDestinationBody& body);
RipDestinationBody DecodeRipDestination(const uint8_t* body, size_t size);

// RIP_ANSWER_SETTINGS.
struct RipAnswerBody {
    uint32_t mediaMask = 0;
    uint32_t flags = 0;  // any of 0x11: network calls answered; 0x20: ISDN calls answered
};
std::vector<uint8_t> EncodeRipAnswer(const RipAnswerBody& body);
RipAnswerBody DecodeRipAnswer(const uint8_t* body, size_t size);

// RIP_BANDWIDTH_INFO from the codec: a shortfall. (To the codec the body is
// a single RipDecision word.)
struct RipBandwidthBody {
    uint32_t media = RIP_MEDIA_NETWORK;
    uint32_t needed = 0;    // bit/s
    uint32_t measured = 0;  // bit/s
};
std::vector<uint8_t> EncodeRipBandwidth(const RipBandwidthBody& body);
RipBandwidthBody DecodeRipBandwidth(const uint8_t* body, size_t size);

// RIP_REMOTE_INFO: who the other codec of the call is.
struct RipRemoteInfoBody {
    std::string name;         // 40 bytes
    std::string product;      // 20 bytes
    std::string edition;      // 25 bytes
    std::string versionText;  // 10 bytes, at most 7 characters
    std::string buildDate;    // 15 bytes
};
std::vector<uint8_t> EncodeRipRemoteInfo(const RipRemoteInfoBody& body);
RipRemoteInfoBody DecodeRipRemoteInfo(const uint8_t* body, size_t size);

// RIP_CONNECTION_ENDED.
struct RipEndedBody {
    int32_t kind = 0;   // destination kind of the call that ended
    int32_t cause = 0;  // the engine's error code
    std::string text;   // 80 bytes: the cause as shown to the user
};
std::vector<uint8_t> EncodeRipEnded(const RipEndedBody& body);
RipEndedBody DecodeRipEnded(const uint8_t* body, size_t size);

// A body of one 32-bit word: RIP_CONNECTION_STATE, the bandwidth decision.
std::vector<uint8_t> EncodeRipWord(uint32_t value);
uint32_t DecodeRipWord(const uint8_t* body, size_t size);

// The name of a command ("RIP_VERSION"); nullptr for an unknown code.
const char* RipCommandName(uint32_t command);

}  // namespace kestrel
