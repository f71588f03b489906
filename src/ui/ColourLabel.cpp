// CColourLabel: a text field painted in its own colours, optionally on a gradient.
#include "ui/ColourLabel.h"

#include <QPainter>
#include <QSvgRenderer>

namespace kestrel {

CColourLabel::CColourLabel(QWidget* parent, ColourRef text, ColourRef background, int weight, bool gradient)
    : QWidget(parent), textColour_(text), background_(background), weight_(weight), gradient_(gradient) {}

// An unchanged text skips the repaint.
void CColourLabel::SetText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
}

// A null text pointer keeps the current text; the colours always change.
void CColourLabel::SetLook(const QString* text, ColourRef textColour, ColourRef background) {
    if (text) text_ = *text;
    textColour_ = textColour;
    background_ = background;
    update();
}

void CColourLabel::SetAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void CColourLabel::SetImageList(std::vector<QString> pictures, int width, int height) {
    pictures_ = std::move(pictures);
    imageWidth_ = width;
    imageHeight_ = height;
    update();
}

void CColourLabel::SetImage(int index) {
    image_ = index;
    update();
}

void CColourLabel::SetFontHeight(int pixels) {
    fontHeight_ = pixels;
    updateGeometry();
    update();
}

// Width is the text plus 8 px, plus picture width + 2 when pictures are set. Height is at least
// the picture height. Without a fixed height the hint measures a 12 px font, while paintEvent
// sizes the font from the control.
QSize CColourLabel::sizeHint() const {
    QFont font = this->font();
    font.setPixelSize(fontHeight_ > 0 ? fontHeight_ : 12);
    QFontMetrics metrics(font);
    return {metrics.horizontalAdvance(text_) + 8 + (pictures_.empty() ? 0 : imageWidth_ + 2),
            std::max(metrics.height() + 2, imageHeight_)};
}

void CColourLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    // Only backgrounds below kNoBackground are filled.
    if (background_ < kNoBackground) {
        if (!gradient_ || r.width() <= 0) {
            painter.fillRect(r, ToQColor(background_));
        } else {
            // Column x is lightened by 100 - (w - x) * 100 / w. For w = 200 that gives 0 at x = 0
            // and 50 at x = 100; integer division gives 100 at x = 199.
            for (int x = 0; x < r.width(); ++x)
                painter.fillRect(
                    QRect(x, 0, 1, r.height()),
                    ToQColor(LightenColour(background_, 100 - (r.width() - x) * 100 / r.width())));
        }
    }
    QRect textRect = r;
    if (!pictures_.empty()) {
        // The text starts 2 * (width / 2 + 1) px right: 18 px for a 16 px picture, 16 px for a 15
        // px one.
        textRect.setLeft(textRect.left() + 2 * (imageWidth_ / 2 + 1));
        // The picture sits in the bottom-left corner.
        const QRectF place(0, textRect.height() - imageHeight_, imageWidth_, imageHeight_);
        // An index outside the list draws no picture; over a filled background that spot is filled
        // plain, which hides the gradient there.
        if (image_ >= 0 && image_ < static_cast<int>(pictures_.size()))
            QSvgRenderer(pictures_[image_]).render(&painter, place);
        else if (background_ < kNoBackground)
            painter.fillRect(place, ToQColor(background_));
    }
    QFont font = this->font();
    // Without a fixed height the font is the control's height less 2 px, but at least 6 px.
    const int height = fontHeight_ > 0 ? fontHeight_ : std::max(r.height() - 2, 6);
    font.setPixelSize(height);
    font.setWeight(static_cast<QFont::Weight>(weight_));
    painter.setFont(font);
    painter.setPen(ToQColor(textColour_));
    painter.drawText(textRect, static_cast<int>(alignment_) | Qt::TextSingleLine, text_);
}

}  // namespace kestrel
