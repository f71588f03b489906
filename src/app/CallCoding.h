// The coding rules of a call: answer settings, the answer coding, output smoothing and rates.
#pragma once

#include <cstdint>
#include <optional>

#include "codec/CodingParams.h"

namespace kestrel {

class CSettings;

// How this side answers an incoming call of one kind.
struct AnswerSettings {
    int32_t codingType = 0;  // -1: the caller's type
    int32_t codingRate = 0;
    int32_t samplerate = 0;  // -1: the caller's
    int32_t deviceMode = 0;  // -1: the caller's
    bool sameSettings = false;
    bool forceMono = false;
    bool notifyAcceptCalls = false;
};

// Reads the answer settings of a kind: Internet all of them (force mono only
// with same settings), ISDN without the rate and with same settings off,
// Network all but force mono, Multicast none (notify off).
// Any thread.
AnswerSettings ReadAnswerSettings(const CSettings& settings, int32_t kind);

// This side's transmit coding for an incoming call, from the coding the
// caller sends; nullopt when the caller sends no coding. shortFrames is the
// FastCPU setting. The result is completed, so its frame size fits its
// format; for a forced mono copy the (capped) rate is kept.
std::optional<CodingParams> ChooseAnswerCoding(const CodingParams& receive, const AnswerSettings& answer,
                                               int32_t kind, bool shortFrames);

// Parameters of the audio hub's SetSmoothing for a call.
struct Smoothing {
    int32_t inputParam = 0;
    int32_t outputParam = 0;
    int32_t flag = 0;
    bool operator==(const Smoothing&) const = default;
};

// The output smoothing of a buffering mode and kind; nullopt for an unknown
// NetType (smoothing is then left as it is).
std::optional<Smoothing> OutputSmoothing(int32_t netType, int32_t kind);

// bit/s over a statistics period: bytes * 8000 / elapsedMs; nullopt when no
// time elapsed (the rates then stay as they are).
std::optional<int32_t> PeriodRate(uint32_t bytes, uint32_t elapsedMs);

}  // namespace kestrel
