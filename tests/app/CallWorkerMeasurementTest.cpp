// Tests of the engine's link measurement on a hand-stepped clock: the far end of the link echoes the probes
// and the test blocks at once, and the throughput phase runs on the time of each pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "FakeCallParts.h"
#include "WhileStepping.h"
#include "app/CallWorker.h"
#include "app/CodecEngine.h"
#include "app/ControlMessages.h"
#include "net/CallLink.h"
#include "net/LinkManager.h"
#include "platform/Clock.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"
#include "store/TempDir.h"

namespace kestrel {
namespace {

// A network-kind call placed from here. The peer answers in the same
// moment: a measurement of its own echoes each probe, and every test block
// comes straight back. Each block written is kept with the clock's time.
class EchoLink final : public CCallLink {
public:
    static constexpr int kSpace = 8192;
    struct Write {
        uint32_t time;
        int bytes;
    };

    bool Init(std::string_view, int) override {
        SetStatus(LM_IDLE);
        return true;
    }
    int WaitDescriptor() const override { return -1; }
    int GetCapabilities() const override { return DK_NETWORK; }
    bool Listen() override { return true; }
    bool Connect(const PhonebookEntry&) override {
        if (status_ != LM_IDLE) return false;
        SetStatus(LM_CALLING);
        return true;
    }
    void HangUp() override { SetStatus(LM_IDLE); }
    void CloseLink() override { SetStatus(LM_IDLE); }
    void AcknowledgeFailure() override {}
    // The call comes up at the first step after the calling state was read.
    void Pump() override {
        if (status_ == LM_CALLING && !changed_) SetStatus(LM_CONNECTED);
    }
    int GetStatus() override {
        changed_ = false;
        return status_;
    }
    bool HasStatusChanged() const override { return changed_; }
    bool IsIncoming() const override { return false; }
    int GetConnectionType() const override { return status_ >= LM_CALLING ? DK_NETWORK : 0; }
    bool HasRemoteInfo() const override { return false; }
    bool TakeRemoteInfo(PhonebookEntry&) override { return false; }
    int GetErrorCode(int) override { return 0; }
    void SetTransmitCoding(const CodingParams&) override {}
    bool HasRemoteCodingChanged() override { return false; }
    void GetRemoteCoding(CodingParams&) override {}
    void SetLinkModes(int, int, int) override {}
    bool GetLinkModes(int*, int*, int*) const override { return false; }
    int GetReceivedBytes() override { return echo_; }
    int GetWholeFrameBytes(int max) override { return std::min(max, echo_); }
    int ReadAudio(void* buf, int len) override {
        if (!buf || len <= 0) return 0;
        const int n = std::min(len, echo_);
        std::memset(buf, 0xAA, static_cast<size_t>(n));
        echo_ -= n;
        return n;
    }
    int TakeLostFrames() override { return 0; }
    void DiscardReceivedAudio() override { echo_ = 0; }
    bool TakeReceiveEvent() override { return false; }
    int GetSendSpace() override { return status_ == LM_CONNECTED ? kSpace : 0; }
    bool WriteAudio(const void* data, int len) override {
        if (!data || len < 0 || len > GetSendSpace()) return false;
        writes.push_back({TimeGetTime(), len});
        echo_ = std::min(echo_ + len, kReceiveBufferBytes);
        return true;
    }
    void ClearSendBuffer() override {}
    bool TakeSendEvent() override { return false; }
    int PeekControlType() override { return pending_.empty() ? 0 : pending_.front().first; }
    void DiscardControl() override {
        if (!pending_.empty()) pending_.pop_front();
    }
    bool ReadControl(void* buf, int len) override {
        if (pending_.empty()) return false;
        const std::vector<uint8_t>& data = pending_.front().second;
        std::memset(buf, 0, static_cast<size_t>(len));
        std::memcpy(buf, data.data(), std::min(static_cast<size_t>(len), data.size()));
        pending_.pop_front();
        return true;
    }
    bool SendControl(int type, const void* data, int len) override {
        if (status_ != LM_CONNECTED || len < 0) return false;
        if (type == MSG_PROBE && len == static_cast<int>(ProbeRecord::kBytes)) {
            const auto r = peer_.OnProbe(ProbeRecord::Decode(static_cast<const uint8_t*>(data)), false,
                                         NST_RELIABLE, TimeGetTime());
            if (r.reply) {
                const auto bytes = r.probe.Encode();
                pending_.emplace_back(MSG_PROBE, std::vector<uint8_t>(bytes.begin(), bytes.end()));
            }
        }
        return true;
    }

