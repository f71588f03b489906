/*
 * Runs two links through a netsim relay child process that adds jitter, reordering and loss. The
 * answerer listens on a free port, and the relay forwards to that port. The caller connects only
 * to the port the relay prints first on stdout. The test first finishes the coding exchange. It
 * then streams 320-byte frames both ways at 50 per second for 20 s, asserting on every turn that
 * both links stay connected. Afterwards it compares each side's received bytes with what the other
 * side wrote.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Process.h"
#include "codec/CodingParams.h"
#include "net/InetLink.h"
#include "platform/Clock.h"
#include "platform/SocketApi.h"
#include "support/FreePort.h"
#include "support/TempFolder.h"

namespace kestrel {
namespace {

using test::FreeUdpPort;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ReadFile;
using testing::WaitUntil;

LinkConfig Config() {
    LinkConfig config;
    config.DirectoryServerHost = "192.0.2.1";  // a documentation address, never a peer here
    return config;
}

// Pumps both links, then blocks up to waitMs only on a's descriptor; b is polled with no wait. So
// a pass of the calling loop lasts at most about waitMs plus the pumping, whichever link has data.
// A negative descriptor skips that wait.
void PumpBoth(CINetLink& a, CINetLink& b, int waitMs) {
    a.Pump();
    b.Pump();
    if (a.WaitDescriptor() >= 0) SocketWait(a.WaitDescriptor(), true, false, waitMs);
    if (b.WaitDescriptor() >= 0) SocketWait(b.WaitDescriptor(), true, false, 0);
}

// A call through the impairment relay: 30 ms of jitter (reordering allowed)
// and 2 % loss each way, with the reorder window on. It must carry audio for
// 20 s without ending.
TEST(LinkThroughNetsim, ACallSurvivesJitterAndLossForTwentySeconds) {
    test::TempFolder folder("kestrel-netsim");
    ASSERT_TRUE(folder.Made());
    const fs::path dir = folder.Path();

    CINetLink answerer(Config());
    CINetLink caller(Config());
    const uint16_t answerPort = FreeUdpPort();
    ASSERT_TRUE(answerer.Init() && answerer.Open() && answerer.Listen(answerPort));

    ChildProcess netsim;
    ASSERT_TRUE(netsim.Start(KESTREL_NETSIM_EXE,
                             {"--listen", "0", "--target", std::to_string(answerPort), "--jitter", "30",
                              "--reorder", "--loss", "2", "--seed", "11"},
                             dir.string(), {}, (dir / "netsim.out").string(), (dir / "netsim.err").string()));
    // The relay binds port 0 and reports the port it got, so the test waits up to 10 s for that
    // report.
    int relayPort = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string out = ReadFile((dir / "netsim.out").string());
            // Parsing waits for a whole line, so atoi never reads a port number the relay has only
            // partly written.
            if (out.find('\n') == std::string::npos) return false;
            relayPort = std::atoi(out.c_str());
            return true;
        },
        10s))
        << ReadFile((dir / "netsim.err").string());
    ASSERT_GT(relayPort, 0);

    // Listen(0) lets the system choose the caller's own port; only the relay's port matters for
    // the call.
    ASSERT_TRUE(caller.Init() && caller.Open() && caller.Listen(0));
    ASSERT_TRUE(caller.Connect("127.0.0.1", relayPort, 64));

    // Opus music at 128 kbit/s: a 320-byte frame every 20 ms each way.
    CodingParams opus = CodingParams::Cleared();
    opus.CodingType = CT_OPUS_MUSIC;
    opus.CodingRate = 128000;
    opus.Samplerate = 48000;
    opus.DeviceMode = DM_STEREO;
    ASSERT_TRUE(opus.Complete(true, true));
    const int frame = opus.FrameBytes;
    // Complete derives the frame size: 128000 bit/s × 0.02 s / 8 = 320 bytes.
    ASSERT_EQ(frame, 320);
    caller.SetLinkModes(NT_TYPE2, 0, 0);
    caller.SetTransmitCoding(opus);

    // Set-up as the engines do it: the caller streams; the answerer answers
    // with the caller's coding once it knows it. Both at the real rate.
    const std::vector<uint8_t> block(static_cast<size_t>(frame), 0x5A);
    std::vector<uint8_t> sink(CINetLink::kBufferBytes);
    bool answerCoded = false;
    const uint64_t setupStart = MonotonicMicros();
    uint64_t framesInSetup = 0;
    // The call counts as up once the answerer has adopted the caller's coding and the caller has
    // seen the answerer's coding change.
    while (!(answerCoded && caller.HasRemoteCodingChanged())) {
        const uint64_t now = MonotonicMicros() - setupStart;
        ASSERT_LT(now, 20'000'000u) << "the call did not come up";
        // now / 20000 is the current 20 ms slot. At 45000 µs that slot is 2, so a frame stays due
        // while framesInSetup is at most 2. One frame goes per pass, and a late loop catches up
        // over later passes.
        const bool frameDue = now / 20000 >= framesInSetup;
        if (frameDue) ++framesInSetup;
        if (frameDue && caller.GetStatus() == TS_CONNECTED) caller.WriteAudio(block.data(), frame);
        if (!answerCoded && answerer.HasRemoteCodingChanged()) {
            CodingParams coding;
            answerer.GetRemoteCoding(coding);
            answerer.SetTransmitCoding(coding);
            answerCoded = true;
        }
        if (frameDue && answerer.GetStatus() == TS_CONNECTED) answerer.WriteAudio(block.data(), frame);
        for (CINetLink* link : {&caller, &answerer}) {
            link->GetSendSpace();
            while (link->GetReceivedBytes() > 0) link->ReadAudio(sink.data(), static_cast<int>(sink.size()));
        }
        PumpBoth(caller, answerer, 5);
    }
    EXPECT_TRUE(answerer.IsReorderEnabled());

    CINetLink* links[] = {&caller, &answerer};
    uint64_t written[2] = {0, 0};
    uint64_t received[2] = {0, 0};
    bool lossSeen[2] = {false, false};
    // Discards any receive event raised during set-up, so lossSeen reflects only the measured 20
    // s.
    for (CINetLink* link : links) link->TakeReceiveEvent();
    const uint64_t start = MonotonicMicros();
    const double seconds = 20;
    for (;;) {
        const double elapsed = static_cast<double>(MonotonicMicros() - start) / 1e6;
        if (elapsed >= seconds) break;
        // Frames due so far: at 3.5 s, 175 are due. A side writes at most one per pass, and only
        // when a whole frame fits in its send space.
        const auto due = static_cast<uint64_t>(elapsed * 50);
        for (int i = 0; i < 2; ++i) {
            CINetLink& link = *links[i];
            if (written[i] < due && link.GetSendSpace() >= frame && link.WriteAudio(block.data(), frame)) {
                ++written[i];
            }
            while (link.GetReceivedBytes() > 0) {
                received[i] +=
                    static_cast<uint64_t>(link.ReadAudio(sink.data(), static_cast<int>(sink.size())));
            }
            // TakeReceiveEvent consumes the event, so the OR keeps a loss once it has been seen.
            lossSeen[i] = link.TakeReceiveEvent() || lossSeen[i];
        }
        PumpBoth(caller, answerer, 5);
        ASSERT_EQ(caller.GetStatus(), TS_CONNECTED)
            << "after " << elapsed << " s, error " << caller.TakeErrorCode();
        ASSERT_EQ(answerer.GetStatus(), TS_CONNECTED)
            << "after " << elapsed << " s, error " << answerer.TakeErrorCode();
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "to the caller" : "to the answerer");
        // With 1000 frames written this is 320000 bytes. Received must then exceed 272000 and stay
        // at most 323200.
        const uint64_t sentByOther = written[1 - i] * static_cast<uint64_t>(frame);
        EXPECT_GT(written[1 - i], 900u);  // the 1000 frames of 20 s, give or take a loaded machine
        // 2 % loss, plus what the reorder window gives up after a loss.
        EXPECT_GT(received[i], sentByOther * 85 / 100);
        // A few frames written during the set-up may arrive in the measured time.
        EXPECT_LE(received[i], sentByOther + 10 * static_cast<uint64_t>(frame));
        EXPECT_TRUE(lossSeen[i]);
    }

    caller.CloseLink();
    // The relay must end on SIGTERM within 10 s. Without that, ChildProcess's destructor would
    // SIGKILL it.
    ASSERT_EQ(kill(netsim.Pid(), SIGTERM), 0);
    EXPECT_TRUE(netsim.WaitFor(10s).has_value());
}

}  // namespace
}  // namespace kestrel
