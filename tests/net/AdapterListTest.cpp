// Routes from the interfaces' addresses to their gateways.
#include <gtest/gtest.h>

#include "net/AdapterList.h"

namespace kestrel {
namespace {

// Packs four octets into a host-order address, with the first octet most significant, so Ip(192,
// 168, 1, 20) is 0xC0A80114.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

TEST(AdapterList, OneRoutePerGatewayAndAddressInItsSubnet) {
    CAdapterList list;
    list.SetInterfaces({
        {"eth0",
         {{Ip(192, 168, 1, 20), Ip(255, 255, 255, 0)}, {Ip(10, 9, 0, 5), Ip(255, 0, 0, 0)}},
         {Ip(192, 168, 1, 1)}},
        // Two addresses in the gateway's subnet; one with no mask.
        {"wlan0",
         {{Ip(172, 16, 0, 7), Ip(255, 255, 0, 0)},
          {Ip(172, 16, 9, 9), Ip(255, 255, 0, 0)},
          {Ip(172, 16, 0, 8), 0}},
         {Ip(172, 16, 0, 1), 0}},
        {"tun0", {{Ip(10, 8, 0, 2), Ip(255, 255, 255, 0)}}, {}},
    });
    const std::vector<AdapterRoute> expected = {
        {"192.168.1.20", "255.255.255.0", "192.168.1.1"},
        {"172.16.0.7", "255.255.0.0", "172.16.0.1"},
        {"172.16.9.9", "255.255.0.0", "172.16.0.1"},
    };
    EXPECT_EQ(list.Routes(), expected);
    const std::string log = list.LogText();
    // The log lists every address of an interface with its mask in brackets, including one that
    // gives no route, and then its gateways.
    EXPECT_NE(
        log.find("\nAdapter Desc: \teth0\nAddresses:\n192.168.1.20\t(255.255.255.0)\n10.9.0.5\t(255.0.0.0)\n"
                 "Gateway:\n192.168.1.1\n"),
        std::string::npos)
        << log;
    // An empty interface list must leave none of the routes from the earlier call.
    list.SetInterfaces({});
    EXPECT_TRUE(list.Routes().empty());
}

}  // namespace
}  // namespace kestrel
