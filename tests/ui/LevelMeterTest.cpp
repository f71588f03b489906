// Tests of CLevelMeter: the page meter's thresholds and groups, peak hold
// and decay on a hand-stepped clock, switching off and on, and repainting
// only the segments that changed.
#include "ui/LevelMeter.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "QtTestApp.h"
#include "platform/Clock.h"

namespace kestrel {
namespace {

class LevelMeterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(meter.AttachPageMeter()); }
    int LitCount(int bar) const {
        int n = 0;
        for (const auto& seg : meter.Bar(bar).segments) n += seg.lit ? 1 : 0;
        return n;
    }
    QApplication& app = test::QtApp();
    ManualClock clock{10000};
    CLevelMeter meter;
};

TEST_F(LevelMeterTest, PageMeterThresholdsRunFromFullScaleDownInOneDecibelSteps) {
    ASSERT_EQ(meter.BarCount(), 4);
    ASSERT_EQ(meter.SegmentsPerBar(), 34);
    const auto& segs = meter.Bar(0).segments;
    struct Case {
        int segment;
        int threshold;
        int group;
    } cases[] = {
        {33, 32767, 3},  // 0 dB, pale red
        {32, 29203, 2},  // 1 dB, red
        {30, 23197, 2},  // 3 dB
        {29, 20674, 1},  // 4 dB, yellow
        {22, 9234, 1},   // 11 dB
        {21, 8230, 0},   // 12 dB, green
        {0, 733, 0},     // 33 dB
    };
    for (const Case& c : cases) {
        EXPECT_EQ(segs[c.segment].threshold, c.threshold) << c.segment;
        EXPECT_EQ(segs[c.segment].group, c.group) << c.segment;
    }
    // The top segment is nearest the origin, the bars come in pairs.
    EXPECT_LT(segs[33].rect.top(), segs[0].rect.top());
    EXPECT_EQ(meter.Bar(1).segments[0].rect.left() - segs[0].rect.left(), 23);
    EXPECT_EQ(meter.Bar(2).segments[0].rect.left() - meter.Bar(1).segments[0].rect.left(), 23 + 5);
}

TEST_F(LevelMeterTest, ASegmentLightsOnlyAboveItsThresholdAndThePeakMarkerSitsJustAbove) {
    struct Case {
        int level;
        int lit;  // segments lit from the bottom, the marker included
    } cases[] = {
        {0, 1},       // silence: the marker on the bottom segment
        {733, 1},     // equal to the bottom threshold: not lit
        {734, 2},     // lit, marker above
        {32767, 34},  // every segment but the top lit, the marker on the top
    };
    for (const Case& c : cases) {
        CLevelMeter m;
        ASSERT_TRUE(m.AttachPageMeter());
        m.SetBarLevel(0, c.level, false);
        int lit = 0;
        for (const auto& seg : m.Bar(0).segments) lit += seg.lit ? 1 : 0;
        EXPECT_EQ(lit, c.lit) << c.level;
    }
    // Above full scale the top segment is lit by its threshold.
    meter.SetBarLevel(0, 40000, false);
    EXPECT_EQ(LitCount(0), 34);
    EXPECT_TRUE(meter.Bar(0).segments[33].lit);
}

TEST_F(LevelMeterTest, PeakHoldsFiveHundredMillisecondsThenFallsOneSegmentPerFiftyMilliseconds) {
    meter.SetBarLevel(0, 20000, false);  // 29 segments lit, marker at 29
    const int peak = meter.Bar(0).peakIndex;
    ASSERT_EQ(peak, 29);
    struct Step {
        uint32_t advance;
        int peakIndex;
    } steps[] = {
        {100, 29},            // holding
        {400, 29},            // 500 ms: still holding
        {1, 29},              // 501 ms: the decay starts now
        {50, 29},             // 50 ms since: not yet
        {1, 28},              // 51 ms: one segment down
        {20, 28},  {31, 27},  // another 51 ms
        {51, 26},
    };
    for (const Step& s : steps) {
        clock.Advance(s.advance);
        meter.SetBarLevel(0, 0, false);
        EXPECT_EQ(meter.Bar(0).peakIndex, s.peakIndex) << "after +" << s.advance;
        EXPECT_TRUE(meter.Bar(0).segments[s.peakIndex].lit);
    }
    // A level at the held peak restarts the hold: no fall for 500 ms.
    meter.SetBarLevel(0, 14000, false);  // 26 segments lit
    EXPECT_EQ(meter.Bar(0).peakIndex, 26);
    clock.Advance(500);
    meter.SetBarLevel(0, 0, false);
    clock.Advance(51);
    meter.SetBarLevel(0, 0, false);
    EXPECT_EQ(meter.Bar(0).peakIndex, 26);
    clock.Advance(51);
    meter.SetBarLevel(0, 0, false);
    EXPECT_EQ(meter.Bar(0).peakIndex, 25);
    // The other bars are untouched.
    EXPECT_EQ(meter.Bar(1).peakIndex, 0);
}

TEST_F(LevelMeterTest, SwitchingOffAndOnClearsLevelsAndPeaks) {
    meter.SetBarLevel(2, 30000, false);
    ASSERT_GT(LitCount(2), 30);
    meter.Enable(false);
    EXPECT_FALSE(meter.IsOn());
    EXPECT_EQ(LitCount(2), 0);
    EXPECT_EQ(meter.Bar(2).peakIndex, 0);
    EXPECT_EQ(meter.Bar(2).level, 0);
    meter.Enable(true);
    meter.SetBarLevel(2, 0, false);
    EXPECT_EQ(LitCount(2), 1);
}

TEST_F(LevelMeterTest, DrawsLitAndUnlitColoursAndRepaintsOnlyChangedSegments) {
    meter.resize(meter.sizeHint());
    meter.SetBarLevel(0, 32767, false);
    QImage image = test::Render(meter);
    const auto& segs = meter.Bar(0).segments;
    EXPECT_EQ(test::PixelAt(image, segs[0].rect.left(), segs[0].rect.top()), CLevelMeter::kLitColours[0]);
    EXPECT_EQ(test::PixelAt(image, segs[33].rect.left(), segs[33].rect.top()), CLevelMeter::kLitColours[3]);
    const auto& quiet = meter.Bar(3).segments;
    EXPECT_EQ(test::PixelAt(image, quiet[10].rect.left(), quiet[10].rect.top()),
              CLevelMeter::kUnlitColours[0]);
    EXPECT_EQ(test::PixelAt(image, quiet[31].rect.left(), quiet[31].rect.top()),
              CLevelMeter::kUnlitColours[2]);
    EXPECT_EQ(test::PixelAt(image, 1, 1), 0xD0E0D0u);

    // Off: every segment unlit.
    meter.Enable(false);
    image = test::Render(meter);
    EXPECT_EQ(test::PixelAt(image, segs[0].rect.left(), segs[0].rect.top()), CLevelMeter::kUnlitColours[0]);
    meter.Enable(true);

    // On the screen, a change of two segments repaints those two.
    meter.show();
    QApplication::processEvents();
    meter.SetBarLevel(1, 734, true);  // segment 0 lit, marker on 1
    QApplication::processEvents();
    EXPECT_EQ(meter.LastPaintedSegments(), 2);
    meter.SetBarLevel(1, 734, true);
    meter.SetBarLevel(1, 900, true);  // one more segment lit
    QApplication::processEvents();
    EXPECT_EQ(meter.LastPaintedSegments(), 1);
}

}  // namespace
}  // namespace kestrel
