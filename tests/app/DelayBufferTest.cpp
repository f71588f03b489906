// Tests of CDelayBuffer and the sizing of the delay buffers of a fixed-delay call.
#include "app/DelayBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "codec/CodingParams.h"
#include "store/DestinationKind.h"
#include "support/Coding.h"

namespace kestrel {
namespace {

// The long G.711 and G.722 frames of a call over the Internet.
CodingParams LongFrameCoding(int32_t type, int samplerate, int32_t mode, int32_t codingRate = 0) {
    // The last two arguments of test::Coding are fixed at 0 and false for every case here.
    return test::Coding(type, samplerate, mode, codingRate, 0, false);
}

// Makes n bytes counting up from first. The uint8_t values wrap past 255.
std::vector<uint8_t> Bytes(int n, uint8_t first = 0) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), first);
    return v;
}

// The buffer reads first in, first out. After 30 bytes are written and 12 read, 5 more are
// appended. A read of 100 returns only the 23 held, values 12 to 34 in order. An empty buffer, a
// null target and a zero length all read 0.
TEST(DelayBufferTest, ReadsFromTheFrontAndKeepsTheRestInOrder) {
    CDelayBuffer b;
    ASSERT_TRUE(b.Init(100, 10));
    auto in = Bytes(30);
    ASSERT_TRUE(b.Write(in.data(), 30));
    std::vector<uint8_t> out(12);
    ASSERT_EQ(b.Read(out.data(), 12), 12);
    EXPECT_EQ(out, Bytes(12));
    auto more = Bytes(5, 30);
    ASSERT_TRUE(b.Write(more.data(), 5));
    std::vector<uint8_t> rest(100);
    ASSERT_EQ(b.Read(rest.data(), 100), 23);
    rest.resize(23);
    EXPECT_EQ(rest, Bytes(23, 12));
    EXPECT_EQ(b.Count(), 0);
    EXPECT_EQ(b.Read(rest.data(), 10), 0);
    EXPECT_EQ(b.Read(nullptr, 10), 0);
    EXPECT_EQ(b.Read(rest.data(), 0), 0);
}

// A write is all or nothing. Eleven bytes into the 10 free are refused and the count stays 40. The
// reserve does not shrink free space, which is 50 minus 40.
TEST(DelayBufferTest, WriteThatDoesNotFitStoresNothing) {
    CDelayBuffer b;
    ASSERT_TRUE(b.Init(50, 5));
    auto in = Bytes(40);
    ASSERT_TRUE(b.Write(in.data(), 40));
    EXPECT_FALSE(b.Write(in.data(), 11));
    EXPECT_EQ(b.Count(), 40);
    EXPECT_EQ(b.FreeSpace(), 10);
    EXPECT_TRUE(b.Write(in.data(), 10));
    EXPECT_EQ(b.FreeSpace(), 0);
}

// FillPercent is (count + reserve) * 100 / capacity, capped at 100, and it is 0 while the buffer
// is empty despite the reserve. With 250 held, 350 * 100 / 1000 gives 35. With 500 held it gives
// 60, and with 750 it gives 85. With 900 held the sum reaches 1000, giving 100. A further 100
// bytes would give 110, which is capped.
TEST(DelayBufferTest, FillPercentCountsTheReserveOnlyWhenBytesAreHeld) {
    CDelayBuffer b;
    ASSERT_TRUE(b.Init(1000, 100));
    EXPECT_EQ(b.FillPercent(), 0);
    auto in = Bytes(250);
    struct Step {
        int write;
        int percent;
    };
    // 1 byte held: (1 + 100) * 100 / 1000 = 10; then 250 -> 35; 900 held -> 100.
    const Step steps[] = {{1, 10}, {249, 35}, {250, 60}, {250, 85}, {150, 100}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.write);
        ASSERT_TRUE(b.Write(in.data(), s.write));
        EXPECT_EQ(b.FillPercent(), s.percent);
    }
    EXPECT_EQ(b.Count(), 900);  // capacity - reserve reports 100
    ASSERT_TRUE(b.Write(in.data(), 100));
    EXPECT_EQ(b.FillPercent(), 100);  // never above 100
}

// Init with the same capacity empties the buffer and takes the new reserve. A new capacity
// replaces the old. Init with 0 fails and leaves capacity 0, so every later write is refused.
TEST(DelayBufferTest, InitKeepsStorageOfTheSameCapacityAndEmptiesIt) {
    CDelayBuffer b;
    ASSERT_TRUE(b.Init(64, 8));
    auto in = Bytes(20);
    ASSERT_TRUE(b.Write(in.data(), 20));
    ASSERT_TRUE(b.Init(64, 16));
    EXPECT_EQ(b.Count(), 0);
    EXPECT_EQ(b.Reserve(), 16);
    ASSERT_TRUE(b.Init(128, 16));
    EXPECT_EQ(b.Capacity(), 128);
    EXPECT_FALSE(b.Init(0, 16));
    EXPECT_EQ(b.Capacity(), 0);
    EXPECT_FALSE(b.Write(in.data(), 1));
}

