// CLevelMeter: a segmented level meter of several bars with peak hold.
#pragma once

#include <QFont>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "ui/ColourTriple.h"

namespace kestrel {

// Segments, bars and their geometry are set up first, then Attach builds the
// tables; SetBarLevel lights the segments whose threshold lies below the
// level, keeps a peak marker for kPeakHoldMs and then lowers it one segment
// per kPeakDecayStepMs. Only the segments whose look changed are repainted.
// Times come from TimeGetTime(). UI thread.
class CLevelMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr uint32_t kPeakHoldMs = 500;
    static constexpr uint32_t kPeakDecayStepMs = 50;
    static constexpr int kGroups = 4;
    // Lit and unlit colours of the four groups (green, yellow, red, pale red).
    static constexpr ColourRef kLitColours[kGroups] = {0x44FF44, 0x44FFFF, 0x4444FF, 0xAAAAFF};
    static constexpr ColourRef kUnlitColours[kGroups] = {0x004400, 0x004444, 0x000044, 0x224466};

    struct MeterSegment {
        QRect rect;
        int threshold = 0;
        double dbBelowFullScale = 0;
        int group = 0;
        bool lit = false;
        bool drawnLit = false;
        bool drawn = false;
    };
    struct MeterBar {
        int level = 0;
        int peakIndex = 0;
        uint32_t holdStart = 0;              // 0: not holding
        uint32_t lastDecay = 0;              // 0: not decaying
        std::vector<MeterSegment> segments;  // 0 at the bottom
    };

    explicit CLevelMeter(QWidget* parent = nullptr);

    void SetSegmentGeometry(int width, int height, int xStep, int yStep);
    void SetGroups(int g1, int g2, int g3, int g4);
    void SetBars(int xStep, int yStep, int count);
    // Rebuilds the tables when the meter is attached.
    void SetScale(int fullScale, double dbPerSegment);
    void SetLabelFont(ColourRef colour, int height, int weight);
    // A width or height of -1: the whole control.
    void SetBackground(ColourRef colour, int width, int height, int x, int y);
    // Sets the origin of the first bar and builds the tables. False when the
    // groups add up to 0.
    bool Attach(int x, int y);
    // The page's meter: four bars (receive left and right, transmit left and
    // right), 34 segments of 6 x 2 pixels, 1 dB each.
    bool AttachPageMeter();

    void SetBarLevel(int bar, int level, bool redraw);
    // A change clears every level, peak and lit segment and repaints.
    void Enable(bool on);
    bool IsOn() const { return on_; }

    int BarCount() const { return static_cast<int>(bars_.size()); }
    int SegmentsPerBar() const { return segmentsPerBar_; }
    const MeterBar& Bar(int bar) const { return bars_[bar]; }

    // How many segments the last paint drew (all of them after a full
    // repaint), for checking that a level change repaints only what changed.
    int LastPaintedSegments() const { return lastPainted_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Build();
    QRect BackgroundRect() const;
    void DrawLabels(QPainter& painter);

    int segWidth_ = 6, segHeight_ = 2, segXStep_ = 0, segYStep_ = 3;
    int groups_[kGroups] = {0, 0, 0, 0};
    int segmentsPerBar_ = 0;
    int barXStep_ = 0, barYStep_ = 0, barCount_ = 0;
    int fullScale_ = 32767;
    double dbPerSegment_ = 1.0;
    ColourRef labelColour_ = 0x808080;
    int labelHeight_ = 12;
    int labelWeight_ = 400;
    ColourRef background_ = 0xC0C0C0;
    QRect backgroundRect_{0, 0, -1, -1};
    QPoint origin_;
    bool attached_ = false;
    bool on_ = true;
    bool fullRepaint_ = true;
    QRegion pending_;  // the segments asked to be repainted
    int lastPainted_ = 0;
    std::vector<MeterBar> bars_;
};

}  // namespace kestrel
