// Calls between codecs behind NAT routers, in network namespaces the test
// makes: codec A behind router A (masquerading, with a UPnP gateway), codec
// B behind router B (masquerading, no UPnP), kestrel-directory on the
// "public" side between them. Both register; each calls the other by its
// directory id; the reachability test finds the mapped port on A and the
// pinhole on B. Codec C behind router A calls A at its address inside the
// network. A router that gives every flow a random port leaves B
// unreachable: the call fails with its error, it does not hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "CallRig.h"
#include "store/RegistryKey.h"
#include "support/NetLab.h"

namespace kestrel::calltest {
namespace {

using test::NetLab;

class NatCallTest : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        if (!lab_.Available()) GTEST_SKIP() << lab_.Reason();
    }
    void TearDown() override {
        if (directory_.Pid() > 0 && !directory_.HasEnded()) {
            kill(directory_.Pid(), SIGTERM);
            directory_.WaitFor(kLimit);
        }
        CallTest::TearDown();
    }

    // The namespaces, links, routes and router rules. symmetricB: router B
    // gives every flow a random public port.
    void BuildNetwork(bool symmetricB) {
        p_ = lab_.Add("p");
        ra_ = lab_.Add("ra");
        rb_ = lab_.Add("rb");
        ca_ = lab_.Add("ca");
        cb_ = lab_.Add("cb");
        cc_ = lab_.Add("cc");
        ASSERT_FALSE(p_.empty() || ra_.empty() || rb_.empty() || ca_.empty() || cb_.empty() || cc_.empty());
        std::string aLan, aWan, bWan;
        ASSERT_TRUE(lab_.Link(ca_, "192.168.1.2/24", ra_, "192.168.1.1/24", nullptr, &aLan));
        ASSERT_TRUE(lab_.Link(ra_, "5.5.5.1/24", p_, "5.5.5.2/24", &aWan, nullptr));
        ASSERT_TRUE(lab_.Link(cc_, "192.168.3.2/24", ra_, "192.168.3.1/24"));
        ASSERT_TRUE(lab_.Link(cb_, "192.168.2.2/24", rb_, "192.168.2.1/24"));
        ASSERT_TRUE(lab_.Link(rb_, "6.6.6.1/24", p_, "6.6.6.2/24", &bWan, nullptr));
        for (const auto& [ns, via] :
             {std::pair{ca_, "192.168.1.1"}, std::pair{cc_, "192.168.3.1"}, std::pair{cb_, "192.168.2.1"},
              std::pair{ra_, "5.5.5.2"}, std::pair{rb_, "6.6.6.2"}}) {
            ASSERT_EQ(lab_.Run(ns, std::string("ip route add default via ") + via), 0);
        }
        for (const std::string& ns : {p_, ra_, rb_})
            ASSERT_EQ(lab_.Run(ns, "sysctl -qw net.ipv4.ip_forward=1"), 0);
        std::ofstream(Path("ra.nft"))
            << "table inet filter {\n"
               "  chain forward { type filter hook forward priority 0; policy accept; "
               "jump miniupnpd; }\n"
               "  chain miniupnpd { }\n"
               "  chain prerouting { type nat hook prerouting priority -100; policy accept; "
               "jump prerouting_miniupnpd; }\n"
               "  chain prerouting_miniupnpd { }\n"
               "  chain postrouting { type nat hook postrouting priority 100; policy "
               "accept; jump postrouting_miniupnpd; oifname \""
            << aWan
            << "\" masquerade; }\n"
               "  chain postrouting_miniupnpd { }\n"
               "}\n";
        std::ofstream(Path("rb.nft"))
            << "table ip nat {\n"
               "  chain postrouting { type nat hook postrouting priority 100; policy "
               "accept; oifname \""
            << bWan << "\" masquerade" << (symmetricB ? " fully-random" : "") << "; }\n}\n";
        ASSERT_EQ(lab_.Run(ra_, "nft -f " + Path("ra.nft")), 0);
        ASSERT_EQ(lab_.Run(rb_, "nft -f " + Path("rb.nft")), 0);
        std::ofstream(Path("miniupnpd.conf"))
            << "ext_ifname=" << aWan << "\nlistening_ip=" << aLan
            << "\nport=0\nenable_natpmp=no\nenable_upnp=yes\nsecure_mode=yes\n"
               "system_uptime=yes\nforce_igd_desc_v1=yes\n"
               "uuid=3e3f1e5a-2222-4a4a-9a9a-0123456789ab\nlease_file="
            << Path("leases")
            << "\nallow 1024-65535 192.168.1.0/24 1024-65535\n"
               "deny 0-65535 0.0.0.0/0 0-65535\n";
        ASSERT_GT(
            lab_.Start(ra_, {"miniupnpd", "-d", "-f", Path("miniupnpd.conf"), "-P", Path("miniupnpd.pid")},
                       Path("miniupnpd.log")),
            0);
        ASSERT_TRUE(WaitUntil(
            [&] { return lab_.Output(ra_, "cat /proc/net/udp").find(":076C ") != std::string::npos; },
            kLimit))
            << ReadFile(Path("miniupnpd.log"));

        std::ofstream(Path("directory.ini")) << "[Servers]\nVersionServer=127.0.0.1\n";
        ASSERT_TRUE(
            directory_.Start("/usr/sbin/ip",
                             {"netns", "exec", p_, KESTREL_DIRECTORY_EXE, "--address", "0.0.0.0", "--port",
                              "3435", "--database", Path("directory.db"), "--ini", Path("directory.ini")},
                             dir_.string(), {}, Path("directory.out"), Path("directory.err")));
        ASSERT_TRUE(WaitUntil(
            [&] { return ReadFile(Path("directory.out")).find("listening on") != std::string::npos; },
            kLimit))
            << ReadFile(Path("directory.err"));
    }

