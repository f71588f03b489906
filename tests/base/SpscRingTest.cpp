/*
 * Exercises SpscRing, a fixed-capacity ring whose writes and reads may be partial and return how
 * many elements moved. The single-threaded tests check exact counts, order, and Peek, Skip and
 * WriteZeros across the wrap, plus a zero-capacity ring. The threaded test pushes a counting
 * sequence through a small ring to show that one producer and one consumer lose, duplicate and
 * reorder no value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include "base/SpscRing.h"

namespace kestrel {
namespace {

TEST(SpscRing, KeepsOrderAcrossTheWrapAndCountsExactly) {
    SpscRing<uint8_t> ring;
    ASSERT_TRUE(ring.Allocate(10));
    uint8_t next = 0;
    uint8_t expect = 0;
    // Write and read in uneven pieces so every split point of the wrap is crossed.
    const size_t writes[] = {7, 3, 9, 1, 10, 4};
    const size_t reads[] = {5, 5, 4, 6, 8, 9};
    for (size_t step = 0; step < std::size(writes); ++step) {
        SCOPED_TRACE(step);
        std::vector<uint8_t> in(writes[step]);
        for (auto& b : in) b = next++;
        size_t before = ring.Fill();
        size_t put = ring.Write(in.data(), in.size());
        // Write puts the smaller of the request and the free room; with 6 already held in the
        // 10-slot ring, a 10-element write would put only 4.
        EXPECT_EQ(put, std::min(in.size(), 10 - before));
        // Rewinds the counter by the rejected elements so the written sequence stays contiguous
        // and the reader's expect++ check still holds.
        next = static_cast<uint8_t>(next - (in.size() - put));  // what did not fit is written again later
        EXPECT_EQ(ring.Fill(), before + put);
        EXPECT_EQ(ring.Space(), 10 - ring.Fill());

        std::vector<uint8_t> out(reads[step]);
        size_t fill = ring.Fill();
        size_t got = ring.Read(out.data(), out.size());
        EXPECT_EQ(got, std::min(out.size(), fill));
        for (size_t i = 0; i < got; ++i) EXPECT_EQ(out[i], expect++);
        EXPECT_EQ(ring.Fill(), fill - got);
    }
}

TEST(SpscRing, PeekSkipAndZerosWorkAcrossTheWrap) {
    SpscRing<int16_t> ring;
    ASSERT_TRUE(ring.Allocate(6));
    const int16_t a[] = {1, 2, 3, 4};
    ASSERT_EQ(ring.Write(a, 4), 4u);
    // After Skip(3) only the 4 remains, leaving 5 free slots, which is why WriteZeros(10) stops at
    // 5 and the peek sees 4 followed by five zeros.
    ASSERT_EQ(ring.Skip(3), 3u);
    EXPECT_EQ(ring.WriteZeros(10), 5u);  // only the free room
    int16_t out[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ring.Peek(out, 6), 6u);
    EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ring.Fill(), 6u);  // Peek removed nothing
    EXPECT_EQ(ring.Skip(100), 6u);
    EXPECT_EQ(ring.Fill(), 0u);
}

TEST(SpscRing, AnEmptyRingTakesNothing) {
    SpscRing<uint8_t> ring;
    // With capacity zero, every write, zero-fill and read moves nothing.
    ASSERT_TRUE(ring.Allocate(0));
    uint8_t b = 1;
    EXPECT_EQ(ring.Write(&b, 1), 0u);
    EXPECT_EQ(ring.WriteZeros(1), 0u);
    EXPECT_EQ(ring.Read(&b, 1), 0u);
    EXPECT_EQ(ring.Space(), 0u);
}

// One producer and one consumer thread move a counting sequence through a
// small ring; every value must arrive once and in order.
TEST(SpscRing, MovesEveryValueBetweenTwoThreadsInOrder) {
    SpscRing<uint32_t> ring;
    ASSERT_TRUE(ring.Allocate(61));
    constexpr uint32_t kTotal = 2000000;
    std::thread producer([&] {
        uint32_t buf[17];
        uint32_t next = 0;
        while (next < kTotal) {
            // Producer batches cycle through 1 to 17 and consumer reads through 1 to 23, so the
            // batches seldom line up with each other or with the 61-slot capacity, and the wrap
            // point keeps moving.
            uint32_t n = std::min<uint32_t>(1 + next % 17, kTotal - next);
            for (uint32_t i = 0; i < n; ++i) buf[i] = next + i;
            next += static_cast<uint32_t>(ring.Write(buf, n));
            // Yields only when the ring is full, keeping the spin short without sleeping.
            if (ring.Space() == 0) std::this_thread::yield();
        }
    });
    uint32_t expect = 0;
    bool inOrder = true;
    uint32_t buf[23];
    while (expect < kTotal) {
        size_t got = ring.Read(buf, 1 + expect % 23);
        for (size_t i = 0; i < got; ++i) inOrder &= buf[i] == expect++;
        // The consumer yields only when nothing arrived.
        if (got == 0) std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.Fill(), 0u);
}

}  // namespace
}  // namespace kestrel
