// Control messages inside the stream: type, length, checksum and data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel {

inline constexpr size_t kControlHeaderBytes = 12;
// Most data bytes a sender puts into one control message, and the most the
// receiving engine reads of one.
inline constexpr size_t kMaxControlData = 1400;

// Every control message type the two sides exchange. The stream transport
// handles keep-alive, parameters and hang-up itself and hands every other
// type to the connection engine, which discards the types it does not know.
enum ControlMessageType : int32_t {
    MSG_KEEPALIVE = 1,    // no data; the transport keeps the call up with it
    MSG_PARAMS = 10,      // the sender's coding and buffering mode (transport)
    MSG_VERSION = 20,     // the sender's version record (engine)
    MSG_PROBE = 30,       // one step of the round-trip measurement (engine)
    MSG_LINK_MODES = 40,  // the buffering mode the calling side announces (engine)
    MSG_HANGUP = 50,      // no data; the sender ends the call (transport)
    // Our own: what the sender does against loss (engine). A peer that does
    // not know the type discards it, so nothing changes with it.
    MSG_LOSS_PROTECTION = 60,
};

// "keepalive", "params", "version", "probe", "link-modes", "hangup",
// "loss-protection"; "" for any other type. Any thread.
const char* ControlMessageTypeName(int32_t type);

// The checksum of a message whose header and dataLength data bytes start at
// message: the sum over every byte position i of (i + the byte read as a
// signed 8-bit value), with the 4 checksum bytes taken as zero, as a 32-bit
// integer that wraps. Any thread.
int32_t ControlChecksum(const uint8_t* message, size_t dataLength);

// Writes the message (header, checksum, data) into out. Returns its size,
// 12 + len; 0 when len exceeds 1400 or out has less room. Any thread.
size_t EncodeControlMessage(int32_t msgType, const void* data, size_t len, uint8_t* out, size_t capacity);

// A checked message inside a received payload; Data points into it.
struct ControlMessageView {
    int32_t MsgType = 0;
    int32_t MsgLength = 0;
    const uint8_t* Data = nullptr;
};

// Checks a received payload of length bytes (after deciphering; pad bytes
// may follow the message): it must hold the 12-byte header and MsgLength
// data bytes, MsgLength must not be negative, and the checksum must match.
// False otherwise. Any thread.
bool DecodeControlMessage(const uint8_t* payload, size_t length, ControlMessageView& view);

}  // namespace kestrel
