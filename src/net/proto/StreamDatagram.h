// The datagrams of the audio stream: a 6-byte header and a payload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel {

inline constexpr uint8_t kStreamMagic = 0xA1;
inline constexpr size_t kStreamHeaderBytes = 6;
// Largest payload sent, and largest after an enciphered payload is rounded
// up to whole cipher blocks.
inline constexpr size_t kMaxStreamPayload = 1400;
inline constexpr size_t kMaxEncipheredPayload = 1408;
// Largest datagram accepted on receipt.
inline constexpr size_t kMaxStreamDatagram = 1500;

enum StreamPacketType : uint8_t {
    PT_AUDIO = 10,               // coded audio bytes
    PT_CONTROL_CLEAR = 11,       // a control message in clear (accepted, never sent)
    PT_CONTROL_ENCIPHERED = 27,  // a control message enciphered with the stream key
};

// The header fields (multi-byte fields little-endian on the wire).
struct StreamHeader {
    uint8_t Magic = kStreamMagic;
    uint8_t PacketType = 0;
    uint16_t Seq = 0;     // the sender's datagram counter, wraps
    uint16_t Length = 0;  // payload bytes; the datagram is Length + 6 bytes
};

// Writes the 6-byte header into out. Any thread.
void WriteStreamHeader(const StreamHeader& header, uint8_t out[kStreamHeaderBytes]);

// Reads the header of a received datagram and checks it: 1 to 1500 bytes,
// the magic byte, and a size of exactly Length + 6. False when the bytes are
// not a stream datagram. The payload then starts at data + 6. Any thread.
bool ParseStreamDatagram(const uint8_t* data, size_t size, StreamHeader& header);

// The payload length of a datagram built from n bytes: n cut to 1400, and
// for an enciphered control message rounded up to whole 16-byte blocks.
// Any thread.
size_t StreamPayloadLength(uint8_t packetType, size_t n);

}  // namespace kestrel
