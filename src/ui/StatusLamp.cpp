// CStatusLamp: a 16 x 16 lamp that is off, on (one of two pictures) or blinking.
#include "ui/StatusLamp.h"

#include <QPainter>
#include <QSvgRenderer>

namespace kestrel {
namespace {

// Keeps the lamp state as a picture index from 0 to 2 into kPictures. SetLamp and BlinkStep change
// it and ask for a paint. paintEvent copies a pixmap that was rendered once from the SVG on the
// background colour and kept until the device pixel ratio changes. Blinking is the timer switching
// between 0 and the on picture.
const char* const kPictures[3] = {":/kestrel/lamp-off.svg", ":/kestrel/lamp-on1.svg",
                                  ":/kestrel/lamp-on2.svg"};

}  // namespace

CStatusLamp::CStatusLamp(QWidget* parent, ColourRef background) : QWidget(parent), background_(background) {
    setFixedSize(kSize, kSize);
    blink_.setInterval(kBlinkMs);
    connect(&blink_, &QTimer::timeout, this, &CStatusLamp::BlinkStep);
}

void CStatusLamp::SetLamp(bool on, int picture) {
    // Any other picture value keeps the previous on picture, so SetLamp(false, 0) only turns the
    // lamp off.
    if (picture == 1 || picture == 2) onPicture_ = picture;
    blink_.stop();
    state_ = on ? onPicture_ : 0;
    update();
}

void CStatusLamp::StartBlink() {
    blink_.start();
}

void CStatusLamp::ShowLinkStatus(int status) {
    switch (status) {
        case 16:
            SetLamp(true, 1);
            // SetLamp stops the timer, so blinking has to be started after it.
            StartBlink();
            break;
        case 32:
            SetLamp(true, 2);
            break;
        default:
            SetLamp(false, 1);
            break;
    }
}

void CStatusLamp::BlinkStep() {
    state_ = state_ == 0 ? onPicture_ : 0;
    update();
}

const QPixmap& CStatusLamp::Picture(int index) {
    const qreal scale = devicePixelRatioF();
    // A changed ratio drops every cached pixmap, so each one is drawn again at the new scale.
    if (scale != pictureScale_) {
        for (QPixmap& p : pictures_) p = QPixmap();
        pictureScale_ = scale;
    }
    QPixmap& p = pictures_[index];
    if (p.isNull()) {
        p = QPixmap(QSize(kSize, kSize) * scale);
        p.setDevicePixelRatio(scale);
        p.fill(ToQColor(background_));
        QPainter painter(&p);
        QSvgRenderer(QString::fromLatin1(kPictures[index])).render(&painter, QRectF(0, 0, kSize, kSize));
    }
    return p;
}

void CStatusLamp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, Picture(state_));
}

}  // namespace kestrel
