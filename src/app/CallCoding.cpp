// The coding rules of a call: answer settings, the answer coding, output smoothing and rates.
#include "app/CallCoding.h"

#include <algorithm>
#include <cstdint>

#include "store/DestinationKind.h"
#include "store/Settings.h"

namespace kestrel {

// Each kind reads only the fields it uses, and the rest keep the struct's defaults. ISDN leaves
// codingRate at 0 and sameSettings false, and a kind outside the three cases returns every field
// at its default.
AnswerSettings ReadAnswerSettings(const CSettings& settings, int32_t kind) {
    AnswerSettings a;
    switch (kind) {
        case DK_INTERNET:
            a.codingType = settings.GetAnswerCodingType(kind);
            a.codingRate = settings.GetAnswerCodingRate(kind);
            a.samplerate = settings.GetAnswerSamplerate(kind);
            a.deviceMode = settings.GetAnswerDeviceMode(kind);
            a.sameSettings = settings.GetAnswerSameSettings(kind) != 0;
            // forceMono is read only when sameSettings is on, because ChooseAnswerCoding applies
            // it only where it copies the caller's coding.
            if (a.sameSettings) a.forceMono = settings.GetINetAnswerForceMono() != 0;
            a.notifyAcceptCalls = settings.GetAnswerNotifyAcceptCalls(kind) != 0;
            break;
        case DK_ISDN:
            a.codingType = settings.GetAnswerCodingType(kind);
            a.samplerate = settings.GetAnswerSamplerate(kind);
            a.deviceMode = settings.GetAnswerDeviceMode(kind);
            a.notifyAcceptCalls = settings.GetAnswerNotifyAcceptCalls(kind) != 0;
            break;
        case DK_NETWORK:
            a.codingType = settings.GetAnswerCodingType(kind);
            a.codingRate = settings.GetAnswerCodingRate(kind);
            a.samplerate = settings.GetAnswerSamplerate(kind);
            a.deviceMode = settings.GetAnswerDeviceMode(kind);
            a.sameSettings = settings.GetAnswerSameSettings(kind) != 0;
            a.notifyAcceptCalls = settings.GetAnswerNotifyAcceptCalls(kind) != 0;
            break;
        default:
            break;
    }
    return a;
}

std::optional<CodingParams> ChooseAnswerCoding(const CodingParams& receive, const AnswerSettings& answer,
                                               int32_t kind, bool shortFrames) {
    if (receive.CodingType == CT_NONE) return std::nullopt;
    CodingParams out;
    // The answer mirrors the caller's coding in four cases: same settings are on, the caller only
    // transmits, or the caller uses either G.711 type. In each of these no answer setting is
    // consulted, apart from forceMono.
    if (answer.sameSettings || receive.Direction == DIR_TRANSMIT_ONLY || receive.CodingType == CT_G711 ||
        receive.CodingType == CT_G711_ALT) {
        out = receive;
        // Example: a stereo MPEG L2 call at 384000 bit/s under forceMono becomes mono at 192000,
        // while one at 128000 keeps 128000. A coding that is already mono is returned untouched.
        if (answer.forceMono && out.DeviceMode != DM_MONO) {
            out.DeviceMode = DM_MONO;
            if (out.CodingType == CT_MPEG_L2) out.CodingRate = std::min(out.CodingRate, 192000);
            if (out.CodingType == CT_OPUS_MUSIC) out.CodingRate = std::min(out.CodingRate, 256000);
            // The frame size follows the channel count and the rate.
            out.FrameBytes = 0;
            out.Complete(shortFrames, true);
        }
        return out;
    }
    // Clear resets every field, so only the direction is taken from the caller before the answer
    // settings are applied.
    out.Clear();
    out.Direction = receive.Direction;
    // -1 in a setting means the caller's value. For example, codingType -1 with a caller sending
    // Opus answers with Opus.
    out.CodingType = answer.codingType == -1 ? receive.CodingType : answer.codingType;
    // G.722 ignores the rate, samplerate and mode settings and is always 64000 bit/s at 16000 Hz
    // mono.
    if (out.CodingType == CT_G722) {
        out.CodingRate = 64000;
        out.Samplerate = 16000;
        out.DeviceMode = DM_MONO;
    } else {
        // ReadAnswerSettings leaves the ISDN rate at 0, so ISDN takes the caller's rate. Other
        // kinds take the configured rate, which has no -1 fallback.
        out.CodingRate = kind == DK_ISDN ? receive.CodingRate : answer.codingRate;
        out.Samplerate = answer.samplerate == -1 ? receive.Samplerate : answer.samplerate;
        out.DeviceMode = answer.deviceMode == -1 ? receive.DeviceMode : answer.deviceMode;
    }
    out.Complete(shortFrames, false);
    return out;
}

// NT_TYPE3 gives {10, 20, 0} for every kind. These are the same first two values that
// BufferedReceive passes when it drives its delay buffer.
std::optional<Smoothing> OutputSmoothing(int32_t netType, int32_t kind) {
    switch (netType) {
        case NT_TYPE1:
            if (kind == DK_ISDN) return Smoothing{0, 0, 0};
            if (kind == DK_INTERNET) return Smoothing{10, 100, 0};
            return Smoothing{10, 0, 0};
        case NT_TYPE2:
            if (kind == DK_INTERNET) return Smoothing{10, 110, 0};
            return Smoothing{10, 10, 0};
        case NT_TYPE3:
            return Smoothing{10, 20, 0};
        default:
            return std::nullopt;
    }
}

// A zero period would divide by zero, so it yields no rate.
std::optional<int32_t> PeriodRate(uint32_t bytes, uint32_t elapsedMs) {
    if (elapsedMs == 0) return std::nullopt;
    // The product is widened to 64 bits first, because 600000 bytes * 8000 already exceeds 32
    // bits. Example: 50000 bytes over 2000 ms gives 50000 * 8000 / 2000 = 200000 bit/s.
    uint64_t rate = uint64_t{bytes} * 8000 / elapsedMs;
    // The rate is capped at INT32_MAX, so the narrowing cast cannot wrap to a negative rate.
    return static_cast<int32_t>(std::min<uint64_t>(rate, INT32_MAX));
}

}  // namespace kestrel