    std::vector<Write> writes;

private:
    void SetStatus(int s) {
        changed_ = changed_ || s != status_;
        status_ = s;
    }

    int status_ = LM_NONE;
    bool changed_ = false;
    int echo_ = 0;
    CLinkMeasurement peer_;
    std::deque<std::pair<int, std::vector<uint8_t>>> pending_;
};

class CallWorkerMeasurementTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        CSettings::SetDefaultPath(PathOf("KestrelFree.Ini"));
        CRegistryKey::SetStorePath(PathOf("registry.ini"));
    }
    void TearDown() override {
        engine_.Shutdown();
        CSettings::SetDefaultPath("");
        CRegistryKey::SetStorePath("");
        TempDirTest::TearDown();
    }

    // One pass at the clock's time, then the clock moves on by the worker's
    // wait in a busy state.
    void Step() {
        engine_.Pass(clock_.Now());
        EngineEvent e;
        while (engine_.Events().Take(e)) {
            if (e.message == WM_ENGINE_MEASURED) measuredAt_.push_back(clock_.Now());
        }
        clock_.Advance(kBusyWaitMs);
    }

    bool WhileRunning(const std::function<bool()>& operation) {
        return test::WhileStepping([this] { Step(); }, operation);
    }

    ManualClock clock_{50000};
    EchoLink* link_ = nullptr;
    CCodecEngine engine_{[this](EngineShared& shared) {
        shared.changeScheduling = false;
        CallWorkerParts parts = test::FakeCallParts();
        parts.makeLink = [this] {
            auto link = std::make_unique<EchoLink>();
            link_ = link.get();
            return link;
        };
        return std::make_unique<CCallWorker>(shared, std::move(parts));
    }};
    std::vector<uint32_t> measuredAt_;
};

// The throughput phase sends one test block every 10 ms of the passes' own
// time (never sleeping inside a pass), ends 6 s after it began with 1042 on
// the calling side, and fixes rates that match the blocks sent and echoed.
TEST_F(CallWorkerMeasurementTest, ThroughputPhaseRunsOnThePassTime) {
    ASSERT_TRUE(engine_.Start("Kestrel", 1, false));
    ASSERT_NE(link_, nullptr);
    PhonebookEntry d = PhonebookEntry::Blank();
    d.Kind = DK_NETWORK;
    d.NetType = NT_TYPE3;
    d.Coding.CodingType = CT_PCM;
    d.Coding.Samplerate = 48000;
    d.Coding.DeviceMode = DM_STEREO;
    d.Coding.Direction = DIR_BIDIRECTIONAL;
    ASSERT_TRUE(d.Coding.Complete(true, false));
    ASSERT_TRUE(WhileRunning([&] { return engine_.AttachWindow(nullptr); }));
    ASSERT_TRUE(WhileRunning([&] { return engine_.Connect(d); }));
    for (int i = 0; i < 20000 && measuredAt_.empty(); ++i) Step();
    ASSERT_EQ(measuredAt_.size(), 1u);
    EXPECT_EQ(engine_.GetState(), StateMeasuring);

    ASSERT_GT(link_->writes.size(), 500u);
    const int block = link_->writes.front().bytes;
    EXPECT_EQ(block, std::clamp(d.Coding.FrameBytes, CLinkMeasurement::kMinProbeBlockBytes,
                                CLinkMeasurement::kMaxBlockBytes));
    for (size_t i = 1; i < link_->writes.size(); ++i) {
        ASSERT_EQ(link_->writes[i].bytes, block) << i;
        ASSERT_EQ(link_->writes[i].time - link_->writes[i - 1].time, CCallWorker::kMeasurementBlockMs) << i;
    }
    // The phase began with its first block and ends at the first pass after 6 s.
    const uint32_t ended = measuredAt_.front() - link_->writes.front().time;
    EXPECT_GT(ended, CLinkMeasurement::kEndAfterMs);
    EXPECT_LE(ended, CLinkMeasurement::kEndAfterMs + static_cast<uint32_t>(kBusyWaitMs));

    int32_t receiveRate = -1;
    int32_t sendRate = -1;
    engine_.GetLinkStatistics(&receiveRate, &sendRate, nullptr, nullptr);
    // Counted from the first block after the 1 s warm-up (at 1010 ms) to the
    // pass at 5000 ms: 400 blocks in 3990 ms, which a count this large
    // divides by whole seconds (3).
    const int32_t expected = 400 * block * 8 / 3;
    EXPECT_EQ(sendRate, expected);
    EXPECT_EQ(receiveRate, expected);
}

}  // namespace
}  // namespace kestrel
