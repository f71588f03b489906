#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "RendezvousService.h"
#include "net/InetLink.h"
#include "net/LinkTestSupport.h"
#include "platform/Clock.h"
#include "store/AppState.h"

namespace kestrel {
namespace {

using namespace test;

// The service on port 3435 of a loopback address of its own (the codecs
// always send there), and links that need it to be reached.
class RendezvousWithLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAppState();
        std::mt19937 random(
            static_cast<uint32_t>(getpid()) ^
            static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        for (int attempt = 0; attempt < 50 && !service_; ++attempt) {
            RendezvousConfig config;
            config.Address = FormatIpv4(0x7F000000u | (random() % 0xFFFFFD + 2));
            config.Port = kRendezvousPort;
            config.ServerKeyWord = "Tern";
            config.VersionServerHost = "127.0.0.1";
            auto service = std::make_unique<CRendezvousService>(config);
            std::string error;
            if (service->Open(error)) service_ = std::move(service);
        }
        ASSERT_TRUE(service_);
    }
    void TearDown() override { ResetAppState(); }

    LinkConfig ConfigFor(uint32_t id) const {
        LinkConfig config = PlainConfig();
        config.RequiresPinhole = true;
        config.OsAssignedPinhole = true;
        config.DirectoryServerHost = FormatIpv4(service_->GetLocalEndpoint().address);
        config.VersionServerHost = "127.0.0.1";
        config.ServerKeyWord = "Tern";
        config.GlobalID = id;
        return config;
    }

    // Runs the service and the links until done() holds.
    template <typename Done>
    bool Run(std::initializer_list<CINetLink*> links, Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            service_->Poll();
            for (CINetLink* link : links) link->Pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            SocketWait(service_->GetHandle(), true, false, 1);
        }
    }

    ManualClock clock_{100000};
    std::unique_ptr<CRendezvousService> service_;
};

TEST_F(RendezvousWithLinksTest, RegisteredLinksPunchTowardsEachOtherAndThenCall) {
    CINetLink first(ConfigFor(1001));
    CINetLink second(ConfigFor(1002));
    for (CINetLink* link : {&first, &second}) {
        // A port the system chooses: the service reports it.
        ASSERT_TRUE(link->Init() && link->Open() && link->Listen(0));
        EXPECT_EQ(link->GetLocalPort(), 0);
    }
    ASSERT_TRUE(
        Run({&first, &second}, [&] { return first.GetLocalPort() > 0 && second.GetLocalPort() > 0; }));
    const auto firstAt = service_->FindUser(1001);
    const auto secondAt = service_->FindUser(1002);
    ASSERT_TRUE(firstAt && secondAt);
    // Without a gateway between them the public port is the socket's own.
    EXPECT_EQ(first.GetLocalPort(), firstAt->port);
    EXPECT_EQ(second.GetLocalPort(), secondAt->port);
    // Both share the one process-wide slot here; the later answer is waiting.
    const int reported = GetAppState().pinholePort.load();
    EXPECT_TRUE(reported == first.GetLocalPort() || reported == second.GetLocalPort()) << reported;

    // The invitation makes each punch towards the other; a listening link
    // turns to whoever last sent it something.
    const uint64_t firstBefore = first.GetCounters().DatagramsReceived;
    const uint64_t secondBefore = second.GetCounters().DatagramsReceived;
    ASSERT_TRUE(service_->InvitePair(1001, 1002));
    ASSERT_TRUE(Run({&first, &second}, [&] {
        return first.GetCounters().DatagramsReceived >= firstBefore + 2 &&
               second.GetCounters().DatagramsReceived >= secondBefore + 2;
    }));
    std::string address;
    int port = 0;
    ASSERT_TRUE(second.GetPeerAddress(address, &port));
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, first.GetLocalPort());
    EXPECT_EQ(first.GetStatus(), TS_LISTENING);
    EXPECT_EQ(second.GetStatus(), TS_LISTENING);

    // The call itself, to the port the directory would publish.
    ASSERT_TRUE(first.Connect("127.0.0.1", second.GetLocalPort(), 64));
    clock_.Advance(CINetLink::kCallDelayMs);
    first.SetTransmitCoding(Pcm48kStereo());
    ASSERT_TRUE(first.WriteAudio("x", 1));
    ASSERT_TRUE(Run({&first, &second}, [&] { return second.GetStatus() == TS_CONNECTED; }));
    EXPECT_TRUE(second.IsAnswering());
    EXPECT_EQ(first.GetStatus(), TS_CONNECTED);
}

TEST_F(RendezvousWithLinksTest, AFixedPortIsKeptAliveAtTheService) {
    const uint32_t lifetime = RendezvousConfig{}.UserLifetimeMs;
    const uint16_t port = FreeUdpPort();
    LinkConfig config = ConfigFor(1003);
    config.OsAssignedPinhole = false;
    CINetLink link(config);
    ASSERT_TRUE(link.Init() && link.Open() && link.Listen(port));
    // The directory learns a fixed port from the codec's own report.
    ASSERT_TRUE(service_->SetUserEndpoint(1003, {kLoopback, port}));
    clock_.Advance(CINetLink::kReregisterMs);
    const uint64_t before = service_->GetCounters().KeepAlives;
    ASSERT_TRUE(Run({&link}, [&] { return service_->GetCounters().KeepAlives > before; }));
    // Without the keep-alive the user would be forgotten now.
    clock_.Advance(lifetime - CINetLink::kReregisterMs);
    EXPECT_TRUE(service_->FindUser(1003).has_value());
    EXPECT_EQ(link.GetLocalPort(), port);
}

}  // namespace
}  // namespace kestrel
