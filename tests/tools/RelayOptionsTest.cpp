/*
 * Checks ParseRelayOptions, the command-line parser of kestrel-netsim, and the help text it
 * offers. A plain option applies to both directions, and an up- or down- prefixed one applies only
 * to its direction. In these cases a later prefixed option overrides the plain value for its
 * direction, while drop lists add up instead. The cases cover values given as a separate argument
 * or after "=", the defaults, the help flag, and inputs that must fail with a message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netsim/RelayOptions.h"

namespace kestrel {
namespace {

// The parser takes argc and argv as main gets them, so a program name goes first; args is a copy,
// so the caller's list is untouched.
bool Parse(std::vector<const char*> args, RelayOptions& options, std::string& error) {
    args.insert(args.begin(), "kestrel-netsim");
    return ParseRelayOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(RelayOptions, DirectionalOptionsApplyWhereTheySay) {
    RelayOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--listen",
                       "127.0.0.5:4000",
                       "--target=9000",
                       "--seed",
                       "77",
                       "--delay",
                       "20",
                       "--up-delay=35",
                       "--jitter",
                       "4",
                       "--down-reorder",
                       "--loss",
                       "2.5",
                       "--down-loss",
                       "0",
                       "--duplicate",
                       "1",
                       "--up-drop",
                       "3,10-12",
                       "--drop",
                       "7",
                       "--down-jitter-steps",
                       "0:20,30:20,0:20"},
                      o, error))
        << error;
    const RelayConfig& c = o.config;
    EXPECT_FALSE(o.help);
    // The listen value is split at the colon into host and port, while a target given as a bare
    // port gets the loopback host.
    EXPECT_EQ(c.listen_address, "127.0.0.5");
    EXPECT_EQ(c.listen_port, 4000);
    EXPECT_EQ(c.targetHost, "127.0.0.1");
    EXPECT_EQ(c.targetPort, 9000);
    EXPECT_EQ(c.seed, 77u);
    // --delay 20 set both directions, then --up-delay=35 replaced the up value only.
    EXPECT_EQ(c.up.delayMs, 35u);
    EXPECT_EQ(c.down.delayMs, 20u);
    // --jitter carries no prefix, so both directions get 4.
    EXPECT_EQ(c.up.jitterMs, 4u);
    EXPECT_EQ(c.down.jitterMs, 4u);
    // --down-reorder is a flag without a value and turns reordering on for the down direction
    // only.
    EXPECT_FALSE(c.up.reorder);
    EXPECT_TRUE(c.down.reorder);
    // --loss 2.5 set both directions; --down-loss 0 then cleared down.
    EXPECT_DOUBLE_EQ(c.up.lossPercent, 2.5);
    EXPECT_DOUBLE_EQ(c.down.lossPercent, 0);
    EXPECT_DOUBLE_EQ(c.up.duplicate_percent, 1);
    // "3,10-12" gives the ranges 3-3 and 10-12 for up, and the plain --drop 7 appends 7-7 to both
    // lists: three ranges up, one down.
    ASSERT_EQ(c.up.drops.size(), 3u);
    EXPECT_EQ(c.up.drops[1].first, 10u);
    EXPECT_EQ(c.up.drops[1].last, 12u);
    EXPECT_EQ(c.up.drops[2].first, 7u);
    ASSERT_EQ(c.down.drops.size(), 1u);
    EXPECT_EQ(c.down.drops[0].first, 7u);
    EXPECT_EQ(c.down.drops[0].last, 7u);
    EXPECT_TRUE(c.up.jitterSteps.empty());
    // Each step is jitter:seconds, so "0:20,30:20,0:20" gives three steps, the middle one 30 of
    // jitter for 20 seconds.
    ASSERT_EQ(c.down.jitterSteps.size(), 3u);
    EXPECT_EQ(c.down.jitterSteps[1].jitterMs, 30u);
    EXPECT_EQ(c.down.jitterSteps[1].seconds, 20u);
}

TEST(RelayOptions, DefaultsAndHelp) {
    RelayOptions o;
    std::string error;
    // A host name is kept as text; it is not resolved while parsing.
    ASSERT_TRUE(Parse({"--target", "localhost:5004"}, o, error)) << error;
    EXPECT_EQ(o.config.listen_address, "127.0.0.1");
    // Without --listen the loopback host and port 0 are used; the seed defaults to 1.
    EXPECT_EQ(o.config.listen_port, 0);
    EXPECT_EQ(o.config.targetHost, "localhost");
    EXPECT_EQ(o.config.seed, 1u);
    EXPECT_EQ(o.config.up.delayMs, 0u);
    EXPECT_TRUE(o.config.down.drops.empty());

    RelayOptions h;
    // --help alone succeeds even though --target is otherwise required.
    ASSERT_TRUE(Parse({"--help"}, h, error));
    EXPECT_TRUE(h.help);
    // Every option the parser knows is explained.
    const std::string help = RelayHelpText();
    // "--up-" and "--down-" are checked as prefixes, and SIGTERM must be mentioned as well.
    for (const char* name : {"--listen", "--target", "--seed", "--delay", "--jitter", "--reorder", "--loss",
                             "--duplicate", "--drop", "--up-", "--down-", "--help", "SIGTERM"}) {
        EXPECT_NE(help.find(name), std::string::npos) << name;
    }
}

TEST(RelayOptions, RejectsWhatItCannotUse) {
    // Ports must lie in 1..65535, drop numbers start at 1 and ranges must not run backwards, lists
    // take no empty or trailing item, and each jitter step needs a length above zero. --up-seed
    // shows that the seed has no per-direction form.
    const std::vector<std::vector<const char*>> cases = {
        {},                                     // no target
        {"--listen", "0"},                      // still no target
        {"--target"},                           // value missing
        {"--target", "0"},                      // port 0
        {"--target", "70000"},                  // not a port
        {"--target", ":5004"},                  // empty host
        {"--target", "5004", "--loss", "101"},  // over 100 %
        {"--target", "5004", "--loss", "-1"},
        {"--target", "5004", "--loss", "abc"},
        {"--target", "5004", "--delay", "-5"},
        {"--target", "5004", "--delay", "5ms"},
        {"--target", "5004", "--drop", "0"},  // numbering starts at 1
        {"--target", "5004", "--drop", "5-3"},
        {"--target", "5004", "--drop", "3,"},
        {"--target", "5004", "--drop", ""},
        {"--target", "5004", "--reorder=yes"},
        {"--target", "5004", "--jitter-steps", "30"},    // no length
        {"--target", "5004", "--jitter-steps", "30:0"},  // a step of no time
        {"--target", "5004", "--jitter-steps", "30:5,"},
        {"--target", "5004", "--jitter-steps", "-1:5"},
        {"--target", "5004", "--jitter-steps", ""},
        {"--target", "5004", "--up-seed", "3"},  // not a per-direction option
        {"--target", "5004", "--sideways-loss", "3"},
        {"--target", "5004", "stray"},
    };
    // Each case must both return false and leave a message.
    for (const auto& args : cases) {
        std::string joined;
        // The joined arguments name a failing case in the trace.
        for (const char* a : args) joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        RelayOptions o;
        std::string error;
        EXPECT_FALSE(Parse(args, o, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace kestrel
