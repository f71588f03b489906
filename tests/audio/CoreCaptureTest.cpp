/*
 * Tests CCoreCapture reading from a simulated capture device whose clock moves only when the test
 * advances simulated time. CaptureRig ties the pieces together: the virtual component plays the
 * endpoint's samples, SimulatedTime drives it in milliseconds, and the capture under test hands
 * out bytes through Read. A capture must go through Init, SetFormat and Start in that order before
 * reading, and audio becomes readable only after time has advanced. The tests cover block sizes
 * and fill marks, buffer block counts, start-up silence and muting, level gain and peaks, mono
 * mix, trimming above the low mark and failed starts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CoreTestRig.h"
#include "audio/CoreCapture.h"
#include "codec/CodingParams.h"

namespace kestrel {
namespace {

// A capture endpoint that produces the same stereo frame forever.
VirtualComponentOptions ConstantInput(int16_t left, int16_t right) {
    VirtualComponentOptions o = test::SimulatedDevice();
    auto frame = std::make_shared<const std::vector<int16_t>>(std::vector<int16_t>{left, right});
    // Replacing the whole endpoint list leaves exactly one capture endpoint, index 0, which is why
    // selecting endpoint 4 later fails with "there are 1".
    o.captureEndpoints = {{"Constant", CVirtualSignal::Samples(frame, 2, true)}};
    return o;
}

class CaptureRig {
public:
    // Members are built in declaration order, and time and capture both take device, so device
    // must stay declared before them.
    explicit CaptureRig(VirtualComponentOptions options = ConstantInput(1000, -2000))
        : device(std::move(options)), time(device), capture(device) {}

    // Init(6, 15) asks for 6 ms blocks and 15 buffer blocks, and the device side is fixed at 48000
    // Hz. Only the output rate and mode vary per test.
    bool Open(int deviceMode = DM_STEREO, int outputRate = 48000) {
        if (!capture.Init(6, 15)) return false;
        capture.SetFormat(48000, outputRate, deviceMode);
        return capture.Start();
    }
    // Reads block after block while the device runs for ms.
    std::vector<int16_t> Run(int ms) {
        std::vector<int16_t> out;
        // Each step is one 6 ms block, so each step delivers one device block; an ms that is not a
        // multiple of 6 rounds up to the next whole step.
        for (int t = 0; t < ms; t += 6) {
            time.AdvanceMs(6);
            std::vector<int16_t> more = ReadAll();
            out.insert(out.end(), more.begin(), more.end());
        }
        return out;
    }
    // Everything readable now.
    std::vector<int16_t> ReadAll() {
        std::vector<int16_t> out;
        std::vector<int16_t> buffer(4096);
        // Read takes and returns bytes: 8192 bytes fill the 4096 samples, and n / 2 converts the
        // result to samples. The loop stops at the first read that yields nothing.
        for (int n; (n = capture.Read(buffer.data(), 8192)) > 0;)
            out.insert(out.end(), buffer.begin(), buffer.begin() + n / 2);
        return out;
    }

    test::TraceLines trace;
    CVirtualComponent device;
    test::SimulatedTime time;
    CCoreCapture capture;
};

// Worked numbers for 6 ms at 48000 Hz stereo: 288 frames × 2 channels × 2 bytes = 1152; mono
// halves that to 576; mono mix reads two device channels (1152) but outputs one (576); at 32000
// Hz, 192 frames × 4 = 768. In the 6 ms cases the low mark is one output block plus one frame
// (1152 + 4 = 1156), and the high mark is four blocks plus two frames (4608 + 8 = 4616). The 500
// ms case keeps 12288-byte component and device blocks against a 96000-byte output block.
TEST(CCoreCapture, BlockSizesAndMarksFollowTheFormat) {
    struct MarkCase {
        const char* name;
        int blockTime;
        int outputRate;
        int deviceMode;
        int deviceChannels;
        int outputChannels;
        int componentBlock;
        int deviceBlock;
        int outputBlock;
        int low;
        int high;
    };
    const MarkCase cases[] = {
        {"stereo 6 ms", 6, 48000, DM_STEREO, 2, 2, 1152, 1152, 1152, 1156, 4616},
        {"joint stereo", 6, 48000, DM_JOINT_STEREO, 2, 2, 1152, 1152, 1152, 1156, 4616},
        {"mono", 6, 48000, DM_MONO, 1, 1, 576, 576, 576, 578, 2308},
        {"mono mix: two device channels", 6, 48000, DM_MONO_MIX, 2, 1, 1152, 1152, 576, 578, 2308},
        {"stereo at 32 kHz", 6, 32000, DM_DUAL_MONO, 2, 2, 1152, 1152, 768, 772, 3080},
        {"500 ms blocks", 500, 48000, DM_STEREO, 2, 2, 12288, 12288, 96000, 4612, 49152},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CVirtualComponent device(test::SimulatedDevice());
        CCoreCapture capture(device);
        ASSERT_TRUE(capture.Init(c.blockTime, 15));
        capture.SetFormat(48000, c.outputRate, c.deviceMode);
        EXPECT_EQ(capture.DeviceChannels(), c.deviceChannels);
        EXPECT_EQ(capture.OutputChannels(), c.outputChannels);
        EXPECT_EQ(capture.ComponentBlockBytes(), c.componentBlock);
        EXPECT_EQ(capture.DeviceBlockBytes(), c.deviceBlock);
        EXPECT_EQ(capture.OutputBlockBytes(), c.outputBlock);
        EXPECT_EQ(capture.LowMark(), c.low);
        EXPECT_EQ(capture.HighMark(), c.high);
    }
}

// The asked block count is raised until the blocks cover 75 ms: 3 ms × 15 = 45 ms becomes 25
// blocks, and 1 ms becomes 75. A 0 ms block time is treated as 1 ms, giving 75. Counts that
// already cover 75 ms, such as 6 × 15 or 100 × 2, are kept.
TEST(CCoreCapture, BufferBlocksCoverAtLeast75Ms) {
    struct BufferCase {
        int blockTime;
        int asked;
        int blocks;
    };
    const BufferCase cases[] = {{6, 15, 15}, {3, 15, 25}, {1, 0, 75}, {0, 15, 75}, {100, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockTime << " ms, " << c.asked);
        CVirtualComponent device(test::SimulatedDevice());
        CCoreCapture capture(device);
        ASSERT_TRUE(capture.Init(c.blockTime, c.asked));
        EXPECT_EQ(capture.BufferBlocks(), c.blocks);
        EXPECT_GE(capture.BlockTime(), 1);
    }
}

// The first Read starts the device and hands out high-mark bytes of silence;
// the first 25 device blocks are silenced; after that the device's audio.
TEST(CCoreCapture, StartsWithSilenceThenSilences25Blocks) {
    CaptureRig rig;
    ASSERT_TRUE(rig.Open());
    rig.capture.SetSmoothing(1);  // no corrections: every device frame arrives
    rig.time.AdvanceMs(100);      // nothing runs before the first Read
    std::vector<int16_t> first = rig.ReadAll();
    EXPECT_TRUE(rig.capture.Started());
    // 4616 bytes is the stereo high mark, which is 2308 zero samples.
    EXPECT_EQ(first, std::vector<int16_t>(4616 / 2, 0));

    // 40 blocks at 1152 bytes give 576 samples each. Only the first 25 blocks read as zeros, and
    // then the constant 1000 / -2000 frame follows.
    std::vector<int16_t> got = rig.Run(40 * 6);
    ASSERT_EQ(got.size(), 40u * 1152 / 2);
    const size_t muted = 25 * 1152 / 2;
    for (size_t i = 0; i < muted; ++i) ASSERT_EQ(got[i], 0) << i;
    for (size_t i = muted; i < got.size(); i += 2) {
        ASSERT_EQ(got[i], 1000) << i;
        ASSERT_EQ(got[i + 1], -2000) << i;
    }
}

// Nothing buffered reads as nothing, also while the start is silenced:
// zeros handed out then would run ahead of the device.
TEST(CCoreCapture, NothingBufferedReadsAsNothing) {
    CaptureRig rig;
    ASSERT_TRUE(rig.Open());
    EXPECT_EQ(rig.ReadAll().size(), 4616u / 2);
    EXPECT_GT(rig.capture.MuteCountdown(), 0);
    int16_t buffer[512];
    // An empty buffer, a null pointer and a zero length each read as 0 bytes.
    EXPECT_EQ(rig.capture.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(rig.capture.Read(nullptr, 100), 0);
    EXPECT_EQ(rig.capture.Read(buffer, 0), 0);
    // Over a second, the reader gets exactly what the device delivered.
    size_t total = 0;
    for (int i = 0; i < 1000; ++i) {
        rig.time.AdvanceMs(1);
        total += rig.ReadAll().size() * 2;
    }
    // Bytes read plus bytes still buffered must equal what the device delivered, less 4 bytes (one
    // stereo 16-bit frame) per removed frame. The start-up silence read before the loop is not
    // counted on either side.
    EXPECT_EQ(total + static_cast<size_t>(rig.capture.Fill()),
              rig.device.ClientStats(rig.capture.ClientHandle()).deviceBytes -
                  static_cast<size_t>(4 * rig.capture.RemovedFrames()));
}

// The gain is e^(level/10), truncated toward zero and clipped to 16 bits. For example, -10 gives
// 10000 × e^-1 ≈ 3678.8, so 3678. At +10, 20000 gives 54365.6, which plays as 32767 while the peak
// stays at the unclipped 54365.
TEST(CCoreCapture, InputLevelScalesByEToTheTenthOfTheLevel) {
    struct LevelCase {
        int level;
        int16_t in;
        int out;
        int peak;
    };
    const LevelCase cases[] = {
        {0, 10000, 10000, 10000},  {-10, 10000, 3678, 3678},    {10, 10000, 27182, 27182},
        {10, 20000, 32767, 54365}, {10, -20000, -32768, 54365},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        CaptureRig rig(ConstantInput(c.in, c.in));
        ASSERT_TRUE(rig.Open());
        rig.capture.SetSmoothing(1);
        rig.capture.SetLevel(c.level);
        // Draining the start silence first means the 30 blocks that follow pass the 25 muted ones,
        // so the last sample is real audio.
        rig.ReadAll();
        std::vector<int16_t> got = rig.Run(6 * 30);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), c.out);
        int left = 0;
        int right = 0;
        rig.capture.GetPeaks(&left, &right);
        EXPECT_EQ(left, c.peak);  // the raw peak times the gain
        EXPECT_EQ(right, c.peak);
        rig.capture.GetPeaks(&left, &right);  // no new audio: the same, not the gain applied twice
        EXPECT_EQ(left, c.peak);
    }
}

TEST(CCoreCapture, MonoMixSumsBothInputChannels) {
    CaptureRig rig(ConstantInput(1000, 3000));
    ASSERT_TRUE(rig.Open(DM_MONO_MIX));
    rig.capture.SetSmoothing(1);
    rig.ReadAll();
    std::vector<int16_t> got = rig.Run(6 * 30);
    ASSERT_EQ(got.size(), 30u * 288u);
    // The two channels are summed, not averaged: 1000 + 3000 = 4000. Thirty mono blocks give 30 ×
    // 288 samples.
    EXPECT_EQ(got.back(), 4000);
    int left = 0;
    int right = 0;
    rig.capture.GetPeaks(&left, &right);
    EXPECT_EQ(left, 4000);
    EXPECT_EQ(right, 4000);
}

// With corrections on, audio piling up beyond the low mark is trimmed by one
// frame per block; with them off it is left alone.
TEST(CCoreCapture, TrimsWhatPilesUpBeyondTheLowMarkWhenCorrectionsAreOn) {
    // A value of 0 turns corrections on; 10 leaves them off.
    for (int param : {0, 10}) {
        SCOPED_TRACE(param);
        CaptureRig rig;
        ASSERT_TRUE(rig.Open());
        rig.capture.SetSmoothing(param);
        rig.ReadAll();
        // 12 ms is two device blocks, 2304 bytes. Reading 4 leaves 2300, above the 1156 low mark,
        // so with corrections on a correction of -576 is set.
        rig.time.AdvanceMs(12);
        int16_t small[2];
        ASSERT_EQ(rig.capture.Read(small, 4), 4);  // stores two blocks and leaves them
        EXPECT_EQ(rig.capture.Fill(), 2 * 1152 - 4);
        EXPECT_EQ(rig.capture.Correction(), param == 0 ? -576 : 0);
        rig.time.AdvanceMs(6);
        ASSERT_EQ(rig.capture.Read(small, 4), 4);
        if (param == 0) {
            EXPECT_EQ(rig.capture.RemovedFrames(), 1);
            // The third block arrives one frame short (1148 bytes), and 4 more bytes are read. The
            // result, 3444, is still above the low mark.
            EXPECT_EQ(rig.capture.Fill(), 2 * 1152 - 4 + 1148 - 4);
            EXPECT_EQ(rig.capture.Correction(), -576);  // still above the low mark: started again
        } else {
            EXPECT_EQ(rig.capture.RemovedFrames(), 0);
            EXPECT_EQ(rig.capture.Fill(), 3 * 1152 - 8);
            EXPECT_EQ(rig.capture.Correction(), 0);
        }
    }
}

// With only one endpoint, endpoint 4 makes Open fail with the component's own message, and Read
// then yields nothing.
TEST(CCoreCapture, StartFailuresGiveTheComponentsText) {
    CaptureRig rig;
    rig.capture.SetDevice(4);
    EXPECT_FALSE(rig.Open());
    EXPECT_EQ(rig.capture.GetLastError(),
              "Input device error: capture endpoint 4 does not exist (there are 1)");
    int16_t buffer[64];
    EXPECT_EQ(rig.capture.Read(buffer, sizeof buffer), 0);

    rig.capture.SetDevice(0);  // a client exists: started again on the new endpoint
    EXPECT_NE(rig.capture.ClientHandle(), 0u);
    // Read succeeds here without any simulated time having advanced.
    EXPECT_GT(rig.capture.Read(buffer, sizeof buffer), 0);
    // Stop empties the buffer and releases the client, so a later Read returns 0.
    rig.capture.Stop();
    EXPECT_FALSE(rig.capture.Started());
    EXPECT_EQ(rig.capture.Fill(), 0);
    EXPECT_EQ(rig.capture.ClientHandle(), 0u);
    EXPECT_EQ(rig.capture.Read(buffer, sizeof buffer), 0);
}

}  // namespace
}  // namespace kestrel
