/*
 * Checks InsertSampleFrame, which lengthens a block of interleaved 16-bit samples in place by one
 * frame, given the sample count before growth and the channel count. In every case here the new
 * frame is the per-channel mean of two neighbouring frames, truncated toward zero. It goes between
 * the pair where one channel's step is the smallest, and on a tie the first such pair wins. A lone
 * frame is repeated and an empty block gains silence, and the sine test checks that the stretch
 * adds no larger step and leaves the rest of the block as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/InsertSampleFrame.h"

namespace kestrel {
namespace {

// One table row: in and out are interleaved samples, and out is one frame, channels samples,
// longer than in.
struct InsertCase {
    const char* name;
    int channels;
    std::vector<int16_t> in;
    std::vector<int16_t> out;
};

// Passes the sample count from before the growth, so count is in samples, not frames, and the room
// behind it is exactly channels samples long.
std::vector<int16_t> Insert(std::vector<int16_t> block, int channels) {
    int count = static_cast<int>(block.size());
    // Any slot the function leaves unwritten keeps 12345 and shows up in the comparison instead of
    // passing as silence.
    block.resize(block.size() + static_cast<size_t>(channels), 12345);  // poison the room
    InsertSampleFrame(block.data(), count, channels);
    return block;
}

TEST(InsertSampleFrame, InsertsTheMeanWhereTheWaveformChangesLeast) {
    // Traced: {1, 5, 9, 10, 20} has steps 4, 4, 1, 10, so the mean of 9 and 10, 9.5 truncated to
    // 9, goes between them. In the first stereo row the left step from 50 to 51 is the smallest,
    // so (50+51)/2 = 50 and (90+0)/2 = 45 go between the last two frames.
    const InsertCase cases[] = {
        {"mono, smallest step in the middle", 1, {1, 5, 9, 10, 20}, {1, 5, 9, 9, 10, 20}},
        {"mono, smallest step between the last two: before the last sample",
         1,
         {0, 100, 300, 301},
         {0, 100, 300, 300, 301}},
        {"mono, smallest step first", 1, {7, 7, 100, 300}, {7, 7, 7, 100, 300}},
        {"mono, the first of equal steps wins", 1, {10, 20, 20, 30, 30}, {10, 20, 20, 20, 30, 30}},
        {"mono, negative mean truncates toward zero", 1, {-3, -4, 100}, {-3, -3, -4, 100}},
        {"mono, full-scale neighbours do not overflow",
         1,
         {32767, 32767, -32768},
         {32767, 32767, 32767, -32768}},
        {"mono, opposite full scale", 1, {-32768, 32767}, {-32768, 0, 32767}},
        {"stereo, smallest step in the left channel",
         2,
         {0, 100, 50, 90, 51, 0},
         {0, 100, 50, 90, 50, 45, 51, 0}},
        {"stereo, smallest step in the right channel",
         2,
         {0, 0, 100, 1, 200, 500},
         {0, 0, 50, 0, 100, 1, 200, 500}},
        {"stereo, smallest step between the last two frames",
         2,
         {0, 0, 1000, 1000, 1001, 5000},
         {0, 0, 1000, 1000, 1000, 3000, 1001, 5000}},
        {"stereo, negative means truncate toward zero",
         2,
         {-1, -7, -2, -8, 900, 900},
         {-1, -7, -1, -7, -2, -8, 900, 900}},
        {"stereo, channels never mix",
         2,
         {-32768, 32767, -32768, 32767},
         {-32768, 32767, -32768, 32767, -32768, 32767}},
        {"mono, one sample is repeated", 1, {7}, {7, 7}},
        {"stereo, one sample pair is repeated", 2, {3, -4}, {3, -4, 3, -4}},
        {"mono, an empty block gains a silent sample", 1, {}, {0}},
        {"stereo, an empty block gains a silent frame", 2, {}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Insert(c.in, c.channels), c.out);
    }
}

TEST(InsertSampleFrame, ABlockOfSilenceStaysSilentAndGrowsByOneFrame) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        // 144 frames of zeros: every mean of zeros is zero, so only the length may change.
        std::vector<int16_t> silence(static_cast<size_t>(144 * channels), 0);
        std::vector<int16_t> out = Insert(silence, channels);
        EXPECT_EQ(out, std::vector<int16_t>(silence.size() + static_cast<size_t>(channels), 0));
    }
}

// What makes the insertion inaudible: on a smooth signal no step in the
// stretched block is larger than the largest step before, and the rest of
// the block is the original, shifted by one frame after the new one.
TEST(InsertSampleFrame, AddsNoLargerStepToASine) {
    for (int channels : {1, 2}) {
        for (double phase : {0.0, 0.7, 2.9}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, phase " << phase);
            std::vector<int16_t> block;
            for (int f = 0; f < 144; ++f) {
                for (int c = 0; c < channels; ++c) {
                    // The right channel a quarter turn ahead, so the channels differ.
                    double v = 20000.0 * std::sin(phase + c * 1.57 + 2.0 * M_PI * 997.0 * f / 48000.0);
                    block.push_back(static_cast<int16_t>(std::lround(v)));
                }
            }
            // The largest step within one channel, comparing each sample with the one a frame
            // earlier; samples of different channels are never compared.
            auto maxStep = [&](const std::vector<int16_t>& b) {
                int m = 0;
                for (size_t i = static_cast<size_t>(channels); i < b.size(); ++i) {
                    m = std::max(m, std::abs(b[i] - b[i - static_cast<size_t>(channels)]));
                }
                return m;
            };
            std::vector<int16_t> out = Insert(block, channels);
            ASSERT_EQ(out.size(), block.size() + static_cast<size_t>(channels));
            EXPECT_LE(maxStep(out), maxStep(block));
            // Exactly one frame differs: find it and remove it again.
            size_t at = 0;
            while (at < block.size() && out[at] == block[at]) ++at;
            // The first differing sample can fall inside the inserted frame, for example when its
            // left sample equals the original one there; rounding down to a multiple of channels
            // finds the frame's start.
            at -= at % static_cast<size_t>(channels);
            std::vector<int16_t> back = out;
            back.erase(back.begin() + static_cast<ptrdiff_t>(at),
                       back.begin() + static_cast<ptrdiff_t>(at) + channels);
            EXPECT_EQ(back, block);
        }
    }
}

}  // namespace
}  // namespace kestrel