// A fixed delay adds a tenth on both sides: 2000 becomes 2200, 500 becomes 550, and multicast 1000
// becomes 1100. A low-delay network keeps its measured value. A multicast receiver ignores the
// measured 77 and uses 400 for low delay and 1000 for reliable, while a multicast sender keeps 77.
TEST(DelayBufferTest, TargetOfTheCallsBuffers) {
    struct Case {
        const char* name;
        int32_t kind, subType, fixedMs;
        uint32_t measured;
        bool sendSide;
        uint32_t target;
    };
    const Case cases[] = {
        {"fixed 2000 ms", DK_INTERNET, NST_FIXED_DELAY, 2000, 0, false, 2200},
        {"fixed, send side", DK_INTERNET, NST_FIXED_DELAY, 500, 0, true, 550},
        {"measured kept", DK_NETWORK, NST_LOW_DELAY, 2000, 480, false, 480},
        {"multicast with sub-mode", DK_MULTICAST, NST_LOW_DELAY, 0, 77, false, 400},
        {"multicast reliable", DK_MULTICAST, NST_RELIABLE, 0, 77, false, 1000},
        {"multicast send side", DK_MULTICAST, NST_RELIABLE, 0, 77, true, 77},
        {"multicast fixed", DK_MULTICAST, NST_FIXED_DELAY, 1000, 0, false, 1100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DelayBufferTargetMs(c.kind, c.subType, c.fixedMs, c.measured, c.sendSide), c.target);
    }
}

// A buffer holds the target's time of audio: PCM by its bytes per second with
// every channel counted, lossless as PCM packed to 80 %, the other codings
// by their frame's duration.
TEST(DelayBufferTest, CapacityHoldsTheTargetsTimeOfAudio) {
    struct Case {
        const char* name;
        CodingParams coding;
        uint32_t targetMs;
        int32_t capacity;
    };
    // For worked numbers, 44.1 kHz stereo gives 176400 bytes a second, times 2.2, which is 388080.
    // Lossless stereo is 80 % of 422400, which is 337920. G.711 moves 192 bytes per 24 ms, 8 bytes
    // a millisecond, so 2200 ms gives 17600. At 100 ms it would be 800, so ten frames, 1920,
    // apply. Opus moves 320 bytes per 20 ms, 16 a millisecond, which is 35200.
    const Case cases[] = {
        // 96000 bytes a second for 2.2 s.
        {"PCM 48 kHz mono", LongFrameCoding(CT_PCM, 48000, DM_MONO), 2200, 211200},
        // Twice the mono buffer: a stereo frame lasts as long as a mono one.
        {"PCM 48 kHz stereo", LongFrameCoding(CT_PCM, 48000, DM_STEREO), 2200, 422400},
        // 880-byte frames of 4.99 ms: not rounded to whole ms.
        {"PCM 44.1 kHz stereo", LongFrameCoding(CT_PCM, 44100, DM_STEREO), 2200, 388080},
        {"PCM 44.1 kHz mono", LongFrameCoding(CT_PCM, 44100, DM_MONO), 2200, 194040},
        {"PCM, ten frames at least", LongFrameCoding(CT_PCM, 16000, DM_MONO), 50, 1600},
        {"lossless 48 kHz stereo", LongFrameCoding(CT_LOSSLESS, 48000, DM_STEREO), 2200, 337920},
        {"lossless 48 kHz mono", LongFrameCoding(CT_LOSSLESS, 48000, DM_MONO), 2200, 168960},
        // 192-byte frames of 24 ms.
        {"G.711", LongFrameCoding(CT_G711, 8000, DM_MONO), 2200, 17600},
        {"G.711, ten frames at least", LongFrameCoding(CT_G711, 8000, DM_MONO), 100, 1920},
        // 320-byte frames of 20 ms, whatever the channels.
        {"Opus stereo", LongFrameCoding(CT_OPUS_MUSIC, 48000, DM_STEREO, 128000), 2200, 35200},
        {"Opus mono", LongFrameCoding(CT_OPUS_MUSIC, 48000, DM_MONO, 128000), 2200, 35200},
        {"unknown duration",
         [] {
             // The G.711 frame is kept under a type of unknown duration. The result is the same
             // 1920 bytes as the ten-frame floor.
             CodingParams p = LongFrameCoding(CT_G711, 8000, DM_MONO);
             p.CodingType = CT_WAVE_DECODED;
             return p;
         }(),
         2200, 1920},
        {"PCM without a rate",
         [] {
             CodingParams p = LongFrameCoding(CT_PCM, 48000, DM_STEREO);
             // A zero rate still gives a positive capacity, 9600, not zero.
             p.Samplerate = 0;
             return p;
         }(),
         2200, 9600},
        {"capped", LongFrameCoding(CT_PCM, 48000, DM_STEREO), 0xFFFFFFFFu, INT32_MAX},
        {"capped, largest rate",
         [] {
             CodingParams p = LongFrameCoding(CT_PCM, 48000, DM_STEREO);
             // The largest rate with the largest target must saturate at INT32_MAX rather than
             // wrap.
             p.Samplerate = INT32_MAX;
             return p;
         }(),
         0xFFFFFFFFu, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DelayBufferCapacity(c.coding, c.targetMs), c.capacity);
    }
}

}  // namespace
}  // namespace kestrel
