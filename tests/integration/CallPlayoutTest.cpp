// A call between two headless Kestrels with adaptive playout through kestrel-netsim with 20 ms of jitter:
// neither output runs dry once the call has started, and both report their playout delay and ratio.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CallRig.h"

namespace kestrel {
namespace {

using namespace calltest;

// The value of key in the side's last status line; empty when there is none.
std::string LastStatusValue(const Side& side, const std::string& key) {
    const std::string out = side.Out();
    const size_t line = out.rfind("status ");
    if (line == std::string::npos) return "";
    const size_t at = out.find(" " + key + "=", line);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    return out.substr(from, out.find_first_of(" \n", from) - from);
}

using CallPlayoutTest = CallTest;

TEST_F(CallPlayoutTest, AdaptivePlayoutThroughTwentyMillisecondsOfJitterNeverRunsDry) {
    Side answerer(dir_, "Answerer");
    Side caller(dir_, "Caller");
    answerer.Ini("[Audio]\nPlayout=adaptive\n");
    caller.Ini("[Audio]\nPlayout=adaptive\n");
    answerer.Start({"--listen", std::to_string(port_)});
    ASSERT_TRUE(WaitUntil([&] { return answerer.InState(16) || answerer.Child().HasEnded(); }, kLimit));
    Relay relay;
    ASSERT_TRUE(relay.Start(dir_, port_, {"--jitter", "20"}));
    caller.Start({"--call", "127.0.0.1:" + std::to_string(relay.Port()), "--coding", "pcm:48000:stereo"});
    RunCall(caller, answerer, 8s);
    // While the call runs, the status line tells the delay the playout holds
    // (enough for the jitter, far less than a second) and its ratio.
    const std::string delay = LastStatusValue(answerer, "playout");
    const std::string ratio = LastStatusValue(answerer, "ratio");
    const std::string report = caller.Report() + answerer.Report();
    EXPECT_GT(std::atof(delay.c_str()), 5.0) << report;
    EXPECT_LT(std::atof(delay.c_str()), 500.0) << report;
    EXPECT_NEAR(std::atof(ratio.c_str()), 1.0, 0.006) << report;
    HangUp(caller, answerer);
    ExpectNoUnderrun(answerer, caller, report);
    ExpectNoUnderrun(caller, answerer, report);
}

}  // namespace
}  // namespace kestrel
