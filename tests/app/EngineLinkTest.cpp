// Tests of the engine's call work over the real transport on loopback (audio hub stand-in): states, messages,
// version exchange, hang-up and the silent peer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EnginePairRig.h"
#include "FakeCallParts.h"

namespace kestrel {
namespace {

using Side = test::EngineSide<test::FakeHub>;

// Two real engines over the real transport on loopback, each with a FakeHub as its audio.
class EngineLinkTest : public test::EnginePairTest<test::FakeHub> {
protected:
    // The answerer's entry: loopback at port_, PCM at 16 kHz mono. Complete must succeed, or the
    // expectation fails while the entry is still returned.
    PhonebookEntry Destination() {
        PhonebookEntry d = PhonebookEntry::Blank();
        PhonebookEntry::SetText(d.Name, "Answerer");
        d.Kind = DK_INTERNET;
        PhonebookEntry::SetText(d.InetAddress, "127.0.0.1");
        d.InetPort = port_;
        d.Coding.Clear();
        d.Coding.CodingType = CT_PCM;
        d.Coding.Samplerate = 16000;
        d.Coding.DeviceMode = DM_MONO;
        EXPECT_TRUE(d.Coding.Complete(true, false));
        return d;
    }

    // True once both engines are streaming and each has drained a WM_ENGINE_REMOTE_VERSION event.
    // The caller must also already have a receive coding, so both ends have exchanged parameters.
    bool BothStreamingWithVersions() {
        auto hasVersion = [](const Side& s) {
            for (const EngineEvent& e : s.events)
                if (e.message == WM_ENGINE_REMOTE_VERSION) return true;
            return false;
        };
        return caller_.engine.GetState() == StateStreaming && answerer_.engine.GetState() == StateStreaming &&
               hasVersion(caller_) && hasVersion(answerer_) &&
               caller_.engine.GetReceiveCoding().CodingType != CT_NONE;
    }
};

// The caller passes through calling, and the answerer goes straight from idle to connected. Each
// side's remote user name is the IDString that Use wrote into the other side's settings.
TEST_F(EngineLinkTest, CallOverLoopbackReachesStreamingWithVersionsAndAudio) {
    StartBoth();
    ASSERT_EQ(answerer_.engine.GetCapabilities(), DK_INTERNET);
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination()); }));
    ASSERT_TRUE(RunUntil([&] { return BothStreamingWithVersions(); }));
    EXPECT_EQ(caller_.states,
              (std::vector<int32_t>{StateIdle, StateCalling, StateConnected, StateStreaming}));
    EXPECT_EQ(answerer_.states, (std::vector<int32_t>{StateIdle, StateConnected, StateStreaming}));
    EXPECT_EQ(caller_.engine.GetRemoteVersion().UserNameText(), "Studio Answerer");
    EXPECT_EQ(answerer_.engine.GetRemoteVersion().UserNameText(), "Studio Caller");
    EXPECT_EQ(answerer_.engine.GetReceiveCoding().Samplerate, 16000);
    EXPECT_EQ(answerer_.engine.GetTransmitCoding().CodingType, CT_PCM);
    // Audio arrives in both directions.
    ASSERT_TRUE(RunUntil(
        [&] { return caller_.hub()->played.size() > 3200 && answerer_.hub()->played.size() > 3200; }));
}

// A hang-up from the answerer returns both engines to idle. The caller also drops its transmit
// coding.
TEST_F(EngineLinkTest, HangUpEndsBothSides) {
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination()); }));
    ASSERT_TRUE(RunUntil([&] { return BothStreamingWithVersions(); }));
    ASSERT_TRUE(WhileRunning([&] { return answerer_.engine.Disconnect(); }));
    ASSERT_TRUE(RunUntil(
        [&] { return caller_.engine.GetState() == StateIdle && answerer_.engine.GetState() == StateIdle; }));
    EXPECT_FALSE(caller_.engine.IsInCall());
    EXPECT_FALSE(answerer_.engine.IsInCall());
    EXPECT_EQ(caller_.engine.GetTransmitCoding().CodingType, CT_NONE);
}

// The answerer stops without hanging up, so the caller can only notice through its receive
// time-out. That takes at least 5900 ms, and the caller's waiting error code must be 10054.
TEST_F(EngineLinkTest, SilentPeerEndsTheCallWith10054) {
    StartBoth();
    ASSERT_TRUE(WhileRunning([&] { return caller_.engine.Connect(Destination()); }));
    ASSERT_TRUE(RunUntil([&] { return BothStreamingWithVersions(); }));
    answerer_.engine.Shutdown();
    // The clock starts after the shutdown, so the measured time covers only the caller's wait.
    const uint32_t start = TimeGetTime();
    ASSERT_TRUE(RunUntil([&] { return caller_.engine.GetState() == StateIdle; }));
    EXPECT_GE(TimeGetTime() - start, 5900u);
    int32_t code = 0;
    ASSERT_TRUE(caller_.engine.TakeErrorCode(code));
    EXPECT_EQ(code, 10054);
}

}  // namespace
}  // namespace kestrel
