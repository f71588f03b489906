// The parameter message: a side's coding and buffering mode, sent as MSG_PARAMS.
#include "net/proto/ParamsMessage.h"

#include "net/proto/WireBytes.h"

namespace kestrel {

void EncodeParamsMessage(const ParamsMessage& message, uint8_t out[kParamsMessageBytes]) {
    // The coding record fills bytes 0 to 71.
    message.Params.ToBytes(out);
    // Bytes 72 to 75 are always written as 1, 0, 0, 0. The decoder never reads them.
    out[72] = 1;
    out[73] = 0;
    out[74] = 0;
    out[75] = 0;
    // The cast keeps the bit pattern, so a negative value survives the round trip through GetLe32.
    wire::PutLe32(out + 76, static_cast<uint32_t>(message.PeerSettingsValid));
    wire::PutLe32(out + 80, static_cast<uint32_t>(message.NetType));
    wire::PutLe32(out + 84, static_cast<uint32_t>(message.NetSubType));
    wire::PutLe32(out + 88, static_cast<uint32_t>(message.FixedDelayMs));
}

bool DecodeParamsMessage(const uint8_t* data, size_t len, ParamsMessage& message) {
    // Any other length is refused before a byte is read, so FromBytes always has at least 72
    // bytes.
    if (data == nullptr || len != kParamsMessageBytes) return false;
    message.Params = CodingParams::FromBytes(data);
    message.PeerSettingsValid = static_cast<int32_t>(wire::GetLe32(data + 76));
    message.NetType = static_cast<int32_t>(wire::GetLe32(data + 80));
    message.NetSubType = static_cast<int32_t>(wire::GetLe32(data + 84));
    message.FixedDelayMs = static_cast<int32_t>(wire::GetLe32(data + 88));
    return true;
}

}  // namespace kestrel
