// Tests of the loss-protection exchange: what is announced and repeated, and what the encoder is asked for.
#include "app/LossNegotiation.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// A peer announcement with only the capabilities and loss set; other fields keep their defaults.
LossProtection Peer(uint32_t capabilities, int32_t loss) {
    LossProtection m;
    m.capabilities = capabilities;
    m.lossPercent = loss;
    return m;
}

// Start returns our own announcement: we decode redundancy and have no loss yet; the encoder stays
// without redundancy until a peer answers.
TEST(LossNegotiation, StreamingStartsWithAnAnnouncementOfNoLossYet) {
    CLossNegotiation n;
    const LossProtection m = n.Start();
    EXPECT_EQ(m.capabilities, LossProtection::kLpDecodesRedundancy);
    EXPECT_EQ(m.lossPercent, 0);
    EXPECT_FALSE(n.PeerKnown());
    EXPECT_FALSE(n.Encoder().redundancy);
}

TEST(LossNegotiation, APeerThatNeverAnswersGetsAFewRepeatsAndNoRedundancyIsUsed) {
    CLossNegotiation n;
    n.Start();
    int repeats = 0;
    for (int period = 0; period < 20; ++period) {
        // OnPeriod returns a message only when one should go out; with no reply from the peer, the
        // announcement goes out at most kMaxRepeats times in 20 periods, whatever the loss.
        if (n.OnPeriod(period % 3, 50)) ++repeats;
    }
    EXPECT_EQ(repeats, CLossNegotiation::kMaxRepeats);
    EXPECT_FALSE(n.Encoder().redundancy);
}

TEST(LossNegotiation, ThePeersAnnouncementSetsTheEncoderFromTheLossItMeasures) {
    // Loss above 100 is clamped (250 gives 100); without the kLpDecodesRedundancy bit the encoder
    // stays at the default, and unknown bits alone count for nothing.
    const struct {
        const char* name;
        uint32_t capabilities;
        int32_t loss;
        CLossNegotiation::EncoderSetting want;
    } cases[] = {
        {"decodes redundancy, no loss yet", LossProtection::kLpDecodesRedundancy, 0, {true, 0}},
        {"decodes redundancy, 5 % loss", LossProtection::kLpDecodesRedundancy, 5, {true, 5}},
        {"decodes redundancy, loss out of range", LossProtection::kLpDecodesRedundancy, 250, {true, 100}},
        {"knows the message but does not decode it", 0, 5, {false, 0}},
        {"unknown bits only", 0x80000000u, 5, {false, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLossNegotiation n;
        n.Start();
        const auto reply = n.OnMessage(Peer(c.capabilities, c.loss));
        EXPECT_EQ(n.Encoder(), c.want);
        // The first word from the peer is answered.
        EXPECT_TRUE(reply.send.has_value());
        // A change reaches the encoder; the same message again changes nothing.
        EXPECT_EQ(reply.encoder.has_value(), !(c.want == CLossNegotiation::EncoderSetting{}));
        const auto again = n.OnMessage(Peer(c.capabilities, c.loss));
        EXPECT_FALSE(again.encoder.has_value());
        EXPECT_FALSE(again.send.has_value());
    }
}

TEST(LossNegotiation, TheMeasuredLossRisesAtOnceFallsSlowlyAndIsReportedWhenItMoves) {
    CLossNegotiation n;
    n.Start();
    n.OnMessage(Peer(LossProtection::kLpDecodesRedundancy, 0));
    // Each row gives one period's lost and received counts, the measure after it, and whether it
    // was sent; the measure falls 5, 3, 2, 1, 0 (three quarters, rounded down), and the rows fit a
    // report whenever it is 2 or more away from the last value sent, so 5, 3 and 1 go out while 1,
    // 2 and 0 do not.
    const struct {
        uint32_t lost, received;
        int measured;
        bool reported;
    } periods[] = {
        {0, 100, 0, false},                                       // nothing lost: nothing to say
        {1, 99, 1, false},                                        // 1 %: below the step
        {5, 95, 5, true},                                         // up at once
        {0, 100, 3, true},                                        // then down by a quarter each period
        {0, 100, 2, false}, {0, 100, 1, true}, {0, 0, 1, false},  // no audio: unchanged
        {0, 100, 0, false},
    };
    int i = 0;
    for (const auto& p : periods) {
        SCOPED_TRACE(testing::Message() << "period " << i++);
        const auto sent = n.OnPeriod(p.lost, p.received);
        EXPECT_EQ(n.MeasuredLossPercent(), p.measured);
        EXPECT_EQ(sent.has_value(), p.reported);
        if (sent) {
            // A report carries the measured value, not the period's raw ratio.
            EXPECT_EQ(sent->lossPercent, p.measured);
        }
    }
}

// A second Start clears the peer, the encoder setting and the measured loss, so nothing carries
// into the next call.
TEST(LossNegotiation, ANewCallForgetsTheLastOne) {
    CLossNegotiation n;
    n.Start();
    n.OnMessage(Peer(LossProtection::kLpDecodesRedundancy, 9));
    n.OnPeriod(10, 90);
    ASSERT_TRUE(n.PeerKnown());
    const LossProtection m = n.Start();
    EXPECT_EQ(m.lossPercent, 0);
    EXPECT_FALSE(n.PeerKnown());
    EXPECT_FALSE(n.Encoder().redundancy);
    EXPECT_EQ(n.MeasuredLossPercent(), 0);
}

}  // namespace
}  // namespace kestrel
