// The choice of endpoint back end (PulseAudio or the virtual test device) and its construction.
#include "audio/backends/EndpointFactory.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#if KESTREL_WITH_PULSE
#include "audio/backends/pulse/PulseComponent.h"
#endif

namespace kestrel {
namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
    // which it does not accept.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

bool EndpointBackendBuilt(EndpointBackend backend) {
    // The virtual device is always built; any other back end depends on the build option.
    return backend == EndpointBackend::kVirtual || KESTREL_WITH_PULSE;
}

bool ChooseEndpointBackend(std::string_view setting, EndpointBackend& backend, std::string& error) {
    // A set variable wins over the setting even when it is empty, and then the default back end is
    // chosen.
    const char* env = std::getenv("KESTREL_AUDIO");
    std::string value = Lower(env ? std::string_view(env) : setting);
    // from names the source of the value in the error texts.
    std::string from = env ? "KESTREL_AUDIO" : "the setting Backend of section Audio";
    if (value.empty()) {
        backend = EndpointBackendBuilt(EndpointBackend::kPulse) ? EndpointBackend::kPulse
                                                                : EndpointBackend::kVirtual;
        return true;
    }
    if (value == "pulse") {
        if (!EndpointBackendBuilt(EndpointBackend::kPulse)) {
            error = "the audio back end \"pulse\" in " + from + " is not part of this build: use virtual";
            return false;
        }
        backend = EndpointBackend::kPulse;
        return true;
    }
    if (value == "virtual") {
        backend = EndpointBackend::kVirtual;
        return true;
    }
    // The error quotes the value in lower case, as it was compared.
    error = "unknown audio back end \"" + value + "\" in " + from + ": use pulse or virtual";
    return false;
}

bool VirtualOptionsFromEnvironment(VirtualComponentOptions& options, std::string& error) {
    // The real clock is set even when neither variable is there.
    options.pacing = VirtualPacing::kRealClock;
    if (const char* input = std::getenv("KESTREL_AUDIO_INPUT")) {
        CVirtualSignal signal;
        if (!CVirtualSignal::Parse(input, signal, error)) {
            error = "KESTREL_AUDIO_INPUT: " + error;
            return false;
        }
        // One parsed signal goes to every capture endpoint; on a parse error no endpoint is
        // changed.
        for (auto& endpoint : options.captureEndpoints) endpoint.input = signal;
    }
    if (const char* ppm = std::getenv("KESTREL_AUDIO_PPM")) {
        std::string_view text(ppm);
        double value = 0;
        // from_chars must use the whole text, so "12x", a leading "+" and spaces are all refused,
        // as are NaN, infinities and anything outside -100000 to 100000.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
            std::abs(value) > 100000) {
            error = "KESTREL_AUDIO_PPM: \"" + std::string(text) +
                    "\" is not a clock offset in parts per million (-100000 to 100000)";
            return false;
        }
        options.clockOffsetPpm = value;
    }
    return true;
}

std::unique_ptr<CEndpointComponent> CreateEndpointComponent(EndpointBackend backend,
                                                            const VirtualComponentOptions& options) {
    // Only the virtual component takes the options.
    if (backend == EndpointBackend::kVirtual) return std::make_unique<CVirtualComponent>(options);
#if KESTREL_WITH_PULSE
    return std::make_unique<CPulseComponent>();
#else
    return nullptr;
#endif
}

}  // namespace kestrel