    // A codec in namespace ns that uses the directory at server.
    static void Configure(Side& side, const std::string& ns, const std::string& server) {
        side.InNamespace(ns);
        side.Ini("[Servers]\nDirectoryServer=" + server + "\nVersionServer=127.0.0.1\nDirectoryPort=3435\n");
    }
    static uint32_t RegisteredId(const Side& side) {
        const std::string out = side.Out();
        const size_t at = out.find("\ndirectory-registered ");
        return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(out.substr(at + 22)));
    }
    // Registers a codec that listens on port 5004 and waits for its
    // reachability outcome; its id.
    uint32_t Register(Side& side, const std::string& outcome) {
        side.Start({"--listen", "5004", "--register"});
        EXPECT_TRUE(WaitUntil(
            [&] { return side.HasLine("reachability port 5004 ") || side.Child().HasEnded(); }, kLimit))
            << side.Report();
        EXPECT_TRUE(side.HasLine("reachability port 5004 " + outcome)) << side.Report();
        return RegisteredId(side);
    }
    // How often a side started to receive (the answerer's output spans its calls).
    static size_t ReceivingStarts(const Side& side) {
        const std::vector<Event> events = side.Events();
        return static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const Event& e) {
            return e.message == 1038 && e.wParam == 32;
        }));
    }
    // Waits for the call line, then for audio both ways; the time between, in ms.
    long CallToFirstAudio(Side& caller, Side& answerer) {
        const size_t answered = ReceivingStarts(answerer);
        EXPECT_TRUE(WaitUntil([&] { return caller.HasLine("call ") || caller.Child().HasEnded(); }, kLimit))
            << caller.Report();
        const auto called = std::chrono::steady_clock::now();
        EXPECT_TRUE(WaitUntil(
            [&] {
                return (caller.Receiving() && ReceivingStarts(answerer) > answered) ||
                       caller.Child().HasEnded();
            },
            kLimit))
            << caller.Report() << answerer.Report();
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - called)
                .count());
    }
    static void ExpectToneReceived(const Side& side) {
        const Audio received = ReadWav(side.Path("call-received.wav"));
        EXPECT_TRUE(std::any_of(received.samples.begin(), received.samples.end(), [](int16_t s) {
            return s > 1000;
        })) << side.Report();
    }
    static int Registry(const Side& side, const char* name) {
        CRegistryKey registry(side.Path("registry.ini"));
        return registry.Open(true) ? registry.GetDword(name) : -1;
    }

    NetLab lab_;
    std::string p_, ra_, rb_, ca_, cb_, cc_;
    ChildProcess directory_;
};

