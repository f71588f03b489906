// The datagrams of the audio stream: a 6-byte header and a payload.
#include "net/proto/StreamDatagram.h"

#include "net/proto/WireBytes.h"

namespace kestrel {

// Stores Seq and Length low byte first, the order ParseStreamDatagram reads them back in.
void WriteStreamHeader(const StreamHeader& header, uint8_t out[kStreamHeaderBytes]) {
    out[0] = header.Magic;
    out[1] = header.PacketType;
    wire::PutLe16(out + 2, header.Seq);
    wire::PutLe16(out + 4, header.Length);
}

// Anything under six bytes or over kMaxStreamDatagram is refused before a byte is read. Otherwise
// header is filled even when the result is false. A 26-byte datagram passes only with Length 20.
bool ParseStreamDatagram(const uint8_t* data, size_t size, StreamHeader& header) {
    if (data == nullptr || size < kStreamHeaderBytes || size > kMaxStreamDatagram) return false;
    header.Magic = data[0];
    header.PacketType = data[1];
    header.Seq = wire::GetLe16(data + 2);
    header.Length = wire::GetLe16(data + 4);
    return header.Magic == kStreamMagic && size == header.Length + kStreamHeaderBytes;
}

size_t StreamPayloadLength(uint8_t packetType, size_t n) {
    if (n > kMaxStreamPayload) n = kMaxStreamPayload;
    // Rounds up to whole 16-byte blocks: n = 1401 is cut to 1400 and then becomes 1408, and n = 17
    // becomes 32.
    if (packetType == PT_CONTROL_ENCIPHERED) n = (n + 15) / 16 * 16;
    return n;
}

}  // namespace kestrel
