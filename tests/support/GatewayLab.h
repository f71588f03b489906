// A codec's LAN behind a NAT router in network namespaces made by the test:
// c (the codec, 192.168.77.2), r (the router, 192.168.77.1 and 5.5.5.1,
// masquerading), p (the "public" side, 5.5.5.2), and miniupnpd on the
// router when a test starts it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/NetLab.h"

namespace kestrel::test {

namespace fs = std::filesystem;

inline constexpr const char* kClient = "192.168.77.2";
inline constexpr const char* kRouter = "192.168.77.1";

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lab_.Available()) GTEST_SKIP() << lab_.Reason();
        char folder[] = "/tmp/kestrel-upnp-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
        c_ = lab_.Add("c");
        r_ = lab_.Add("r");
        p_ = lab_.Add("p");
        ASSERT_FALSE(c_.empty() || r_.empty() || p_.empty());
        ASSERT_TRUE(
            lab_.Link(c_, std::string(kClient) + "/24", r_, std::string(kRouter) + "/24", nullptr, &lan_));
        ASSERT_TRUE(lab_.Link(r_, "5.5.5.1/24", p_, "5.5.5.2/24", &wan_, nullptr));
        ASSERT_EQ(lab_.Run(c_, std::string("ip route add default via ") + kRouter), 0);
        ASSERT_EQ(lab_.Run(r_, "sysctl -qw net.ipv4.ip_forward=1"), 0);
        // Masquerading towards the public side (which keeps the source port
        // where it can), and the chains miniupnpd fills.
        std::ofstream(Path("router.nft"))
            << "table inet filter {\n"
               "  chain forward { type filter hook forward priority 0; policy accept; "
               "jump miniupnpd; }\n"
               "  chain miniupnpd { }\n"
               "  chain prerouting { type nat hook prerouting priority -100; policy "
               "accept; jump prerouting_miniupnpd; }\n"
               "  chain prerouting_miniupnpd { }\n"
               "  chain postrouting { type nat hook postrouting priority 100; policy "
               "accept; jump postrouting_miniupnpd; oifname \""
            << wan_
            << "\" masquerade; }\n"
               "  chain postrouting_miniupnpd { }\n"
               "}\n";
        ASSERT_EQ(lab_.Run(r_, "nft -f " + Path("router.nft")), 0);
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }

    // miniupnpd on the router. secure: a client may only map to itself.
    bool StartMiniupnpd(bool secure) {
        std::ofstream(Path("miniupnpd.conf"))
            << "ext_ifname=" << wan_ << "\nlistening_ip=" << lan_
            << "\nport=0\nenable_natpmp=no\nenable_upnp=yes\nsecure_mode=" << (secure ? "yes" : "no")
            << "\nsystem_uptime=yes\nforce_igd_desc_v1=yes\n"
               "uuid=3e3f1e5a-1111-4a4a-9a9a-0123456789ab\n"
               "lease_file="
            << Path("leases")
            << "\nallow 1024-65535 192.168.77.0/24 1024-65535\n"
               "deny 0-65535 0.0.0.0/0 0-65535\n";
        if (lab_.Start(r_, {"miniupnpd", "-d", "-f", Path("miniupnpd.conf"), "-P", Path("miniupnpd.pid")},
                       Path("miniupnpd.log")) < 0) {
            return false;
        }
        if (!NetLab::WaitForText(Path("miniupnpd.log"), "HTTP listening on port", 10000)) return false;
        // Ready once it listens for searches too (UDP port 1900, 076C).
        for (int i = 0; i < 250; ++i) {
            if (lab_.Output(r_, "cat /proc/net/udp").find(":076C ") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string RouterRules() { return lab_.Output(r_, "nft list ruleset"); }

    NetLab lab_;
    std::string dir_, c_, r_, p_, lan_, wan_;
};

}  // namespace kestrel::test
