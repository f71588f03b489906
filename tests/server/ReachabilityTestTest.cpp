// Reachability tests against the rendezvous service: on loopback, and from
// behind NAT routers in network namespaces (with and without a UPnP
// gateway), where the port-mapping step writes what it found.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "RendezvousService.h"
#include "app/PortMappingStep.h"
#include "net/DirectoryClient.h"
#include "net/ReachabilityTest.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"
#include "support/FreePort.h"
#include "support/GatewayLab.h"

namespace kestrel {
namespace {

using test::FreeUdpPort;

// The rendezvous service on a thread of its own (in a namespace when given).
class Service {
public:
    // Starts the service on its own thread and blocks until that thread has published a port or
    // reported a failure. If setup fails, Port() stays 0, which is why every caller asserts a port
    // above zero or the exact port it asked for.
    Service(std::string address, int port, std::string ns = {}) {
        thread_ = std::thread([this, address, port, ns] {
            // Enter runs on the service's own thread before the service is built, so the socket is
            // opened inside the namespace. A failure sets failed_ so that the constructor's wait
            // loop ends.
            if (!ns.empty() && !test::NetLab::Enter(ns)) {
                failed_ = true;
                return;
            }
            RendezvousConfig config;
            config.Address = address;
            config.Port = port;
            config.VersionServerHost = "127.0.0.1";
            CRendezvousService service(config);
            std::string error;
            if (!service.Open(error)) {
                failed_ = true;
                return;
            }
            // Writing port_ is what releases the constructor's wait. When port 0 was requested,
            // this is the port GetLocalEndpoint reports after Open.
            port_ = service.GetLocalEndpoint().port;
            // The thread polls every 5 ms until the destructor sets stop_.
            while (!stop_) {
                service.Poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        while (port_ == 0 && !failed_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The thread captured this, so it must be joined before the members go away. The early returns
    // on failure mean join cannot hang.
    ~Service() {
        stop_ = true;
        thread_.join();
    }
    int Port() const { return port_; }

private:
    // These are atomic because the service thread writes them while the constructor and Port()
    // read them from the test thread.
    std::atomic<int> port_{0};
    std::atomic<bool> failed_{false}, stop_{false};
    std::thread thread_;
};

// Searching resumes one character past each hit, so overlapping matches count: Count("aaa", "aa")
// is 2. An empty pattern matches at every position 0..size, giving size + 1.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One CReachabilityTest runs three checks in turn, and its Status and Log accumulate across calls.
// Passing port 0 to TestPinhole selects the random-OS-port variant, which writes its own log
// heading.
TEST(ReachabilityTest, AnswersArriveOnTheMappedPortAndThroughThePinhole) {
    Service service("127.0.0.1", 0);
    ASSERT_GT(service.Port(), 0);
    CReachabilityTest test("127.0.0.1", service.Port(), "Tern", "127.0.0.1");
    const int port = FreeUdpPort();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(test.TestMappedPort(port)) << test.Log();
    EXPECT_TRUE(test.TestPinhole(port)) << test.Log();
    EXPECT_TRUE(test.TestPinhole(0)) << test.Log();
    // Status gathers one phrase per check, in call order, each with a leading space.
    EXPECT_EQ(test.Status(), " Mapping response received. Relay response received. Relay response received.");
    EXPECT_NE(test.Log().find(
                  "\nTesting mapped port -\nSending test packet\nTest packet sent\nTest packet received!\n"),
              std::string::npos)
        << test.Log();
    EXPECT_NE(test.Log().find("\nTesting pinhole on specified port -\n"), std::string::npos);
    EXPECT_NE(test.Log().find("\nTesting pinhole bouncing on random OS port -\n"), std::string::npos);
}

TEST(ReachabilityTest, NoAnswerAfterFiveTriesAndAPortThatCannotBeHad) {
    Service service("127.0.0.1", 0);
    ASSERT_GT(service.Port(), 0);
    // Another key word: the service cannot read the request.
    CReachabilityTest stranger("127.0.0.1", service.Port(), "Wren", "127.0.0.1");
    // The key word differs from the service's, so the request cannot be read and no answer ever
    // comes.
    EXPECT_FALSE(stranger.TestMappedPort(FreeUdpPort()));
    EXPECT_EQ(stranger.Status(), " No mapping response received.");
    // A timeout is logged for each of five tries.
    EXPECT_EQ(Count(stranger.Log(), "Timeout waiting for test packet!\n"), 5u) << stranger.Log();

    // A port held by a socket that does not share it.
    const int held = socket(AF_INET, SOCK_DGRAM, 0);
    // A zeroed address with only the family set means any local address and a port the system
    // chooses; getsockname then reads that port back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&address), &size), 0);
    CReachabilityTest test("127.0.0.1", service.Port(), "Tern", "127.0.0.1");
    // The port is converted from network byte order before being named to the test.
    EXPECT_FALSE(test.TestPinhole(ntohs(address.sin_port)));
    EXPECT_EQ(test.Status(), " No relay response received.");
    // Here each of the five tries fails at listening, because the port is held, rather than timing
    // out.
    EXPECT_EQ(Count(test.Log(), "ERROR: Unable to listen for test packet!\n"), 5u) << test.Log();
    close(held);
}

// The port-mapping step from behind the router, with the rendezvous service
// on the public side.
class PortMappingStepTest : public test::GatewayTest {
protected:
    void SetUp() override {
        test::GatewayTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so this check keeps
        // the derived setup from running on a broken lab.
        if (IsSkipped() || HasFatalFailure()) return;
        service_ = std::make_unique<Service>("5.5.5.2", 3435, p_);
        // The port equals 3435 only if Open succeeded inside the namespace; otherwise it stays 0.
        ASSERT_EQ(service_->Port(), 3435);
        registry_ = std::make_unique<CRegistryKey>(Path("registry.ini"));
        ASSERT_TRUE(registry_->Open());
        settings_ = std::make_unique<CSettings>(Path("KestrelFree.Ini"));
    }
    void TearDown() override {
        // The service thread is stopped and joined before the base TearDown runs.
        service_.reset();
        test::GatewayTest::TearDown();
    }
    // Runs the step in the codec's namespace with "INet-PortNumber" = port.
    ReachabilityOutcome RunStep(int port, bool portMapping = true) {
        registry_->SetINetPortNumber(port);
        ReachabilityOutcome outcome;
        DirectoryClientConfig config;
        config.DirectoryServer = "5.5.5.2";
        config.VersionServer = "127.0.0.1";
        EXPECT_TRUE(lab_.In(c_, [&] {
            CDirectoryClient client(config, *registry_, *settings_);
            CPortMappingStep step(*registry_, "5.5.5.2", 3435, "Tern", "127.0.0.1", portMapping);
            // Discovery is started before Run, which takes the client used for the checks.
            step.StartDiscovery();
            outcome = step.Run(client);
        }));
        return outcome;
    }

    std::unique_ptr<Service> service_;
    std::unique_ptr<CRegistryKey> registry_;
    std::unique_ptr<CSettings> settings_;
};

// No UPnP daemon is started, so the mapping fails and the log says so. The relay still answers, so
// the port is kept and the registry is marked as needing a pinhole.
TEST_F(PortMappingStepTest, WithoutAGatewayAPortThatKeepsItsNumberIsReachedThroughAPinhole) {
    const ReachabilityOutcome outcome = RunStep(5004);
    ASSERT_TRUE(outcome.ran);
    EXPECT_FALSE(outcome.notReachable) << outcome.reportShort << outcome.reportLong;
    EXPECT_EQ(outcome.port, 5004);
    EXPECT_EQ(registry_->GetINetRequiresPinhole(), 1);
    EXPECT_EQ(registry_->GetINetOSAssignedPinhole(), 0);
    EXPECT_EQ(registry_->GetINetLastPortNumber(), 5004);
    EXPECT_EQ(outcome.reportType, "Port mapping");
    EXPECT_NE(outcome.reportShort.find(" No mapping response received. Relay response received."),
              std::string::npos)
        << outcome.reportShort;
    EXPECT_NE(outcome.reportLong.find("ERROR: No gateway answered!"), std::string::npos)
        << outcome.reportLong;
}

TEST_F(PortMappingStepTest, AMappedPortIsReachedWithoutAPinholeAndAPrivilegedPortBecomes5007) {
    // With the daemon running, the mapping succeeds. The privileged port 80 is replaced with 5007,
    // which is stored as the last port, and no pinhole is needed.
    ASSERT_TRUE(StartMiniupnpd(true)) << Path("miniupnpd.log");
    const ReachabilityOutcome outcome = RunStep(80);
    ASSERT_TRUE(outcome.ran);
    EXPECT_FALSE(outcome.notReachable) << outcome.reportShort << outcome.reportLong;
    EXPECT_EQ(outcome.port, 5007);
    EXPECT_EQ(registry_->GetINetRequiresPinhole(), 0);
    EXPECT_EQ(registry_->GetINetOSAssignedPinhole(), 0);
    EXPECT_EQ(registry_->GetINetLastPortNumber(), 5007);
    EXPECT_EQ(outcome.reportShort, "Port mapped OK. Mapping response received.");
}

TEST_F(PortMappingStepTest, WithPortMappingOffTheGatewayIsLeftAlone) {
    ASSERT_TRUE(StartMiniupnpd(true)) << Path("miniupnpd.log");
    // With port mapping off, no discovery is logged and the router gains no dnat rule; the relay
    // alone makes the port reachable.
    const ReachabilityOutcome outcome = RunStep(5004, false);
    ASSERT_TRUE(outcome.ran);
    EXPECT_FALSE(outcome.notReachable);
    EXPECT_EQ(registry_->GetINetRequiresPinhole(), 1);
    EXPECT_EQ(outcome.reportShort, " No mapping response received. Relay response received.");
    EXPECT_EQ(outcome.reportLong.find("Starting discovery"), std::string::npos) << outcome.reportLong;
    EXPECT_EQ(RouterRules().find("dnat"), std::string::npos);
}

TEST_F(PortMappingStepTest, ASystemChosenPortIsMarkedForThePinholeBeforeItIsTested) {
    // A non-zero last port is planted so the test can see it overwritten with 0.
    registry_->SetINetLastPortNumber(5004);
    const ReachabilityOutcome outcome = RunStep(0);
    ASSERT_TRUE(outcome.ran);
    EXPECT_FALSE(outcome.notReachable) << outcome.reportLong;
    EXPECT_EQ(registry_->GetINetRequiresPinhole(), 1);
    // Requesting port 0 marks both pinhole flags, and only the random-OS-port pinhole check
    // appears in the long report.
    EXPECT_EQ(registry_->GetINetOSAssignedPinhole(), 1);
    EXPECT_EQ(registry_->GetINetLastPortNumber(), 0);
    EXPECT_EQ(outcome.reportShort, "");
    EXPECT_NE(outcome.reportLong.find("\nTesting pinhole bouncing on random OS port -\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
