// The remote-control messages: codes, the 8-byte header and every body layout, encoded and decoded.
#include "remote/proto/RipMessages.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/ByteReader.h"
#include "base/ByteWriter.h"

namespace kestrel {
namespace {

// A reader over the first N bytes of a body, the missing ones zero.
template <size_t N>
class PaddedBody {
public:
    // The array starts zeroed and at most N bytes are copied in, so a null or short body leaves
    // the tail zero and a longer one is cut to N; with N = 8 and a 5-byte body, bytes 5 to 7 stay
    // 0.
    PaddedBody(const uint8_t* body, size_t size) {
        if (body != nullptr) std::memcpy(bytes_.data(), body, std::min(size, N));
    }
    // The reader is given all N bytes rather than the received size, so every field of the layout
    // can be read and the ones past a short body come out as zero.
    ByteReader Reader() const { return ByteReader(bytes_.data(), N); }

private:
    std::array<uint8_t, N> bytes_{};
};

}  // namespace

// Each word is written least significant byte first: byte i is the value shifted right by 8*i, so
// command 0x00020010 goes out as 10 00 02 00, followed by the four bytes of bodySize.
void EncodeRipHeader(const RipHeader& header, uint8_t out[kRipHeaderBytes]) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(header.command >> (8 * i));
        out[4 + i] = static_cast<uint8_t>(header.bodySize >> (8 * i));
    }
}

RipHeader DecodeRipHeader(const uint8_t in[kRipHeaderBytes]) {
    ByteReader r(in, kRipHeaderBytes);
    RipHeader h;
    // The fields are read in the order EncodeRipHeader writes them: command, then bodySize.
    h.command = r.U32();
    h.bodySize = r.U32();
    return h;
}

std::vector<uint8_t> EncodeRipError(const RipErrorBody& body) {
    ByteWriter w(kRipErrorBytes);
    w.U32(body.id);
    w.U32(body.reason);
    return w.Take();
}

RipErrorBody DecodeRipError(const uint8_t* body, size_t size) {
    PaddedBody<kRipErrorBytes> padded(body, size);
    ByteReader r = padded.Reader();
    RipErrorBody e;
    e.id = r.U32();
    e.reason = r.U32();
    return e;
}

// The fields add up to kRipVersionBytes: 2 + 2 + 20 + 25 + 10 + 15 = 74.
std::vector<uint8_t> EncodeRipVersion(const RipVersionBody& body) {
    ByteWriter w(kRipVersionBytes);
    w.U16(body.major);
    w.U16(body.minor);
    w.FixedString(body.product, 20);
    w.FixedString(body.edition, 25);
    w.FixedString(body.versionText, 10);
    w.FixedString(body.buildDate, 15);
    return w.Take();
}

RipVersionBody DecodeRipVersion(const uint8_t* body, size_t size) {
    PaddedBody<kRipVersionBytes> padded(body, size);
    ByteReader r = padded.Reader();
    RipVersionBody v;
    v.major = r.U16();
    v.minor = r.U16();
    v.product = r.FixedString(20);
    v.edition = r.FixedString(25);
    v.versionText = r.FixedString(10);
    v.buildDate = r.FixedString(15);
    return v;
}

// Four 4-byte signed fields make the 16 bytes of kRipCodingBytes.
std::vector<uint8_t> EncodeRipCoding(const RipCodingBody& body) {
    ByteWriter w(kRipCodingBytes);
    w.I32(body.codingType);
    w.I32(body.codingRate);
    w.I32(body.samplerate);
    w.I32(body.deviceMode);
    return w.Take();
}

RipCodingBody DecodeRipCoding(const uint8_t* body, size_t size) {
    PaddedBody<kRipCodingBytes> padded(body, size);
    ByteReader r = padded.Reader();
    RipCodingBody c;
    c.codingType = r.I32();
    c.codingRate = r.I32();
    c.samplerate = r.I32();
    c.deviceMode = r.I32();
    return c;
}

std::vector<uint8_t> EncodeRipDestination(const RipDestinationBody& body) {
    // The writer is sized for the longest layout; network writes 4 + 80 + 5 × 4 = 104 bytes, ISDN
    // 4 + 40 + 40 = 84, and multicast 4 + 80 + 4 × 4 = 100.
    ByteWriter w(kRipNetworkBytes);
    w.U32(body.media);
    switch (body.media) {
        case RIP_MEDIA_NETWORK:
            w.FixedString(body.address, 80);
            w.U32(body.port);
            w.I32(body.netType);
            w.I32(body.netSubType);
            w.U32(body.useProxy);
            w.U32(body.direction);
            break;
        case RIP_MEDIA_ISDN:
            w.FixedString(body.isdn1, 40);
            w.FixedString(body.isdn2, 40);
            break;
        // Multicast is the network layout without the useProxy word.
        case RIP_MEDIA_MULTICAST:
            w.FixedString(body.address, 80);
            w.U32(body.port);
            w.I32(body.netType);
            w.I32(body.netSubType);
            w.U32(body.direction);
            break;
        default:
            break;
    }
    return w.Take();
}