TEST_F(NatCallTest, CodecsBehindTwoRoutersCallEachOtherByDirectoryId) {
    BuildNetwork(false);
    if (HasFatalFailure()) return;
    Side a(dir_, "a"), b(dir_, "b");
    Configure(a, ca_, "5.5.5.2");
    Configure(b, cb_, "6.6.6.2");
    const uint32_t idA = Register(a, "reachable");
    const uint32_t idB = Register(b, "reachable");
    ASSERT_NE(idA, 0u);
    ASSERT_NE(idB, 0u);
    // A is reached through its UPnP mapping, B through a pinhole.
    EXPECT_EQ(Registry(a, "INet-RequiresPinhole"), 0);
    EXPECT_EQ(Registry(b, "INet-RequiresPinhole"), 1);
    EXPECT_EQ(Registry(b, "INet-OSAssignedPinhole"), 0);
    EXPECT_EQ(Registry(a, "INet-LastPortNumber"), 5004);
    EXPECT_EQ(Registry(b, "INet-LastPortNumber"), 5004);
    ASSERT_TRUE(a.Stop());

    // A calls B: the service invites B to punch towards A. (A caller
    // listens on the port it listened on last, 5004 here.)
    {
        Side caller(dir_, "a");
        Configure(caller, ca_, "5.5.5.2");
        caller.Start({"--call-entry", std::to_string(idB)});
        const long ms = CallToFirstAudio(caller, b);
        std::printf(
            "[ figure ] hole-punched (A calls B behind a router without UPnP): %ld ms from call to audio "
            "both ways\n",
            ms);
        EXPECT_TRUE(caller.HasLine("call 6.6.6.1:5004")) << caller.Report();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        HangUp(caller, b);
        ExpectToneReceived(caller);
        ExpectToneReceived(b);
    }

    // B calls A: straight through A's mapping.
    Side answerer(dir_, "a");
    Configure(answerer, ca_, "5.5.5.2");
    answerer.Start({"--listen", "5004"});
    ASSERT_TRUE(WaitUntil([&] { return answerer.InState(16) || answerer.Child().HasEnded(); }, kLimit));
    Side caller(dir_, "b");
    Configure(caller, cb_, "6.6.6.2");
    caller.Start({"--call-entry", std::to_string(idA)});
    const long ms = CallToFirstAudio(caller, answerer);
    std::printf(
        "[ figure ] UPnP-mapped (B calls A behind a UPnP router): %ld ms from call to audio both ways\n", ms);
    EXPECT_TRUE(caller.HasLine("call 5.5.5.1:5004")) << caller.Report();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    HangUp(caller, answerer);
    ExpectToneReceived(caller);
    ExpectToneReceived(answerer);
}

// Codec C sits behind router A too, in a network of its own: to the
// directory both show the same public address, so C calls A by its
// directory id at A's address inside the network, not through the router's
// public side. Then C calls that address directly, with no directory.
TEST_F(NatCallTest, ACodecBehindTheSameRouterIsCalledAtItsAddressInside) {
    BuildNetwork(false);
    if (HasFatalFailure()) return;
    Side a(dir_, "a");
    Configure(a, ca_, "5.5.5.2");
    const uint32_t idA = Register(a, "reachable");
    ASSERT_NE(idA, 0u);
    {
        // C learns its public address from the directory only once it has
        // an id of its own.
        Side c(dir_, "c");
        Configure(c, cc_, "5.5.5.2");
        c.Start({"--listen", "5006", "--register"});
        ASSERT_TRUE(WaitUntil([&] { return RegisteredId(c) != 0 || c.Child().HasEnded(); }, kLimit))
            << c.Report();
        ASSERT_TRUE(c.Stop());
    }
    for (const bool byDirectory : {true, false}) {
        SCOPED_TRACE(byDirectory ? "by directory id" : "by address");
        // The direct caller needs no id: a folder of its own.
        Side caller(dir_, byDirectory ? "c" : "d");
        Configure(caller, cc_, "5.5.5.2");
        caller.Start(byDirectory ? std::vector<std::string>{"--call-entry", std::to_string(idA)}
                                 : std::vector<std::string>{"--call", "192.168.1.2:5004"});
        const long ms = CallToFirstAudio(caller, a);
        std::printf("[ figure ] %s (C calls A behind the same router): %ld ms from call to audio both ways\n",
                    byDirectory ? "same network" : "direct", ms);
        EXPECT_TRUE(caller.HasLine("call 192.168.1.2:5004")) << caller.Report();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        ASSERT_TRUE(caller.Stop());
        ExpectToneReceived(caller);
        ASSERT_TRUE(WaitUntil([&] { return a.InState(16) || a.Child().HasEnded(); }, kLimit)) << a.Report();
    }
    ExpectToneReceived(a);
    EXPECT_TRUE(a.Stop());
}

TEST_F(NatCallTest, ARouterWithRandomPortsLeavesTheCodecUnreachableAndTheCallFails) {
    BuildNetwork(true);
    if (HasFatalFailure()) return;
    Side a(dir_, "a"), b(dir_, "b");
    Configure(a, ca_, "5.5.5.2");
    Configure(b, cb_, "6.6.6.2");
    const uint32_t idB = Register(b, "unreachable");
    ASSERT_NE(idB, 0u);
    EXPECT_NE(b.Err().find(" WARNING: Unable to receive Internet calls on port 5004"), std::string::npos)
        << b.Report();
    a.Start({"--register", "--call-entry", std::to_string(idB)});
    ASSERT_TRUE(WaitUntil([&] { return a.HasLine("error ") || a.Child().HasEnded(); }, kLimit)) << a.Report();
    EXPECT_TRUE(a.HasLine("error 10060")) << a.Report();
    EXPECT_NE(a.Err().find("call ended (10060): 10060 No response"), std::string::npos) << a.Report();
    EXPECT_FALSE(a.Receiving());
    EXPECT_TRUE(a.Stop());
    EXPECT_TRUE(b.Stop());
}

}  // namespace
}  // namespace kestrel::calltest
