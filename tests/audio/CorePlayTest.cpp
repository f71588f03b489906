/*
 * Runs CCorePlay's stereo 48 kHz playout against a simulated sound device whose clock only moves
 * when a test advances it, then checks the marks, the start-up drop and silence, muting, level,
 * when the device starts, the fill corrections, library mixing, peaks, and failures. PlayRig
 * builds the trace capture, device, clock and player in member order, so tracing is live before
 * the device exists. Setup must run Init, SetFormat, SetSmoothing, Start. Tests then feed
 * constant-valued frames, advance time so the device plays, and read back what each endpoint
 * recorded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CoreTestRig.h"
#include "audio/CorePlay.h"
#include "codec/CodingParams.h"

namespace kestrel {
namespace {

// Builds interleaved left/right samples, two per frame; zero frames gives an empty vector.
std::vector<int16_t> Constant(int frames, int16_t left, int16_t right) {
    std::vector<int16_t> v;
    for (int i = 0; i < frames; ++i) {
        v.push_back(left);
        v.push_back(right);
    }
    return v;
}

class PlayRig {
public:
    explicit PlayRig(VirtualComponentOptions options = test::SimulatedDevice())
        : device(std::move(options)), time(device), play(device) {}

    // Starts stereo 48 kHz playout in the given mode.
    bool Open(int blockTime, int mode) {
        // Stops at the first failing step; SetSmoothing comes before Start because the marks are
        // derived from the mode, as the mark test shows without ever starting.
        if (!play.Init(blockTime)) return false;
        play.SetFormat(CT_PCM, 48000, 48000, DM_STEREO);
        play.SetSmoothing(mode, 0);
        return play.Start();
    }
    int Add(const std::vector<int16_t>& pcm) {
        // AddData counts bytes, two per sample, so 240 stereo frames are 960 bytes; the return is
        // the bytes taken.
        return play.AddData(pcm.data(), static_cast<int>(pcm.size() * 2));
    }
    // Frame f of what the device played (left, right).
    std::pair<int, int> Played(size_t frame) const {
        // Frames are counted from the first audio endpoint 0 recorded, not from the first AddData.
        // A frame past the end yields -99999 on both channels, so a short recording fails a
        // comparison instead of indexing out of range.
        std::vector<int16_t> r = device.Recording(0);
        if (2 * frame + 1 >= r.size()) return {-99999, -99999};
        return {r[2 * frame], r[2 * frame + 1]};
    }

    test::TraceLines trace;
    CVirtualComponent device;
    test::SimulatedTime time;
    CCorePlay play;
};

TEST(CCorePlay, MarksAndBlockSizesFollowTheModeAndBlockTime) {
    struct MarkCase {
        int blockTime;
        int mode;
        int block;
        int low;
        int high;
    };
    // 48000 Hz stereo; a frame is 4608 bytes. 500 ms blocks are limited to 12288 bytes.
    const MarkCase cases[] = {
        {3, 0, 576, 1728, 10944},          {3, 10, 576, 10944, 24768},
        {3, 100, 576, 8640, 17856},        {3, 110, 576, 17280, 31104},
        {10, 0, 1920, 5760, 14976},        {10, 10, 1920, 68736, 82560},
        {10, 100, 1920, 28800, 38016},     {10, 110, 1920, 57600, 71424},
        {500, 0, 12288, 36864, 46080},     {500, 10, 12288, 514560, 528384},
        {500, 100, 12288, 184320, 193536}, {500, 110, 12288, 368640, 382464},
        {10, 20, 1920, 68736, 82560},      {10, 30, 1920, 68736, 82560},
    };
    // Every mode-0 row has a low mark of three blocks and a high mark two 4608-byte frames higher:
    // at 10 ms a block is 480 frames × 4 = 1920 bytes, low 3 × 1920 = 5760, high 5760 + 9216 =
    // 14976. The other modes keep high − low at 9216 or 13824.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockTime << " ms, mode " << c.mode);
        test::TraceLines trace;
        CVirtualComponent device(test::SimulatedDevice());
        CCorePlay play(device);
        ASSERT_TRUE(play.Init(c.blockTime));
        play.SetFormat(CT_PCM, 48000, 48000, DM_STEREO);
        play.SetSmoothing(c.mode, 0);
        EXPECT_EQ(play.BlockBytes(), c.block);
        EXPECT_EQ(play.FrameBytes(), 4608);
        EXPECT_EQ(play.LowMark(), c.low);
        EXPECT_EQ(play.HighMark(), c.high);
        // The marks are logged when computed, so the last trace line must be this one.
        char line[128];
        std::snprintf(line, sizeof line, "CCorePlay.PrepareBuffers: Block: %d Frame: 4608 Lo %d Hi %d\n",
                      c.block, c.low, c.high);
        EXPECT_EQ(trace.lines.back(), line);
    }
}

TEST(CCorePlay, ADifferentGrantedBlockTimeRecomputesTheMarks) {
    VirtualComponentOptions o = test::SimulatedDevice();
    // The device grants 10 ms though 3 is asked for, and the marks must match the 10 ms mode-0 row
    // of the table above.
    o.grantedBlockTimeMs = 10;
    PlayRig rig(o);
    ASSERT_TRUE(rig.Open(3, 0));
    EXPECT_EQ(rig.play.BlockTime(), 10);
    EXPECT_EQ(rig.play.BlockBytes(), 1920);
    EXPECT_EQ(rig.play.LowMark(), 5760);
    EXPECT_EQ(rig.play.HighMark(), 14976);
    EXPECT_TRUE(rig.trace.Has("CCorePlay.Start: Trying out shared mode...\n"));
    EXPECT_TRUE(rig.trace.Has("CCorePlay.Start: Using a block time of 10 instead of 3\n"));
    EXPECT_TRUE(rig.trace.Has("CCorePlay.Start: Playing!\n"));
}

// After a start, audio is dropped for 20 ms, then 25 blocks are silenced.
TEST(CCorePlay, StartDropsTheFirst20MsThenSilences25Blocks) {
    PlayRig rig;
    ASSERT_TRUE(rig.Open(10, 0));
    std::vector<int16_t> chunk = Constant(240, 1000, -1000);
    EXPECT_EQ(rig.Add(chunk), 960);  // taken and dropped
    rig.time.AdvanceMs(19);
    EXPECT_EQ(rig.Add(chunk), 960);
    EXPECT_EQ(rig.play.Buffered(), 0);
    // At exactly 20 ms the drop ends; each following 240-frame chunk is then queued.
    rig.time.AdvanceMs(1);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(rig.Add(chunk), 960);
        rig.time.AdvanceMs(5);
    }
    EXPECT_TRUE(rig.play.Activated());
    EXPECT_EQ(rig.play.MuteCountdown(), 0);
    rig.time.AdvanceMs(200);
    // The silence is counted in AddData calls: 25 chunks of 240 frames, not 25 device blocks of
    // 480, so sound begins at frame 6000.
    EXPECT_EQ(rig.Played(25 * 240 - 1), std::make_pair(0, 0));
    EXPECT_EQ(rig.Played(25 * 240), std::make_pair(1000, -1000));
    EXPECT_EQ(rig.Played(40 * 240 - 1), std::make_pair(1000, -1000));
}

TEST(CCorePlay, UnmutingKeepsTheNext25BlocksSilentExceptInLibraryMode) {
    for (int mode : {0, 30}) {
        SCOPED_TRACE(mode);
        PlayRig rig;
        ASSERT_TRUE(rig.Open(10, mode));
        rig.time.AdvanceMs(20);
        std::vector<int16_t> chunk = Constant(240, 500, 600);
        for (int i = 0; i < 25; ++i) ASSERT_EQ(rig.Add(chunk), 960);  // the start's silence
        rig.play.SetMute(true);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(rig.Add(chunk), 960);
        // Three chunks were added muted; unmuting arms a 25-call countdown, so chunks 29 to 53
        // (frames 6720 to 12959) are silent too in mode 0.
        rig.play.SetMute(false);
        EXPECT_EQ(rig.play.MuteCountdown(), 25);
        for (int i = 0; i < 30; ++i) ASSERT_EQ(rig.Add(chunk), 960);
        EXPECT_EQ(rig.play.MuteCountdown(), 0);
        // Mode 30 starts only with the buffer nearly full; fill it up.
        while (rig.Add(chunk) > 0) {
        }
        rig.time.AdvanceMs(600);
        std::pair<int, int> silent{0, 0};
        std::pair<int, int> sound{500, 600};
        // No time passed while adding, so nothing played until the 600 ms advance; frame 6000 is
        // the first muted chunk.
        EXPECT_EQ(rig.Played(25 * 240), mode == 30 ? sound : silent);             // muted
        EXPECT_EQ(rig.Played(28 * 240 + 24 * 240), mode == 30 ? sound : silent);  // last still-silent block
        EXPECT_EQ(rig.Played(28 * 240 + 25 * 240), sound);
    }
}

TEST(CCorePlay, OutputLevelDividesByEToTheMinusTenthOfTheLevel) {
    struct LevelCase {
        int level;
        int16_t in;
        int out;
    };
    const LevelCase cases[] = {
        {0, 10000, 10000},    {-10, 10000, 3678},  // divided by e
        {-10, -10000, -3678}, {-30, 10000, 497},   // truncated toward zero
        {10, 10000, 27182},   {10, 20000, 32767},  // a boost clips
        {10, -20000, -32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", sample " << c.in);
        PlayRig rig;
        ASSERT_TRUE(rig.Open(10, 0));
        rig.play.SetLevel(c.level);
        rig.time.AdvanceMs(20);
        // Silent chunks use up the start-up silence so the scaled samples begin at frame 6000.
        // Frame 7200 checks the right channel in a later chunk.
        for (int i = 0; i < 25; ++i) ASSERT_EQ(rig.Add(Constant(240, 0, 0)), 960);
        for (int i = 0; i < 10; ++i) ASSERT_EQ(rig.Add(Constant(240, c.in, c.in)), 960);
        rig.time.AdvanceMs(300);
        EXPECT_EQ(rig.Played(25 * 240).first, c.out);
        EXPECT_EQ(rig.Played(30 * 240).second, c.out);
    }
}

TEST(CCorePlay, TheDeviceStartsOnceEnoughIsQueued) {
    struct StartCase {
        int mode;
        int activatesAbove;  // bytes queued
    };
    // Modes 0, 100, 110: more than the low mark; others: less than three blocks free.
    const StartCase cases[] = {
        {0, 5760}, {100, 28800}, {110, 57600}, {10, 96000 - 3 * 1920}, {20, 96000 - 3 * 1920}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        PlayRig rig;
        ASSERT_TRUE(rig.Open(10, c.mode));
        rig.time.AdvanceMs(20);
        std::vector<int16_t> chunk = Constant(240, 1, 1);
        int queued = 0;
        // With the clock advanced 100 ms per chunk, the fill only grows until the device starts.
        while (!rig.play.Activated()) {
            int before = rig.play.Buffered();
            ASSERT_EQ(rig.Add(chunk), 960) << "never activated";
            if (rig.play.Activated()) {
                // Activation happens on the first AddData that finds the fill above the threshold.
                // In mode 0 the fill before each call goes 0, 960, …, 5760, 6720, so the starting
                // call sees 6720: above 5760, and 6720 − 960 is not.
                EXPECT_GT(before, c.activatesAbove);
                EXPECT_LE(before - 960, c.activatesAbove);
            }
            queued += 960;
            rig.time.AdvanceMs(100);  // nothing plays before the start
            // Before activation the fill must equal everything queued, showing no playback.
            ASSERT_EQ(rig.play.Buffered(), rig.play.Activated() ? rig.play.Buffered() : queued);
        }
        // Once started, 10 ms of playback must lower the fill.
        rig.time.AdvanceMs(10);
        EXPECT_LT(rig.play.Buffered(), queued);
    }
}

// An output paused before it has started (a delay buffer waiting to fill)
// must not start itself once its queue is full: it stays silent, stops
// taking data, and shows no peaks, until Continue lets it start.
TEST(CCorePlay, APausedOutputDoesNotStartUntilContinued) {
    for (int mode : {0, 20}) {
        SCOPED_TRACE(mode);
        PlayRig rig;
        ASSERT_TRUE(rig.Open(10, mode));
        rig.time.AdvanceMs(20);
        rig.play.Pause();
        const std::vector<int16_t> chunk = Constant(240, 1000, 1000);
        // Adds until refused, at most 200 chunks, to reach a full queue while paused.
        for (int i = 0; i < 200 && rig.Add(chunk) > 0; ++i) {
        }
        EXPECT_EQ(rig.Add(chunk), 0) << "a paused output kept taking data";
        EXPECT_FALSE(rig.play.Activated());
        const int queued = rig.play.Buffered();
        EXPECT_GT(queued, 0);
        rig.time.AdvanceMs(200);
        EXPECT_EQ(rig.play.Buffered(), queued) << "a paused output played";

        // Continue alone is not checked; the next AddData is what must start the device.
        rig.play.Continue();
        rig.Add(chunk);
        EXPECT_TRUE(rig.play.Activated());
        rig.time.AdvanceMs(100);
        EXPECT_LT(rig.play.Buffered(), queued + 960);
        int left = 0, right = 0;
        rig.play.GetPeaks(&left, &right);
        EXPECT_EQ(left, 1000);
    }
}

// Below the low mark each block gains a frame for block-bytes / 2 blocks,
// above the high mark each loses one for block-bytes / 4 blocks.
TEST(CCorePlay, CorrectsTheFillByOneFramePerBlock) {
    PlayRig rig;
    ASSERT_TRUE(rig.Open(10, 0));
    rig.time.AdvanceMs(20);
    std::vector<int16_t> chunk = Constant(240, 7, 7);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(rig.Add(chunk), 960);
    ASSERT_TRUE(rig.play.Activated());
    rig.time.AdvanceMs(20);  // two blocks played: 7680 - 3840 left
    int before = rig.play.Buffered();
    ASSERT_LT(before, 5760);
    // 3840 bytes left is below the 5760 low mark, so this call starts adding with a sync of 960,
    // half of the 1920-byte block.
    ASSERT_EQ(rig.Add(chunk), 960);
    EXPECT_TRUE(rig.trace.Has("CCorePlay.Activate: " + std::to_string(before) +
                              " < 5760 - Smooth ADDING - sync: 960!\n"));
    // One frame goes into this very block, so 959 of 960 remain.
    EXPECT_EQ(rig.play.Correction(), 959);
    // 960 bytes of audio plus one inserted 4-byte stereo frame.
    EXPECT_EQ(rig.play.Buffered(), before + 964);
    EXPECT_EQ(rig.play.InsertedFrames(), 1);

    // The adding runs its course while the device keeps pace ...
    while (rig.play.Correction() > 0) {
        ASSERT_EQ(rig.Add(chunk), 960);
        rig.time.AdvanceMs(5);
    }
    EXPECT_TRUE(rig.trace.Has("CCorePlay.AddBlockToQueue: Adding done!\n"));
    EXPECT_EQ(rig.play.InsertedFrames(), 960);
    // ... then a burst lifts the fill above the high mark.
    while (rig.play.Correction() == 0) {
        before = rig.play.Buffered();
        ASSERT_EQ(rig.Add(chunk), 960);
    }
    ASSERT_GT(before, 14976);
    EXPECT_TRUE(rig.trace.Has("CCorePlay.Activate: " + std::to_string(before) +
                              " > 14976 - Smooth REMOVING - sync: -480!\n"));
    // Removal runs for a quarter of the block, 480; one frame leaves with this block, so the fill
    // grows by 960 − 4 = 956.
    EXPECT_EQ(rig.play.Correction(), -479);
    EXPECT_EQ(rig.play.Buffered(), before + 956);
    EXPECT_EQ(rig.play.RemovedFrames(), 1);
    EXPECT_EQ(rig.play.InsertedFrames(), 960);
}

TEST(CCorePlay, ManualCorrectionsInMode20) {
    PlayRig rig;
    ASSERT_TRUE(rig.Open(10, 20));
    // In mode 20 a +1 request sets a pending correction of 1920, the block bytes at 10 ms.
    rig.play.SetSmoothing(20, 1);
    EXPECT_EQ(rig.play.Correction(), 1920);
    rig.play.SetSmoothing(20, -1);  // one is pending: unchanged
    EXPECT_EQ(rig.play.Correction(), 1920);

    PlayRig other;
    ASSERT_TRUE(other.Open(10, 20));
    other.play.SetSmoothing(20, 0);
    EXPECT_EQ(other.play.Correction(), 0);
    other.play.Pause();
    // A request made while paused is ignored, and one made while another is pending also leaves it
    // unchanged.
    other.play.SetSmoothing(20, -1);
    EXPECT_EQ(other.play.Correction(), 0);
    other.play.Continue();
    other.play.SetSmoothing(20, -1);
    EXPECT_EQ(other.play.Correction(), -1920);
    other.play.SetSmoothing(10, 1);  // only mode 20 takes manual corrections
    EXPECT_EQ(other.play.Correction(), -1920);
}

TEST(CCorePlay, MixesLibraryAudioIntoTheOutput) {
    PlayRig rig;
    ASSERT_TRUE(rig.Open(10, 0));
    std::vector<int16_t> mix = Constant(240, 300, -300);
    EXPECT_EQ(rig.play.AddMixData(mix.data(), 960), 0);  // not before the device runs
    rig.time.AdvanceMs(20);
    // The fill stays between the marks (no correction changes the blocks).
    for (int i = 0; i < 26; ++i) {
        // The first ten chunks are added at once and later ones one per 5 ms of playback, holding
        // the fill between the marks so Correction stays 0 and mixed samples land on known frames.
        ASSERT_EQ(rig.Add(Constant(240, 0, 0)), 960);
        if (i >= 10) rig.time.AdvanceMs(5);
    }
    ASSERT_TRUE(rig.play.Activated());
    ASSERT_EQ(rig.play.Correction(), 0);
    rig.play.SetMixParams(48000, DM_MONO);  // mono mix audio, copied to both channels
    std::vector<int16_t> monoMix(1440, 300);
    // Mono mix is copied to both channels, so 2880 bytes become 5760 stereo bytes; the mix buffer
    // holds 61440 in all.
    ASSERT_EQ(rig.play.AddMixData(monoMix.data(), 2880), 2880);
    EXPECT_EQ(rig.play.MixFill(), 5760);
    EXPECT_EQ(rig.play.GetMixSpace(), 61440 - 5760);
    EXPECT_FALSE(rig.play.MixStarted());  // needs more than three blocks
    // 5760 is exactly three blocks, not more; four more mono bytes make 5768 and start the mix.
    ASSERT_EQ(rig.play.AddMixData(monoMix.data(), 4), 4);
    EXPECT_TRUE(rig.play.MixStarted());
    EXPECT_TRUE(rig.trace.Has("CCorePlay.AddMixData: Start! 5768 available, blocksize: 1920.\n"));

    std::vector<int16_t> block = Constant(1200, 32700, -100);  // 4800 bytes
    ASSERT_EQ(rig.Add(block), 4800);
    // A 4800-byte block consumes 4800 mix bytes: 5768 − 4800 = 968.
    EXPECT_EQ(rig.play.MixFill(), 968);
    ASSERT_EQ(rig.Add(block), 4800);  // only 968 bytes of mix left
    EXPECT_TRUE(rig.trace.Has("CCorePlay.AddBlockToQueue: Not enough Mix data: 968 need: 4800\n."));
    EXPECT_EQ(rig.play.MixFill(), 0);
    EXPECT_EQ(rig.play.Correction(), 0);
    rig.time.AdvanceMs(300);
    const size_t first = 26 * 240;
    // Left is 32700 + 300, clipped to 32767; right is −100 + 300 = 200. The first mixed frame is
    // 6240, after the 26 silent chunks.
    EXPECT_EQ(rig.Played(first), std::make_pair(32767, 200));  // clipped
    EXPECT_EQ(rig.Played(first + 1199), std::make_pair(32767, 200));
    EXPECT_EQ(rig.Played(first + 1200), std::make_pair(32767, 200));
    EXPECT_EQ(rig.Played(first + 1200 + 241).second, 200);  // 968 bytes: 242 frames
    EXPECT_EQ(rig.Played(first + 1200 + 242).second, -100);
}

TEST(CCorePlay, PeaksHoldTheLargestSampleUntilRead) {
    PlayRig rig;
    ASSERT_TRUE(rig.Open(10, 30));
    std::vector<int16_t> loud = Constant(100, 50, 3000);
    loud[10] = -32768;  // left
    ASSERT_EQ(rig.Add(loud), 400);
    ASSERT_EQ(rig.Add(Constant(100, 10, 20)), 400);
    int left = -1;
    int right = -1;
    rig.play.GetPeaks(&left, &right);
    // The peak is a magnitude held in an int, so −32768 reads as 32768.
    EXPECT_EQ(left, 32768);
    EXPECT_EQ(right, 3000);
    ASSERT_EQ(rig.Add(Constant(100, -10, 20)), 400);
    rig.play.GetPeaks(&left, &right);
    // Reading resets the peaks, so only the chunk added after the read counts, as magnitudes.
    EXPECT_EQ(left, 10);
    EXPECT_EQ(right, 20);
    rig.play.Pause();
    left = right = -1;
    // While paused GetPeaks leaves both outputs untouched.
    rig.play.GetPeaks(&left, &right);
    EXPECT_EQ(left, -1);  // nothing while paused
    EXPECT_EQ(right, -1);
    EXPECT_TRUE(rig.trace.Has("CCorePlay.Pause: Paused!\n"));
}

TEST(CCorePlay, AddDataTakesNothingWhenLessThanTwoBlocksAreFree) {
    PlayRig rig;
    ASSERT_TRUE(rig.Open(10, 10));
    rig.time.AdvanceMs(20);
    std::vector<int16_t> chunk = Constant(2000, 1, 1);  // 8000 bytes
    int total = 0;
    // No time passes, so nothing plays and the queue only fills.
    for (int n; (n = rig.Add(chunk)) > 0;) total += n;
    EXPECT_EQ(rig.play.Buffered(), total);
    // The 96000-byte queue refuses a chunk once fewer than two 1920-byte blocks are free.
    EXPECT_LT(96000 - rig.play.Buffered(), 2 * 1920);
    EXPECT_EQ(rig.Add(chunk), 0);
}

// A frame to insert must fit beside the block, or the block would be
// refused and lost: nothing consumed may go missing.
TEST(CCorePlay, InsertingIntoANearlyFullQueueLosesNothing) {
    PlayRig rig;
    ASSERT_TRUE(rig.Open(10, 0));
    rig.time.AdvanceMs(20);
    std::vector<int16_t> chunk = Constant(240, 3, 3);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(rig.Add(chunk), 960);
    rig.time.AdvanceMs(1);
    // 6720 bytes are queued and exceed the 5760 low mark, so this one-frame add starts the device.
    ASSERT_EQ(rig.Add(Constant(1, 3, 3)), 4);  // starts the device
    rig.time.AdvanceMs(10);
    // 10 ms plays one 1920-byte block, leaving 4804, below the low mark.
    ASSERT_EQ(rig.Add(Constant(1, 3, 3)), 4);  // below the low mark: adding starts
    ASSERT_GT(rig.play.Correction(), 0);
    std::vector<int16_t> burst = Constant(30000, 3, 3);
    int64_t consumed = 0;
    int before = rig.play.Buffered();
    int64_t insertedBefore = rig.play.InsertedFrames();
    for (int n; (n = rig.Add(burst)) > 0;) consumed += n;
    EXPECT_LT(96000 - rig.play.Buffered(), 2 * 1920);
    // Every consumed byte plus 4 bytes per inserted frame must be in the queue.
    EXPECT_EQ(rig.play.Buffered() - before, consumed + 4 * (rig.play.InsertedFrames() - insertedBefore));
    EXPECT_EQ(rig.trace.Count("do not fit"), 0);
}

TEST(CCorePlay, OpenFailuresGiveTheComponentsText) {
    struct FailCase {
        const char* name;
        bool available;
        int endpoint;
        const char* error;
    };
    const FailCase cases[] = {
        {"missing endpoint", true, 5, "Output device error: render endpoint 5 does not exist (there are 1)"},
        {"no server", false, 0, "Output device error: no sound server running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualComponentOptions o = test::SimulatedDevice();
        o.available = c.available;
        PlayRig rig(o);
        rig.play.SetDevice(c.endpoint);
        EXPECT_FALSE(rig.Open(10, 0));
        EXPECT_EQ(rig.play.GetLastError(), c.error);
        EXPECT_TRUE(rig.trace.Has("CCorePlay.Start: Trying out shared mode...\n"));
        EXPECT_TRUE(rig.trace.Has("CCorePlay.Start: Unable to open client!\n"));
        // Exactly one error text is logged per failed open.
        EXPECT_EQ(rig.trace.Count("CCorePlay.GetErrorString: "), 1);
        EXPECT_FALSE(rig.play.Running());
        EXPECT_EQ(rig.Add(Constant(240, 1, 1)), 0);
    }
}

TEST(CCorePlay, SetDeviceRestartsOnTheNewEndpointAndStopClears) {
    VirtualComponentOptions o = test::SimulatedDevice();
    o.renderEndpoints = {"A", "B"};
    PlayRig rig(o);
    ASSERT_TRUE(rig.Open(10, 30));
    rig.play.SetDevice(1);
    EXPECT_TRUE(rig.play.Running());
    rig.time.AdvanceMs(20);  // the restart came through Stop, which forgot mode 30: a start-up hold runs
    std::vector<int16_t> chunk = Constant(2000, 9, 9);
    while (rig.Add(chunk) > 0) {
    }
    rig.time.AdvanceMs(100);
    // Mode 30 had not started before the switch, so endpoint 0 recorded nothing.
    EXPECT_TRUE(rig.device.Recording(0).empty());
    EXPECT_FALSE(rig.device.Recording(1).empty());

    rig.play.Stop();
    EXPECT_TRUE(rig.trace.Has("CCorePlay.Stop: Stopped!\n"));
    EXPECT_FALSE(rig.play.Running());
    // Stop resets the mode to −1 and clears the client handle and the peaks.
    EXPECT_EQ(rig.play.SmoothingMode(), -1);
    EXPECT_EQ(rig.play.ClientHandle(), 0u);
    int left = -1;
    int right = -1;
    rig.play.GetPeaks(&left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
}

}  // namespace
}  // namespace kestrel
