// The engine's control messages inside a call: payload encoding (the types are in
// net/proto/ControlMessage.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/proto/ControlMessage.h"
#include "store/VersionRecord.h"

namespace kestrel {

// One step of the round-trip measurement: eight little-endian signed 32-bit
// values. The calling side counts the steps; -1 marks the last probe.
struct ProbeRecord {
    static constexpr size_t kBytes = 32;
    static constexpr int32_t kLastStep = -1;

    int32_t size = kBytes;
    int32_t step = 0;
    int32_t netType = 0;
    int32_t callerTime = 0;    // caller's clock (ms) when it last sent the probe
    int32_t answererTime = 0;  // answerer's clock when it last sent it; 0 before its first echo
    int32_t maxRtt = 0;        // largest round trip seen (ms)
    int32_t minRtt = 0;        // smallest round trip seen (ms); 0 = none yet
    int32_t blockSize = 0;     // bytes per test block of the throughput phase

    std::array<uint8_t, kBytes> Encode() const;
    // Reads kBytes bytes (a short message arrives zero-filled).
    static ProbeRecord Decode(const uint8_t in[kBytes]);
    bool operator==(const ProbeRecord&) const = default;
};

// The buffering mode the calling side announces (message 40).
struct LinkModes {
    static constexpr size_t kBytes = 12;

    int32_t netType = 0;
    int32_t netSubType = 0;
    int32_t fixedDelayMs = 0;

    std::array<uint8_t, kBytes> Encode() const;
    static LinkModes Decode(const uint8_t in[kBytes]);
    bool operator==(const LinkModes&) const = default;
};

// What a side does against loss (message 60): two little-endian 32-bit
// values, the kLp* capability bits and the loss in percent (0-100) that the
// sender measures on the audio it receives.
struct LossProtection {
    static constexpr size_t kBytes = 8;
    // The sender decodes the in-band redundancy of Opus packets, so the
    // other side may add it.
    static constexpr uint32_t kLpDecodesRedundancy = 1;

    uint32_t capabilities = 0;
    int32_t lossPercent = 0;

    std::array<uint8_t, kBytes> Encode() const;
    // Reads kBytes bytes (a short message arrives zero-filled); the loss is
    // kept within 0-100.
    static LossProtection Decode(const uint8_t in[kBytes]);
    bool operator==(const LossProtection&) const = default;
};

std::array<uint8_t, VersionRecord::kBytes> EncodeVersion(const VersionRecord& record);

}  // namespace kestrel
