// The engine's control messages inside a call: types and payload encoding.
#include "app/ControlMessages.h"

#include <algorithm>

#include "base/ByteReader.h"
#include "base/ByteWriter.h"

namespace kestrel {
namespace {

// ToArray copies at most N bytes from the writer into a zero-filled array, so a writer holding
// fewer than N bytes leaves the tail at zero and any bytes past N are dropped.
template <size_t N>
std::array<uint8_t, N> ToArray(const ByteWriter& w) {
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N && i < w.size(); ++i) out[i] = w.bytes()[i];
    return out;
}

}  // namespace

std::array<uint8_t, ProbeRecord::kBytes> ProbeRecord::Encode() const {
    ByteWriter w(kBytes);
    // The order of this list is the wire order that Decode reads back one value at a time; eight
    // four-byte values fill kBytes (32) exactly.
    for (int32_t v : {size, step, netType, callerTime, answererTime, maxRtt, minRtt, blockSize}) w.I32(v);
    return ToArray<kBytes>(w);
}

ProbeRecord ProbeRecord::Decode(const uint8_t in[kBytes]) {
    ByteReader r(in, kBytes);
    ProbeRecord p;
    p.size = r.I32();
    p.step = r.I32();
    p.netType = r.I32();
    p.callerTime = r.I32();
    p.answererTime = r.I32();
    p.maxRtt = r.I32();
    p.minRtt = r.I32();
    p.blockSize = r.I32();
    return p;
}

std::array<uint8_t, LinkModes::kBytes> LinkModes::Encode() const {
    ByteWriter w(kBytes);
    w.I32(netType);
    w.I32(netSubType);
    w.I32(fixedDelayMs);
    return ToArray<kBytes>(w);
}

LinkModes LinkModes::Decode(const uint8_t in[kBytes]) {
    ByteReader r(in, kBytes);
    LinkModes m;
    m.netType = r.I32();
    m.netSubType = r.I32();
    m.fixedDelayMs = r.I32();
    return m;
}

std::array<uint8_t, LossProtection::kBytes> LossProtection::Encode() const {
    ByteWriter w(kBytes);
    w.U32(capabilities);
    w.I32(lossPercent);
    return ToArray<kBytes>(w);
}

LossProtection LossProtection::Decode(const uint8_t in[kBytes]) {
    ByteReader r(in, kBytes);
    LossProtection m;
    m.capabilities = r.U32();
    // A peer's out-of-range loss is clamped rather than rejected, e.g. 250 becomes 100 and -5
    // becomes 0.
    m.lossPercent = std::clamp(r.I32(), 0, 100);
    return m;
}

// The record writes its own bytes into a zero-filled array of VersionRecord::kBytes.
std::array<uint8_t, VersionRecord::kBytes> EncodeVersion(const VersionRecord& record) {
    std::array<uint8_t, VersionRecord::kBytes> out{};
    record.ToBytes(out.data());
    return out;
}

}  // namespace kestrel
