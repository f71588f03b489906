// CStatusLamp: a 16 x 16 lamp that is off, on (one of two pictures) or blinking.
#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "ui/ColourTriple.h"

namespace kestrel {

// Shows picture 0 (off) or the chosen on picture (1 or 2); blinking switches
// between off and the on picture every kBlinkMs. The pictures are drawn on
// the background colour once per size and copied on each paint. UI thread.
class CStatusLamp : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBlinkMs = 250;
    static constexpr int kSize = 16;

    explicit CStatusLamp(QWidget* parent = nullptr, ColourRef background = 0xD0E0D0);

    // A picture of 1 or 2 becomes the on picture; blinking stops; the lamp
    // shows the on picture when on is set, else the off picture.
    void SetLamp(bool on, int picture);
    void StartBlink();
    // The page's mapping of a link status: 0 off, 16 blinking, 32 steady on
    // the second picture.
    void ShowLinkStatus(int status);

    // The picture shown: 0 off, 1 or 2.
    int Shown() const { return state_; }
    bool IsBlinking() const { return blink_.isActive(); }

    QSize sizeHint() const override { return {kSize, kSize}; }

public slots:
    // One blink step (the timer's tick).
    void BlinkStep();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QPixmap& Picture(int index);

    ColourRef background_;
    int state_ = 0;
    int onPicture_ = 1;
    QTimer blink_;
    QPixmap pictures_[3];
    qreal pictureScale_ = 0;
};

}  // namespace kestrel
