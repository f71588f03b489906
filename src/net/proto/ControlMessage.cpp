// Control messages inside the stream: type, length, checksum and data.
#include "net/proto/ControlMessage.h"

#include <cstring>

#include "net/proto/WireBytes.h"

namespace kestrel {
namespace {

constexpr size_t kChecksumOffset = 8;

void PutI32(uint8_t* out, int32_t value) {
    wire::PutLe32(out, static_cast<uint32_t>(value));
}
int32_t GetI32(const uint8_t* in) {
    return static_cast<int32_t>(wire::GetLe32(in));
}

}  // namespace

const char* ControlMessageTypeName(int32_t type) {
    // No default, so that -Wswitch reports a type added to the enumeration
    // without a name here.
    switch (static_cast<ControlMessageType>(type)) {
        case MSG_KEEPALIVE:
            return "keepalive";
        case MSG_PARAMS:
            return "params";
        case MSG_VERSION:
            return "version";
        case MSG_PROBE:
            return "probe";
        case MSG_LINK_MODES:
            return "link-modes";
        case MSG_HANGUP:
            return "hangup";
        case MSG_LOSS_PROTECTION:
            return "loss-protection";
    }
    // Reached for any value outside the enumeration, since no case matches it.
    return "";
}

int32_t ControlChecksum(const uint8_t* message, size_t dataLength) {
    const size_t total = kControlHeaderBytes + dataLength;
    uint32_t sum = 0;
    // Each position adds its index even where the byte is skipped: a 12-byte all-zero header sums
    // 0 + 1 + ... + 11 = 66, and a byte 0xFF at position 2 contributes 2 + (-1) = 1.
    for (size_t i = 0; i < total; ++i) {
        // Skipping the checksum bytes lets the same function compute the value before it is stored
        // and check it after.
        const bool inChecksum = i >= kChecksumOffset && i < kChecksumOffset + 4;
        const int8_t byte = inChecksum ? 0 : static_cast<int8_t>(message[i]);
        sum += static_cast<uint32_t>(i) + static_cast<uint32_t>(static_cast<int32_t>(byte));
    }
    return static_cast<int32_t>(sum);
}

size_t EncodeControlMessage(int32_t msgType, const void* data, size_t len, uint8_t* out, size_t capacity) {
    // len is checked against 1400 before the capacity sum, so 12 + len cannot overflow.
    if (len > kMaxControlData || out == nullptr || capacity < kControlHeaderBytes + len) return 0;
    // A zero-length message may have a null data pointer.
    if (len > 0 && data == nullptr) return 0;
    PutI32(out, msgType);
    PutI32(out + 4, static_cast<int32_t>(len));
    PutI32(out + kChecksumOffset, 0);
    if (len > 0) std::memcpy(out + kControlHeaderBytes, data, len);
    // Computed last, after the data copy, because it covers the data bytes.
    PutI32(out + kChecksumOffset, ControlChecksum(out, len));
    return kControlHeaderBytes + len;
}

bool DecodeControlMessage(const uint8_t* payload, size_t length, ControlMessageView& view) {
    if (payload == nullptr || length < kControlHeaderBytes) return false;
    // length - kControlHeaderBytes below cannot wrap, since the first check ensured length is at
    // least 12.
    const int32_t msgLength = GetI32(payload + 4);
    // A negative length would pass the length check and then be used as a
    // copy size; no sender writes one.
    if (msgLength < 0 || static_cast<size_t>(msgLength) > length - kControlHeaderBytes) return false;
    // The checksum covers only the header and msgLength data bytes, so pad bytes after the message
    // do not affect it.
    if (GetI32(payload + kChecksumOffset) != ControlChecksum(payload, static_cast<size_t>(msgLength))) {
        return false;
    }
    // view is written only on success; on false it keeps its previous contents, and Data stays
    // valid only while payload does.
    view.MsgType = GetI32(payload);
    view.MsgLength = msgLength;
    view.Data = payload + kControlHeaderBytes;
    return true;
}

}  // namespace kestrel
