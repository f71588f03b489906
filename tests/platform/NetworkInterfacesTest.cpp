// The gateways of the kernel's routing table.
#include <gtest/gtest.h>

#include "platform/NetworkInterfaces.h"

namespace kestrel {
namespace {

TEST(NetworkInterfaces, GatewaysOfRoutesThatAreUpAndGoThroughOne) {
    const char* table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        // The same gateway again (another destination): listed once.
        "eth0\t0000000A\t0101A8C0\t0003\t0\t0\t100\t000000FF\t0\t0\t0\n"
        // Down, or without the gateway flag: not a way out.
        "wlan0\t00000000\t010010AC\t0002\t0\t0\t600\t00000000\t0\t0\t0\n"
        "wlan0\t00000000\t020010AC\t0001\t0\t0\t600\t00000000\t0\t0\t0\n"
        "wlan0\t00000000\tFE0010AC\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "broken line\n"
        "eth1\t00000000\tZZ\t0003\n";
    const std::vector<std::pair<std::string, uint32_t>> expected = {{"eth0", 0xC0A80101},
                                                                    {"wlan0", 0xAC1000FE}};
    EXPECT_EQ(ParseRouteGateways(table), expected);
    EXPECT_TRUE(ParseRouteGateways("").empty());
}

}  // namespace
}  // namespace kestrel
