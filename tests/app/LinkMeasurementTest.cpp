// Tests of CLinkMeasurement: the probe exchange between a caller and an answerer on a hand-stepped clock, and
// the throughput phase.
#include "app/LinkMeasurement.h"

#include <gtest/gtest.h>

#include <optional>

#include "codec/CodingParams.h"
#include "platform/Clock.h"

namespace kestrel {
namespace {

// Runs a probe exchange over a link with a fixed one-way delay (the answerer
// echoes at once). Returns the number of probes the caller received.
struct Exchange {
    int callerProbes = 0;
    bool callerFinished = false;
    bool answererFinished = false;
    bool answererRepliedToLast = false;
    ProbeRecord lastProbe;
};

Exchange RunProbes(ManualClock& clock, CLinkMeasurement& caller, CLinkMeasurement& answerer,
                   uint32_t oneWayMs, int32_t subType, int32_t frameBytes = 1152, int maxProbes = 1000) {
    Exchange ex;
    std::optional<ProbeRecord> first = caller.Start(true, NT_TYPE3, frameBytes, clock.Now());
    answerer.Start(false, NT_TYPE1, 0, clock.Now());
    EXPECT_TRUE(first.has_value());
    ProbeRecord inFlight = *first;
    for (int i = 0; i < maxProbes; ++i) {
        clock.Advance(oneWayMs);
        auto a = answerer.OnProbe(inFlight, false, subType, clock.Now());
        EXPECT_EQ(a.netType, NT_TYPE3);
        if (a.finished) {
            ex.answererFinished = true;
            ex.answererRepliedToLast = a.reply;
            break;
        }
        EXPECT_TRUE(a.reply);
        clock.Advance(oneWayMs);
        auto c = caller.OnProbe(a.probe, true, subType, clock.Now());
        ++ex.callerProbes;
        if (c.finished) ex.callerFinished = true;
        EXPECT_TRUE(c.reply);
        inFlight = c.probe;
        ex.lastProbe = c.probe;
    }
    return ex;
}

TEST(LinkMeasurementTest, FirstProbeCarriesTheCallersValues) {
    ManualClock clock(5000);
    CLinkMeasurement m;
    struct Case {
        int32_t frameBytes, blockSize;
    };
    for (Case c : {Case{192, 1024}, Case{2000, 2000}, Case{9000, 4608}}) {
        SCOPED_TRACE(c.frameBytes);
        auto p = m.Start(true, NT_TYPE2, c.frameBytes, clock.Now());
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->size, 32);
        EXPECT_EQ(p->step, 0);
        EXPECT_EQ(p->netType, NT_TYPE2);
        EXPECT_EQ(p->callerTime, 5000);
        EXPECT_EQ(p->answererTime, 0);
        EXPECT_EQ(p->maxRtt, 0);
        EXPECT_EQ(p->minRtt, 0);
        EXPECT_EQ(p->blockSize, c.blockSize);
    }
    EXPECT_FALSE(m.Start(false, NT_TYPE2, 192, clock.Now()).has_value());
    EXPECT_EQ(m.DelayTargetMs(), 0u);
    EXPECT_EQ(m.ReceiveRate(), -1);
}

TEST(LinkMeasurementTest, FullExchangeEndsAfterFiftyStepsWithTheRoundTrip) {
    ManualClock clock(100);
    CLinkMeasurement caller, answerer;
    Exchange ex = RunProbes(clock, caller, answerer, 40, NST_RELIABLE);
    // Steps 1..50 are echoed; step 51 becomes the last probe (-1).
    EXPECT_EQ(ex.callerProbes, 51);
    EXPECT_TRUE(ex.callerFinished);
    EXPECT_TRUE(ex.answererFinished);
    EXPECT_FALSE(ex.answererRepliedToLast);
    EXPECT_EQ(ex.lastProbe.step, -1);
    EXPECT_EQ(ex.lastProbe.maxRtt, 80);
    EXPECT_EQ(ex.lastProbe.minRtt, 80);
    EXPECT_EQ(caller.DelayTargetMs(), 380u);
    EXPECT_EQ(answerer.DelayTargetMs(), 380u);
    EXPECT_EQ(answerer.BlockSize(), 1152);
    EXPECT_TRUE(caller.ThroughputRunning());
    EXPECT_TRUE(answerer.ThroughputRunning());
}

TEST(LinkMeasurementTest, MeasurementLimitEndsTheProbesAfterStepFifteen) {
    ManualClock clock(0xFFFFF000u);  // across the clock's wrap too
    CLinkMeasurement caller, answerer;
    // 600 ms round trips: the 10 s limit passes at the 17th probe (10.2 s).
    Exchange ex = RunProbes(clock, caller, answerer, 300, NST_LOW_DELAY);
    EXPECT_EQ(ex.callerProbes, 17);
    EXPECT_TRUE(ex.answererFinished);
    EXPECT_EQ(ex.lastProbe.maxRtt, 600);
    EXPECT_EQ(caller.DelayTargetMs(), 600u);
}

TEST(LinkMeasurementTest, ProbesThatStopEarlyLeaveNoRoundTrip) {
    // Only steps above 10 count; a last probe arriving before that gives
    // maxRtt = minRtt = 0 and the floor targets.
    for (int32_t subType : {NST_LOW_DELAY, NST_RELIABLE}) {
        SCOPED_TRACE(subType);
        ManualClock clock(0);
        CLinkMeasurement answerer;
        answerer.Start(false, NT_TYPE1, 0, clock.Now());
        ProbeRecord last;
        last.step = -1;
        last.netType = NT_TYPE3;
        last.blockSize = 0;
        auto r = answerer.OnProbe(last, false, subType, 50);
        EXPECT_TRUE(r.finished);
        EXPECT_FALSE(r.reply);
        EXPECT_EQ(answerer.DelayTargetMs(), subType == NST_LOW_DELAY ? 250u : 300u);
        EXPECT_EQ(answerer.BlockSize(), 4608);  // 0 is not a block size
    }
}

TEST(LinkMeasurementTest, DelayTargetFromRoundTrips) {
    struct Case {
        int32_t subType, maxRtt, minRtt;
        uint32_t target;
    };
    const Case cases[] = {
        {NST_LOW_DELAY, 3000, 1000, 2000}, {NST_RELIABLE, 1800, 100, 2000}, {NST_LOW_DELAY, 0, 0, 250},
        {NST_RELIABLE, 0, 0, 300},         {NST_LOW_DELAY, 400, 300, 350},  {NST_FIXED_DELAY, 100, 50, 400},
        {NST_LOW_DELAY, -1, -1, 2000},  // unsigned: a negative round trip is huge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.subType << " " << c.maxRtt << " " << c.minRtt);
        EXPECT_EQ(DelayTargetFromRoundTrips(c.subType, c.maxRtt, c.minRtt), c.target);
    }
}

TEST(LinkMeasurementTest, AnswererTakesBlockSizeFromTheProbe) {
    for (int32_t block : {1, 2000, 4608, 4609, -5}) {
        SCOPED_TRACE(block);
        CLinkMeasurement m;
        m.Start(false, NT_TYPE1, 0, 0);
        ProbeRecord p;
        p.step = -1;
        p.blockSize = block;
        m.OnProbe(p, false, NST_RELIABLE, 10);
        EXPECT_EQ(m.BlockSize(), block >= 1 && block <= 4608 ? block : 4608);
    }
}

TEST(LinkMeasurementTest, ThroughputCountsAfterWarmUpFixesRatesAndEnds) {
    ManualClock clock(1000);
    CLinkMeasurement m;
    m.Start(false, NT_TYPE1, 0, clock.Now());
    EXPECT_FALSE(m.KeepAliveDue());  // stopped during the probes
    EXPECT_EQ(m.EndOfPass(clock.Now()), CLinkMeasurement::PassResult::kIdle);
    ProbeRecord last;
    last.step = -1;
    ASSERT_TRUE(m.OnProbe(last, false, NST_RELIABLE, clock.Now()).finished);
    const uint32_t start = clock.Now();

    // Warm-up bytes are dropped when counting starts.
    m.OnSent(999999, start + 500);
    m.OnReceived(999999, start + 1000);
    EXPECT_EQ(m.EndOfPass(start + 1000), CLinkMeasurement::PassResult::kCounting);
    m.OnSent(1000, start + 1001);      // send counting from 1001
    m.OnReceived(2000, start + 1500);  // receive counting from 1500
    m.OnSent(9000, start + 3000);
    m.OnReceived(8000, start + 3000);
    EXPECT_EQ(m.EndOfPass(start + 4999), CLinkMeasurement::PassResult::kCounting);
    EXPECT_EQ(m.ReceiveRate(), -1);
    EXPECT_EQ(m.EndOfPass(start + 5001), CLinkMeasurement::PassResult::kRatesFixed);
    // 10000 bytes = 80000 bits over 4000 ms; 10000 bytes over 3501 ms.
    EXPECT_EQ(m.SendRate(), 20000);
    EXPECT_EQ(m.ReceiveRate(), 80000 * 1000 / 3501);
    m.OnSent(50000, start + 5500);  // later bytes do not change the rates
    EXPECT_EQ(m.EndOfPass(start + 6000), CLinkMeasurement::PassResult::kRatesFixed);
    EXPECT_EQ(m.SendRate(), 20000);
    EXPECT_FALSE(m.KeepAliveDue());
    clock.Set(start + 6001);
    EXPECT_EQ(m.EndOfPass(start + 6001), CLinkMeasurement::PassResult::kFinished);
    EXPECT_FALSE(m.ThroughputRunning());
    EXPECT_EQ(m.EndOfPass(start + 6002), CLinkMeasurement::PassResult::kIdle);
    EXPECT_FALSE(m.KeepAliveDue());
    clock.Advance(1000);
    EXPECT_TRUE(m.KeepAliveDue());
    EXPECT_FALSE(m.KeepAliveDue());  // restarted
}

TEST(LinkMeasurementTest, LargeCountsUseWholeSecondsAndNothingDividesByZero) {
    CLinkMeasurement m;
    m.Start(false, NT_TYPE1, 0, 0);
    ProbeRecord last;
    last.step = -1;
    m.OnProbe(last, false, NST_RELIABLE, 100);
    // 1,000,000 bytes = 8,000,000 bits over 3999 ms: 8,000,000 / 3.
    m.OnSent(1000000, 1102);
    // The receive side starts counting in the very millisecond the rates are
    // fixed: one millisecond is assumed.
    m.OnReceived(10, 5101);
    EXPECT_EQ(m.EndOfPass(5101), CLinkMeasurement::PassResult::kRatesFixed);
    EXPECT_EQ(m.SendRate(), 8000000 / 3);
    EXPECT_EQ(m.ReceiveRate(), 80000);
}

}  // namespace
}  // namespace kestrel
