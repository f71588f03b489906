#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "RendezvousService.h"
#include "net/PublicAddressChannel.h"

namespace kestrel {
namespace {

// The channel greets the service and learns the address the service saw,
// once; a second service on another port gives the same address, which is
// not reported again.
TEST(PublicAddressChannel, LearnsThePublicAddressOnce) {
    RendezvousConfig config;
    config.Address = "127.0.0.1";
    config.Port = 0;
    config.VersionServerHost = "127.0.0.1";
    CRendezvousService service(config);
    std::string error;
    ASSERT_TRUE(service.Open(error)) << error;

    CPublicAddressChannel channel;
    ASSERT_TRUE(channel.Start("127.0.0.1", service.GetLocalEndpoint().port, "Tern", "127.0.0.1"));
    int reported = 0;
    for (int i = 0; i < 200 && reported == 0; ++i) {
        service.Poll();
        reported = channel.Poll();
        if (reported == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(channel.PublicAddress(), "127.0.0.1");

    // Greeting again (a restart of the channel) brings the same address:
    // nothing new to report.
    ASSERT_TRUE(channel.Start("127.0.0.1", service.GetLocalEndpoint().port, "Tern", "127.0.0.1"));
    int again = 0;
    for (int i = 0; i < 50; ++i) {
        service.Poll();
        again += channel.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(again, 0);
    EXPECT_EQ(service.GetCounters().Greetings, 2u);

    // A channel with another key word: the service cannot read it.
    CPublicAddressChannel stranger;
    ASSERT_TRUE(stranger.Start("127.0.0.1", service.GetLocalEndpoint().port, "Wren", "127.0.0.1"));
    int heard = 0;
    for (int i = 0; i < 30; ++i) {
        service.Poll();
        heard += stranger.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(stranger.PublicAddress(), "");
}

}  // namespace
}  // namespace kestrel
