/*
 * Tests how the endpoint back end is chosen from the KESTREL_AUDIO variable and the Audio/Backend
 * setting, how the virtual device's options are read from the KESTREL_AUDIO_INPUT and
 * KESTREL_AUDIO_PPM variables, and which component the factory builds for each back end. Each
 * table case sets the variables it needs and then checks either the chosen result or the exact
 * error text. The Pulse cases need the Pulse back end built in, so that test skips without it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "audio/backends/EndpointFactory.h"
#if KESTREL_WITH_PULSE
#include "audio/backends/pulse/PulseComponent.h"
#include "support/ScopedEnv.h"
#endif

namespace kestrel {
namespace {

using test::ScopedEnv;

TEST(EndpointFactory, TheEnvironmentWinsOverTheSetting) {
    // The default that the unset and empty cases expect is kPulse, so those expectations only hold
    // when Pulse is built in.
    if (!EndpointBackendBuilt(EndpointBackend::kPulse)) GTEST_SKIP() << "built without PulseAudio";
    struct ChoiceCase {
        std::optional<std::string> env;
        const char* setting;
        bool ok;
        EndpointBackend backend;
        const char* error;
    };
    // Besides the environment beating the setting, the table expects names to match in any letter
    // case ("Virtual", "PULSE") and an empty setting to mean kPulse.
    const ChoiceCase cases[] = {
        {std::nullopt, "", true, EndpointBackend::kPulse, ""},
        {std::nullopt, "Virtual", true, EndpointBackend::kVirtual, ""},
        {std::nullopt, "pulse", true, EndpointBackend::kPulse, ""},
        {"virtual", "pulse", true, EndpointBackend::kVirtual, ""},
        {"PULSE", "virtual", true, EndpointBackend::kPulse, ""},
        {"", "virtual", true, EndpointBackend::kPulse, ""},  // set but empty: the default
        {"jack", "", false, {}, "unknown audio back end \"jack\" in KESTREL_AUDIO: use pulse or virtual"},
        {std::nullopt,
         "alsa",
         false,
         {},
         "unknown audio back end \"alsa\" in the setting Backend of section Audio: use pulse or virtual"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.env ? *c.env : "(unset)") << " / " << c.setting);
        ScopedEnv env("KESTREL_AUDIO", c.env);
        // The back end starts as the opposite of the expected one, so a pass proves the call wrote
        // it: a case expecting kPulse starts from kVirtual.
        EndpointBackend backend = c.ok ? (c.backend == EndpointBackend::kPulse ? EndpointBackend::kVirtual
                                                                               : EndpointBackend::kPulse)
                                       : EndpointBackend::kPulse;
        std::string error;
        EXPECT_EQ(ChooseEndpointBackend(c.setting, backend, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(backend, c.backend);
        } else {
            // On failure only the message is checked; the back end's value is left unchecked.
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(EndpointFactory, VirtualOptionsComeFromTheEnvironment) {
    {
        ScopedEnv input("KESTREL_AUDIO_INPUT", "clicks:250:-3");
        ScopedEnv ppm("KESTREL_AUDIO_PPM", "-150");
        VirtualComponentOptions o;
        // Presetting kSimulated makes the check below show that the call overwrote the pacing with
        // kRealClock.
        o.pacing = VirtualPacing::kSimulated;
        std::string error;
        ASSERT_TRUE(VirtualOptionsFromEnvironment(o, error)) << error;
        EXPECT_EQ(o.pacing, VirtualPacing::kRealClock);
        EXPECT_EQ(o.clockOffsetPpm, -150.0);
        EXPECT_EQ(o.captureEndpoints.at(0).input.kind(), CVirtualSignal::Kind::kClicks);
    }
    struct BadCase {
        const char* input;
        const char* ppm;
        const char* error;
    };
    // "1e9" is a well-formed number, so its case expects a range check on the offset, not just a
    // format check.
    const BadCase bad[] = {
        {"noise", nullptr, "KESTREL_AUDIO_INPUT: unknown test signal"},
        {nullptr, "fast", "KESTREL_AUDIO_PPM: \"fast\" is not a clock offset"},
        {nullptr, "1e9", "KESTREL_AUDIO_PPM: \"1e9\" is not a clock offset"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.error);
        ScopedEnv input("KESTREL_AUDIO_INPUT", b.input ? std::optional<std::string>(b.input) : std::nullopt);
        ScopedEnv ppm("KESTREL_AUDIO_PPM", b.ppm ? std::optional<std::string>(b.ppm) : std::nullopt);
        VirtualComponentOptions o;
        std::string error;
        EXPECT_FALSE(VirtualOptionsFromEnvironment(o, error));
        // rfind at position 0 matches only a prefix, so the expected text must start the error and
        // any detail after it is allowed.
        EXPECT_EQ(error.rfind(b.error, 0), 0u) << error;
    }
}

TEST(EndpointFactory, CreatesTheChosenBackEnd) {
    VirtualComponentOptions o;
    o.pacing = VirtualPacing::kSimulated;
    // A single named render endpoint, so enumeration should report exactly one.
    o.renderEndpoints = {"Only"};
    auto v = CreateEndpointComponent(EndpointBackend::kVirtual, o);
    ASSERT_NE(dynamic_cast<CVirtualComponent*>(v.get()), nullptr);
    uint32_t e = v->EnumCreate(ED_RENDER);
    EXPECT_EQ(v->EnumGetNumEndPoints(e), 1);
    // Built with no options, which is only a type check; without Pulse the factory gives null.
    auto p = CreateEndpointComponent(EndpointBackend::kPulse);
#if KESTREL_WITH_PULSE
    EXPECT_NE(dynamic_cast<CPulseComponent*>(p.get()), nullptr);
#else
    EXPECT_EQ(p, nullptr);
#endif
}

}  // namespace
}  // namespace kestrel
