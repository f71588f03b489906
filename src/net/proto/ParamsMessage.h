// The parameter message: a side's coding and buffering mode, sent as MSG_PARAMS.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/CodingParams.h"

namespace kestrel {

inline constexpr size_t kParamsMessageBytes = 92;

struct ParamsMessage {
    CodingParams Params = CodingParams::Cleared();  // the format the sender encodes
    int32_t PeerSettingsValid = 1;
    int32_t NetType = 0;  // the buffering mode in force at the sender
    int32_t NetSubType = 0;
    int32_t FixedDelayMs = 0;
};

// The 92 data bytes: the 72-byte coding record, then 1, 0 and two unused
// bytes, then PeerSettingsValid, NetType, NetSubType and FixedDelayMs as
// little-endian 32-bit values. Any thread.
void EncodeParamsMessage(const ParamsMessage& message, uint8_t out[kParamsMessageBytes]);

// False unless len is exactly 92. Bytes 72 to 75 are not looked at.
// Any thread.
bool DecodeParamsMessage(const uint8_t* data, size_t len, ParamsMessage& message);

}  // namespace kestrel
