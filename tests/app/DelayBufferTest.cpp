// Tests of CDelayBuffer and the sizing of the delay buffers of a fixed-delay call.
#include "app/DelayBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "codec/CodingParams.h"
#include "store/DestinationKind.h"

namespace kestrel {
namespace {

std::vector<uint8_t> Bytes(int n, uint8_t first = 0) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), first);
    return v;
}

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

TEST(DelayBufferTest, TargetAndCapacityOfTheCallsBuffers) {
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
    EXPECT_EQ(DelayBufferCapacity(192, 24, 2200), 17600);
    EXPECT_EQ(DelayBufferCapacity(192, 24, 100), 1920);  // ten frames at least
    EXPECT_EQ(DelayBufferCapacity(192, 0, 2200), 1920);  // unknown duration
    EXPECT_EQ(DelayBufferCapacity(4608, 1, 0xFFFFFFFFu), INT32_MAX);
}

}  // namespace
}  // namespace kestrel
