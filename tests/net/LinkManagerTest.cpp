/*
 * Exercises the link manager end to end over loopback: each test builds a CLinkManager from a
 * LinkConfig, initialises it and drives it only through its public calls, while a ManualClock
 * advanced by hand supplies the time for call delays and timeouts. Status works as a latch:
 * HasStatusChanged reports true after a change and GetStatus clears it, so tests read the status
 * first to start from a clean latch. Traffic between two managers, or between a manager and a
 * RawUdp peer, moves only when Pump runs. PumpUntil repeats Pump with short socket waits until a
 * condition holds or five seconds pass.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LinkTestSupport.h"
#include "net/LinkManager.h"
#include "net/proto/Rendezvous.h"
#include "platform/Clock.h"
#include "store/AppState.h"

namespace kestrel {
namespace {

using namespace test;

// Builds an internet-kind phonebook entry for the given address and port. The Name is filled so a
// test can check that it is not carried into the remote info, where it comes back empty.
PhonebookEntry InternetDestination(const std::string& address, int port) {
    PhonebookEntry entry = PhonebookEntry::Blank();
    entry.Kind = DK_INTERNET;
    PhonebookEntry::SetText(entry.InetAddress, address);
    entry.InetPort = port;
    PhonebookEntry::SetText(entry.Name, "Studio B");
    return entry;
}

class LinkManagerTest : public ::testing::Test {
protected:
    // The app state is global, so resetting it before and after each test keeps a flag such as
    // miniIsdnEnabled, set in one test, from changing how Init builds the transport in another.
    void SetUp() override { ResetAppState(); }
    void TearDown() override { ResetAppState(); }

    // A failed Init is recorded with EXPECT rather than ASSERT, so the manager is still returned
    // and the test goes on.
    std::unique_ptr<CLinkManager> Make(const LinkConfig& config) {
        auto manager = std::make_unique<CLinkManager>(config);
        EXPECT_TRUE(manager->Init("/opt/kestrel/kestrel", 1));
        return manager;
    }

    // Pumps the managers until done() holds, waiting on their sockets.
    template <typename Done>
    bool PumpUntil(std::initializer_list<CLinkManager*> managers, Done done) {
        // The deadline is real time, separate from the manual clock, so a lost datagram fails the
        // test after five seconds instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            for (CLinkManager* m : managers) m->Pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            for (CLinkManager* m : managers) {
                // A one-millisecond readability wait on each socket keeps the loop from spinning.
                // A manager without a transport reports -1 and is skipped.
                if (m->WaitDescriptor() >= 0) SocketWait(m->WaitDescriptor(), true, false, 1);
            }
        }
    }

    // Starts at a fixed time; tests move it forward by CINetLink's named delays instead of
    // sleeping.
    ManualClock clock_{100000};
};

// Before Init there are no capabilities, and Init adds the internet kind and raises the status
// latch once. With miniIsdnEnabled set, Init still succeeds but builds no transport, so listening
// and calling both fail and there is no descriptor to wait on.
TEST_F(LinkManagerTest, InitBuildsTheInternetTransportUnlessMiniIsdnIsOn) {
    CLinkManager manager(PlainConfig());
    EXPECT_EQ(manager.GetCapabilities(), 0);
    ASSERT_TRUE(manager.Init("/opt/kestrel/kestrel", 1));
    EXPECT_EQ(manager.GetCapabilities(), DK_INTERNET);
    EXPECT_TRUE(manager.HasStatusChanged());
    EXPECT_EQ(manager.GetStatus(), LM_IDLE);
    EXPECT_FALSE(manager.HasStatusChanged());
    EXPECT_GE(manager.WaitDescriptor(), 0);

    GetAppState().miniIsdnEnabled = true;
    CLinkManager without(PlainConfig());
    ASSERT_TRUE(without.Init("/opt/kestrel/kestrel", 1));
    EXPECT_EQ(without.GetCapabilities(), 0);
    EXPECT_EQ(without.GetTransport(), nullptr);
    EXPECT_EQ(without.WaitDescriptor(), -1);
    EXPECT_EQ(without.GetStatus(), LM_IDLE);
    EXPECT_FALSE(without.Listen());
    EXPECT_FALSE(without.Connect(InternetDestination("127.0.0.1", 5004)));
}

// With no call, every forwarder returns its empty value: zero counts and false for reads and
// writes, while the two event takers still return true.
TEST_F(LinkManagerTest, WithoutACallTheForwardersDoNothing) {
    auto manager = Make(PlainConfig());
    uint8_t buf[16] = {};
    EXPECT_EQ(manager->GetReceivedBytes(), 0);
    EXPECT_EQ(manager->ReadAudio(buf, sizeof buf), 0);
    EXPECT_EQ(manager->GetSendSpace(), 0);
    EXPECT_FALSE(manager->WriteAudio(buf, 4));
    EXPECT_FALSE(manager->SendControl(77, buf, 4));
    EXPECT_EQ(manager->PeekControlType(), 0);
    EXPECT_EQ(manager->PeekControlLength(), 0);
    EXPECT_FALSE(manager->ReadControl(buf, sizeof buf));
    EXPECT_TRUE(manager->TakeReceiveEvent());
    EXPECT_TRUE(manager->TakeSendEvent());
    EXPECT_FALSE(manager->HasRemoteCodingChanged());
    EXPECT_EQ(manager->GetConnectionType(), 0);
    EXPECT_EQ(manager->GetErrorCode(DK_INTERNET), 0);
    PhonebookEntry info = PhonebookEntry::Blank();
    EXPECT_FALSE(manager->TakeRemoteInfo(info));
}

TEST_F(LinkManagerTest, OnlyInternetDestinationsAreCalled) {
    auto manager = Make(PlainConfig());
    // Reading the status first clears the latch raised by Init, so the HasStatusChanged check
    // below sees only what Connect does.
    manager->GetStatus();
    for (int kind :
         {0, static_cast<int>(DK_NETWORK), static_cast<int>(DK_ISDN), static_cast<int>(DK_MULTICAST)}) {
        SCOPED_TRACE(kind);
        PhonebookEntry entry = InternetDestination("127.0.0.1", 5004);
        entry.Kind = kind;
        // Kind 0 and the network, ISDN and multicast kinds are all refused with no status change,
        // so a wrong kind is not reported as a failed call.
        EXPECT_FALSE(manager->Connect(entry));
        EXPECT_FALSE(manager->HasStatusChanged());
        EXPECT_EQ(manager->GetStatus(), LM_IDLE);
    }
}

TEST_F(LinkManagerTest, ListensWhereTheSettingsSay) {
    auto directory = BindFreshLoopbackAddress(kRendezvousPort);  // takes the registrations
    ASSERT_TRUE(directory);
    const uint16_t fixed = FreeUdpPort();
    struct Case {
        const char* name;
        bool active;
        bool pinhole;
        bool systemPort;
        bool listens;
        int port;
    };
    // Without the directory the transport stays open with port -1. With it, the transport listens
    // on LastPortNumber, except when the pinhole is system-assigned, where the local port reads 0.
    const Case cases[] = {
        {"directory not active", false, false, false, false, -1},
        {"the last port", true, false, false, true, fixed},
        {"pinhole on the last port", true, true, false, true, fixed},
        {"pinhole on a system port", true, true, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkConfig config = PlainConfig();
        config.DirectoryActive = c.active;
        config.RequiresPinhole = c.pinhole;
        config.OsAssignedPinhole = c.systemPort;
        config.LastPortNumber = fixed;
        // Pointing the directory host at the freshly bound loopback socket keeps any registration
        // local.
        config.DirectoryServerHost = FormatIpv4(directory->Local().address);
        auto manager = Make(config);
        EXPECT_EQ(manager->Listen(), c.listens);
        // GetTransport is used without a null check because PlainConfig and the reset app state
        // leave miniIsdnEnabled off, so Init has built a transport.
        EXPECT_EQ(manager->GetTransport()->GetLocalPort(), c.port);
        EXPECT_EQ(manager->GetTransport()->GetStatus(), c.listens ? TS_LISTENING : TS_OPEN);
    }
}

TEST_F(LinkManagerTest, ACallFromOneManagerToAnother) {
    LinkConfig answerConfig = PlainConfig();
    // The caller needs a known port to dial, so the answerer is given a free UDP port through
    // LastPortNumber, while the caller listens wherever it gets.
    answerConfig.LastPortNumber = FreeUdpPort();
    auto answerer = Make(answerConfig);
    auto caller = Make(PlainConfig());
    ASSERT_TRUE(answerer->Listen());
    ASSERT_TRUE(caller->Listen());
    // Clears the latches left by setup, so later HasStatusChanged checks see only the call.
    answerer->GetStatus();
    caller->GetStatus();

    caller->SetTransmitCoding(Pcm48kStereo());
    caller->SetLinkModes(NT_TYPE2, 0, 0);
    ASSERT_TRUE(caller->Connect(InternetDestination("127.0.0.1", answerConfig.LastPortNumber)));
    EXPECT_EQ(caller->GetStatus(), LM_CALLING);
    EXPECT_EQ(caller->GetConnectionType(), DK_INTERNET);
    // A second Connect while a call is already calling is refused.
    EXPECT_FALSE(caller->Connect(InternetDestination("127.0.0.1", answerConfig.LastPortNumber)));

    // The call comes up once kCallDelayMs has passed on the manual clock and Pump runs, without
    // any answer from the far side.
    clock_.Advance(CINetLink::kCallDelayMs);
    caller->Pump();
    ASSERT_TRUE(caller->HasStatusChanged());
    PhonebookEntry info = PhonebookEntry::Blank();
    EXPECT_FALSE(caller->TakeRemoteInfo(info));  // not before the change has been read
    EXPECT_EQ(caller->GetStatus(), LM_CONNECTED);
    EXPECT_FALSE(caller->IsIncoming());
    // Remote info can be taken only once: after TakeRemoteInfo, HasRemoteInfo turns false.
    ASSERT_TRUE(caller->HasRemoteInfo());
    ASSERT_TRUE(caller->TakeRemoteInfo(info));
    EXPECT_FALSE(caller->HasRemoteInfo());
    EXPECT_EQ(PhonebookEntry::Text(info.InetAddress), "127.0.0.1");
    EXPECT_EQ(info.InetPort, answerConfig.LastPortNumber);
    EXPECT_EQ(info.Kind, DK_INTERNET);
    EXPECT_EQ(info.Name[0], '\0');  // only the destination block is copied

    // The caller's audio brings the answerer up as an incoming call.
    ASSERT_TRUE(caller->WriteAudio("abc", 3));
    // The answerer learns of the call only when the caller's datagram arrives, so both sides are
    // pumped. The remote port it records is the caller's own, which is why it differs from the
    // answerer's port.
    ASSERT_TRUE(PumpUntil({caller.get(), answerer.get()}, [&] { return answerer->HasStatusChanged(); }));
    EXPECT_EQ(answerer->GetStatus(), LM_CONNECTED);
    EXPECT_TRUE(answerer->IsIncoming());
    EXPECT_EQ(answerer->GetConnectionType(), DK_INTERNET);
    ASSERT_TRUE(answerer->TakeRemoteInfo(info));
    EXPECT_EQ(PhonebookEntry::Text(info.InetAddress), "127.0.0.1");
    EXPECT_GT(info.InetPort, 0);
    EXPECT_NE(info.InetPort, answerConfig.LastPortNumber);
    EXPECT_EQ(info.Kind, DK_INTERNET);

    // The caller's coding (repeated after two seconds) with its buffering.
    clock_.Advance(CINetLink::kParamResendMs);
    // Advancing by kParamResendMs makes the caller resend its coding and link modes, which the
    // answerer then exposes through HasRemoteCodingChanged.
    ASSERT_TRUE(
        PumpUntil({caller.get(), answerer.get()}, [&] { return answerer->HasRemoteCodingChanged(); }));
    CodingParams coding;
    answerer->GetRemoteCoding(coding);
    EXPECT_EQ(coding.CodingType, CT_PCM);
    int netType = -1;
    // Null pointers are passed for the two link-mode values the test does not need.
    ASSERT_TRUE(answerer->GetLinkModes(&netType, nullptr, nullptr));
    EXPECT_EQ(netType, NT_TYPE2);

    // HangUp returns the caller to idle at once. The answerer sees the hangup only after pumping,
    // and it ends with no error code.
    caller->HangUp();
    EXPECT_TRUE(caller->HasStatusChanged());
    EXPECT_EQ(caller->GetStatus(), LM_IDLE);
    EXPECT_EQ(caller->GetSendSpace(), 0);  // no transport active any more
    ASSERT_TRUE(PumpUntil({answerer.get()}, [&] { return answerer->HasStatusChanged(); }));
    EXPECT_EQ(answerer->GetStatus(), LM_IDLE);
    EXPECT_EQ(answerer->GetErrorCode(DK_INTERNET), 0);
}

// Hanging up before the call delay passes cancels the pending connect: the transport goes idle,
// and a later Pump past the delay does not bring the call up.
TEST_F(LinkManagerTest, HangingUpWhileCallingEndsTheCall) {
    RawUdp peer;
    auto manager = Make(PlainConfig());
    ASSERT_TRUE(manager->Listen());
    manager->GetStatus();
    ASSERT_TRUE(manager->Connect(InternetDestination("127.0.0.1", peer.Port())));
    EXPECT_EQ(manager->GetStatus(), LM_CALLING);
    manager->HangUp();
    EXPECT_TRUE(manager->HasStatusChanged());
    EXPECT_EQ(manager->GetStatus(), LM_IDLE);
    EXPECT_EQ(manager->GetTransport()->GetStatus(), TS_IDLE);
    clock_.Advance(CINetLink::kCallDelayMs);
    manager->Pump();
    EXPECT_EQ(manager->GetStatus(), LM_IDLE);
}

// A Connect that the transport refuses, unlike one with a wrong kind, sets LM_CALL_FAILED. The
// status stays there until AcknowledgeFailure, which returns to idle with a fresh status change.
TEST_F(LinkManagerTest, ARefusedCallFailsUntilAcknowledged) {
    auto manager = Make(PlainConfig());
    manager->CloseLink();  // the transport is closed for good
    manager->GetStatus();
    EXPECT_FALSE(manager->Connect(InternetDestination("127.0.0.1", 5004)));
    EXPECT_TRUE(manager->HasStatusChanged());
    EXPECT_EQ(manager->GetStatus(), LM_CALL_FAILED);
    manager->AcknowledgeFailure();
    EXPECT_TRUE(manager->HasStatusChanged());
    EXPECT_EQ(manager->GetStatus(), LM_IDLE);
}

// The silent peer never sends, so after kReceiveTimeoutMs the call drops to idle with a timeout
// code. GetErrorCode clears the code as it reads it, so the second read returns 0.
TEST_F(LinkManagerTest, ACallThatEndsByItselfLeavesItsReason) {
    RawUdp silentPeer;
    auto manager = Make(PlainConfig());
    ASSERT_TRUE(manager->Listen());
    ASSERT_TRUE(manager->Connect(InternetDestination("127.0.0.1", silentPeer.Port())));
    clock_.Advance(CINetLink::kCallDelayMs);
    manager->Pump();
    ASSERT_EQ(manager->GetStatus(), LM_CONNECTED);
    manager->SetTransmitCoding(Pcm48kStereo());
    clock_.Advance(CINetLink::kReceiveTimeoutMs);
    manager->Pump();
    EXPECT_TRUE(manager->HasStatusChanged());
    EXPECT_EQ(manager->GetStatus(), LM_IDLE);
    EXPECT_EQ(manager->GetErrorCode(DK_INTERNET), WSAETIMEDOUT);
    EXPECT_EQ(manager->GetErrorCode(DK_INTERNET), 0);
}

}  // namespace
}  // namespace kestrel