RipDestinationBody DecodeRipDestination(const uint8_t* body, size_t size) {
    PaddedBody<kRipNetworkBytes> padded(body, size);  // the longest layout
    ByteReader r = padded.Reader();
    RipDestinationBody d;
    d.media = r.U32();
    switch (d.media) {
        case RIP_MEDIA_NETWORK:
        case RIP_MEDIA_MULTICAST:
            d.address = r.FixedString(80);
            d.port = r.U32();
            d.netType = r.I32();
            d.netSubType = r.I32();
            // Only the network layout has useProxy, so direction sits at offset 100 for network
            // and at offset 96 for multicast (4 + 80 + 4 + 4 + 4).
            if (d.media == RIP_MEDIA_NETWORK) d.useProxy = r.U32();
            d.direction = r.U32();
            break;
        case RIP_MEDIA_ISDN:
            d.isdn1 = r.FixedString(40);
            d.isdn2 = r.FixedString(40);
            break;
        // For an unknown medium only media is set; every other field keeps its default of empty or
        // 0.
        default:
            break;
    }
    return d;
}

std::vector<uint8_t> EncodeRipAnswer(const RipAnswerBody& body) {
    ByteWriter w(kRipAnswerBytes);
    w.U32(body.mediaMask);
    w.U32(body.flags);
    return w.Take();
}

RipAnswerBody DecodeRipAnswer(const uint8_t* body, size_t size) {
    PaddedBody<kRipAnswerBytes> padded(body, size);
    ByteReader r = padded.Reader();
    RipAnswerBody a;
    a.mediaMask = r.U32();
    a.flags = r.U32();
    return a;
}

std::vector<uint8_t> EncodeRipBandwidth(const RipBandwidthBody& body) {
    ByteWriter w(kRipBandwidthBytes);
    w.U32(body.media);
    w.U32(body.needed);
    w.U32(body.measured);
    return w.Take();
}

RipBandwidthBody DecodeRipBandwidth(const uint8_t* body, size_t size) {
    PaddedBody<kRipBandwidthBytes> padded(body, size);
    ByteReader r = padded.Reader();
    RipBandwidthBody b;
    b.media = r.U32();
    b.needed = r.U32();
    b.measured = r.U32();
    return b;
}

// 40 + 20 + 25 + 10 + 15 gives the 110 bytes of kRipRemoteInfoBytes.
std::vector<uint8_t> EncodeRipRemoteInfo(const RipRemoteInfoBody& body) {
    ByteWriter w(kRipRemoteInfoBytes);
    w.FixedString(body.name, 40);
    w.FixedString(body.product, 20);
    w.FixedString(body.edition, 25);
    // Byte 7 of the version field is always 0.
    w.FixedString(std::string_view(body.versionText).substr(0, 7), 10);
    w.FixedString(body.buildDate, 15);
    return w.Take();
}

RipRemoteInfoBody DecodeRipRemoteInfo(const uint8_t* body, size_t size) {
    PaddedBody<kRipRemoteInfoBytes> padded(body, size);
    ByteReader r = padded.Reader();
    RipRemoteInfoBody i;
    i.name = r.FixedString(40);
    i.product = r.FixedString(20);
    i.edition = r.FixedString(25);
    // The decoder does not apply the 7-character cut and reads up to the full 10-byte field.
    i.versionText = r.FixedString(10);
    i.buildDate = r.FixedString(15);
    return i;
}

// 4 + 4 + 80 gives the 88 bytes of kRipEndedBytes.
std::vector<uint8_t> EncodeRipEnded(const RipEndedBody& body) {
    ByteWriter w(kRipEndedBytes);
    w.I32(body.kind);
    w.I32(body.cause);
    w.FixedString(body.text, 80);
    return w.Take();
}

RipEndedBody DecodeRipEnded(const uint8_t* body, size_t size) {
    PaddedBody<kRipEndedBytes> padded(body, size);
    ByteReader r = padded.Reader();
    RipEndedBody e;
    e.kind = r.I32();
    e.cause = r.I32();
    e.text = r.FixedString(80);
    return e;
}

std::vector<uint8_t> EncodeRipWord(uint32_t value) {
    ByteWriter w(4);
    w.U32(value);
    return w.Take();
}

// A null or empty body gives 0, which is the value that means no decision for the bandwidth word.
uint32_t DecodeRipWord(const uint8_t* body, size_t size) {
    PaddedBody<4> padded(body, size);
    return padded.Reader().U32();
}

// The names are string literals with static storage, so the pointer stays valid; for an unknown
// code the result is nullptr, and a caller must check for it before printing.
const char* RipCommandName(uint32_t command) {
    switch (command) {
        case RIP_PROTOCOL_ERROR:
            return "RIP_PROTOCOL_ERROR";
        case RIP_VERSION:
            return "RIP_VERSION";
        case RIP_MAKE_CONNECTION:
            return "RIP_MAKE_CONNECTION";
        case RIP_STOP_CONNECTION:
            return "RIP_STOP_CONNECTION";
        case RIP_SET_ENCODER:
            return "RIP_SET_ENCODER";
        case RIP_ANSWER_SETTINGS:
            return "RIP_ANSWER_SETTINGS";
        case RIP_CONNECTION_STATE:
            return "RIP_CONNECTION_STATE";
        case RIP_DESTINATION_INFO:
            return "RIP_DESTINATION_INFO";
        case RIP_BANDWIDTH_INFO:
            return "RIP_BANDWIDTH_INFO";
        case RIP_REMOTE_INFO:
            return "RIP_REMOTE_INFO";
        case RIP_ENCODER_INFO:
            return "RIP_ENCODER_INFO";
        case RIP_DECODER_INFO:
            return "RIP_DECODER_INFO";
        case RIP_CONNECTION_ENDED:
            return "RIP_CONNECTION_ENDED";
        case RIP_MESSAGE_ERROR:
            return "RIP_MESSAGE_ERROR";
        default:
            return nullptr;
    }
}

}  // namespace kestrel
