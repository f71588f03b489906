// CLevelMeter: a segmented level meter of several bars with peak hold.
#include "ui/LevelMeter.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

#include "platform/Clock.h"

namespace kestrel {

// Every pixel is painted by paintEvent, so the widget does not clear itself first; unchanged
// segments keep what they show between paints.
CLevelMeter::CLevelMeter(QWidget* parent) : QWidget(parent) {
    // Every pixel is painted here; unchanged segments keep what they show.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CLevelMeter::SetSegmentGeometry(int width, int height, int xStep, int yStep) {
    segWidth_ = width;
    segHeight_ = height;
    segXStep_ = xStep;
    segYStep_ = yStep;
}

// Groups count upward from the bottom segment, and their sum is the segment count of every bar.
// For example, 22, 8, 3 and 1 give 34 segments: 0 to 21 in group 0, 22 to 29 in group 1, 30 to 32
// in group 2 and 33 in group 3.
void CLevelMeter::SetGroups(int g1, int g2, int g3, int g4) {
    groups_[0] = g1;
    groups_[1] = g2;
    groups_[2] = g3;
    groups_[3] = g4;
    segmentsPerBar_ = g1 + g2 + g3 + g4;
}

void CLevelMeter::SetBars(int xStep, int yStep, int count) {
    barXStep_ = xStep;
    barYStep_ = yStep;
    barCount_ = count;
}

// Only this setter rebuilds an attached meter; geometry, groups and bars set after Attach take
// effect at the next Build.
void CLevelMeter::SetScale(int fullScale, double dbPerSegment) {
    fullScale_ = fullScale;
    dbPerSegment_ = dbPerSegment;
    if (attached_) Build();
}

void CLevelMeter::SetLabelFont(ColourRef colour, int height, int weight) {
    labelColour_ = colour;
    labelHeight_ = height;
    labelWeight_ = weight;
}

void CLevelMeter::SetBackground(ColourRef colour, int width, int height, int x, int y) {
    background_ = colour;
    backgroundRect_ = QRect(x, y, width, height);
}

bool CLevelMeter::Attach(int x, int y) {
    // With no segments or no bars, nothing is built and the meter stays unattached.
    if (segmentsPerBar_ <= 0 || barCount_ <= 0) return false;
    origin_ = QPoint(x, y);
    attached_ = true;
    Build();
    return true;
}

// With these values, bar 1 starts 23 pixels right of bar 0. After bar 1 the origin moves a further
// 5 right and 1 down, so bar 2 starts at x 55, 51 pixels right of bar 0. The gap between the two
// bars of each pair holds the labels.
bool CLevelMeter::AttachPageMeter() {
    SetSegmentGeometry(6, 2, 0, 3);
    SetGroups(22, 8, 3, 1);
    SetBars(23, 0, 4);
    SetScale(32767, 1.0);
    SetLabelFont(0x888888, 10, 400);
    SetBackground(0xD0E0D0, -1, -1, 0, 0);
    return Attach(4, 2);
}

void CLevelMeter::Build() {
    const int n = segmentsPerBar_;
    bars_.assign(barCount_, MeterBar{});
    QPoint origin = origin_;
    for (int i = 0; i < barCount_; ++i) {
        MeterBar& bar = bars_[i];
        bar.segments.resize(n);
        for (int s = 0; s < n; ++s) {
            MeterSegment& seg = bar.segments[s];
            // Thresholds fall as fullScale / 10^(dB/20), where dB rises by dbPerSegment for each
            // segment below the top. With 34 segments of 1 dB and a full scale of 32767, segment
            // 33 (0 dB) gets 32767, segment 27 (6 dB) gets 16422 and segment 0 (33 dB) gets 733.
            seg.dbBelowFullScale = (n - s - 1) * dbPerSegment_;
            seg.threshold = static_cast<int>(fullScale_ / std::pow(10.0, seg.dbBelowFullScale * 0.05));
            int group = 0;
            int limit = groups_[0];
            while (group < kGroups - 1 && s >= limit) limit += groups_[++group];
            seg.group = group;
            // The top segment one step from the origin, each lower one a step further.
            const int steps = n - s;
            // With the page's step of 3 pixels down, the top segment starts 3 pixels below the
            // origin and the bottom one 102 pixels below, so each 2-pixel segment leaves a 1-pixel
            // gap.
            seg.rect =
                QRect(origin.x() + steps * segXStep_, origin.y() + steps * segYStep_, segWidth_, segHeight_);
        }
        origin += QPoint(barXStep_, barYStep_);
        // Bars come in pairs.
        if (i % 2 == 1) origin += QPoint(segWidth_ - 1, segHeight_ - 1);
    }
    // Rebuilt bars have no drawn flags and may have moved, so the background, labels and every
    // segment are painted again.
    fullRepaint_ = true;
    update();
}

void CLevelMeter::SetBarLevel(int bar, int level, bool redraw) {
    if (bar < 0 || bar >= BarCount()) return;
    MeterBar& b = bars_[bar];
    b.level = level;
    const int n = segmentsPerBar_;
    // A segment is lit only when its threshold is strictly below the level. Thresholds rise with
    // the index, so the lit segments form one run from the bottom, and the count below is the
    // index of the first unlit segment.
    for (MeterSegment& seg : b.segments) seg.lit = seg.threshold < level;
    int lit = 0;
    while (lit < n && b.segments[lit].lit) ++lit;

    const uint32_t now = TimeGetTime();
    // The peak marker is the segment just above the lit run, and a new run at or above it restarts
    // the hold. For example, ten lit segments put the marker on 10; if the level then falls, the
    // marker stays on 10 for 500 ms and afterwards drops one segment per call made more than 50 ms
    // after the last drop.
    if (lit >= b.peakIndex) {
        b.holdStart = now;
        b.lastDecay = 0;
    } else {
        lit = b.peakIndex;
    }
    if (b.holdStart != 0 && now - b.holdStart > kPeakHoldMs) {
        b.holdStart = 0;
        b.lastDecay = now;
    }
    if (b.lastDecay != 0 && now - b.lastDecay > kPeakDecayStepMs) {
        --lit;
        b.lastDecay = now;
    }
    // When every segment is lit, the index equals n: no marker is set and peakIndex keeps its
    // earlier value.
    if (lit >= 0 && lit < n) {
        b.peakIndex = lit;
        b.segments[lit].lit = true;
    }
    // When the meter is off, or redraw is false, only the state changes; a later paint compares
    // each segment with what it drew last and catches up.
    if (!on_ || !redraw) return;
    // Ask for every segment whose look changed, in every bar.
    for (const MeterBar& each : bars_) {
        for (const MeterSegment& seg : each.segments) {
            if (!seg.drawn || seg.lit != seg.drawnLit) pending_ += seg.rect;
        }
    }
    if (!pending_.isEmpty()) update(pending_);
}

// Clearing the state and forcing a full paint makes every segment appear unlit, since paintEvent
// lights a segment only while on_ is set.
void CLevelMeter::Enable(bool on) {
    if (on == on_) return;
    for (MeterBar& bar : bars_) {
        bar.level = 0;
        bar.peakIndex = 0;
        bar.holdStart = 0;
        bar.lastDecay = 0;
        for (MeterSegment& seg : bar.segments) seg.lit = false;
    }
    on_ = on;
    fullRepaint_ = true;
    update();
}

QRect CLevelMeter::BackgroundRect() const {
    if (backgroundRect_.width() < 0 || backgroundRect_.height() < 0) return rect();
    return backgroundRect_;
}

QSize CLevelMeter::sizeHint() const {
    QRect all;
    for (const MeterBar& bar : bars_) {
        for (const MeterSegment& seg : bar.segments) all |= seg.rect;
    }
    return all.isEmpty() ? QSize(100, 100)
                         : QSize(all.right() + origin_.x() + 1, all.bottom() + origin_.y() + 1);
}

// Because of the opaque attribute, newly uncovered areas would stay unpainted, so a resize forces
// a full paint.
void CLevelMeter::resizeEvent(QResizeEvent* event) {
    fullRepaint_ = true;
    QWidget::resizeEvent(event);
}

void CLevelMeter::DrawLabels(QPainter& painter) {
    QFont font("Arial Black");
    font.setPixelSize(labelHeight_);
    font.setWeight(static_cast<QFont::Weight>(labelWeight_));
    painter.setFont(font);
    const QColor text = ToQColor(labelColour_);
    // Labels go between the two bars of each pair, so an unpaired last bar gets none.
    for (int i = 0; i + 1 < BarCount(); i += 2) {
        const auto& left = bars_[i].segments;
        const auto& right = bars_[i + 1].segments;
        for (size_t s = 0; s < left.size(); ++s) {
            const int tenths = static_cast<int>(std::lround(left[s].dbBelowFullScale * 10));
            // Every 6 dB gets a label, and lround keeps fractional steps from missing the test.
            // With 1 dB steps, segments 33, 27, 21, 15, 9 and 3 show 0, 6, 12, 18, 24 and 30.
            if (tenths % 60 != 0) continue;
            const QRect& a = left[s].rect;
            const QRect& b = right[s].rect;
            QRect gap(QPoint(a.right() + 1, a.center().y() - labelHeight_ / 2),
                      QPoint(b.left() - 1, a.center().y() + labelHeight_ / 2));
            painter.fillRect(gap, ToQColor(background_));
            painter.setPen(text);
            painter.drawText(gap, Qt::AlignCenter, QString::number(tenths / 10));
            if (segXStep_ == 0) {
                // Ticks beside each bar.
                painter.fillRect(QRect(a.right() + 2, a.top(), 2, 1), text);
                painter.fillRect(QRect(b.left() - 3, b.top(), 2, 1), text);
            }
        }
    }
}

void CLevelMeter::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // If the paint region reaches beyond the segments queued by SetBarLevel, for example an area
    // uncovered by another window, everything is painted; otherwise only segments whose look
    // differs from what was drawn are filled.
    const bool full = fullRepaint_ || !(event->region() - pending_).isEmpty();
    pending_ = QRegion();
    if (full) {
        // Outside the background rectangle the parent's look is unknown here.
        painter.fillRect(rect(), palette().window());
        painter.fillRect(BackgroundRect(), ToQColor(background_));
        DrawLabels(painter);
        fullRepaint_ = false;
    }
    int painted = 0;
    for (MeterBar& bar : bars_) {
        for (MeterSegment& seg : bar.segments) {
            const bool lit = on_ && seg.lit;
            if (!full && seg.drawn && seg.drawnLit == lit) continue;
            painter.fillRect(seg.rect, ToQColor(lit ? kLitColours[seg.group] : kUnlitColours[seg.group]));
            seg.drawn = true;
            seg.drawnLit = lit;
            ++painted;
        }
    }
    lastPainted_ = painted;
}

}  // namespace kestrel
