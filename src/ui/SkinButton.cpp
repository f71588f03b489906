// CSkinButton: a push button that paints itself in its owner's colours.
#include "ui/SkinButton.h"

#include <qdrawutil.h>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QSvgRenderer>

namespace kestrel {
namespace {

// Paints an abstract button in three colours set by its owner. A hover flag, kept by the enter,
// leave, focus-out and enable-change handlers, picks the fill, border and caption colours. The
// check state or a press draws a sunken face. The caption font follows the button's height unless
// SetCaption fixes it. On the first paint after each font change, a caption that is too wide
// shrinks the font once. An optional SVG picture of kPictureSize pixels is drawn centred, moved
// one pixel while pressed.
constexpr int kPictureSize = 16;

}  // namespace

CSkinButton::CSkinButton(const QString& caption, ColourRef text, ColourRef hover, ColourRef face, int weight,
                         bool toggle, QWidget* parent)
    : QAbstractButton(parent),
      text_(ColourTriple::From(text)),
      hoverColour_(ColourTriple::From(hover)),
      face_(ColourTriple::From(face)),
      weight_(weight) {
    setText(caption);
    setCheckable(toggle);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

void CSkinButton::SetPictures(const QString& picture, const QString& disabledPicture) {
    picture_ = picture;
    disabledPicture_ = disabledPicture;
    update();
}

void CSkinButton::SetCaption(const QString& text, int height) {
    setText(text);
    // A fixed font stops resizeEvent from recomputing the height, and the caption strip gets the
    // same height as the font.
    fixedFont_ = true;
    fontHeight_ = height;
    weight_ = 400;
    faceName_ = QStringLiteral("Arial");
    stripHeight_ = height;
    // Clearing fontChecked_ makes the next paint measure the new caption and shrink the font if it
    // does not fit.
    fontChecked_ = false;
    update();
}

void CSkinButton::SetCaptionText(const QString& text) {
    setText(text);
    fontChecked_ = false;
    update();
}

void CSkinButton::SetColours(ColourRef text, ColourRef hover, ColourRef face) {
    text_ = ColourTriple::From(text);
    hoverColour_ = ColourTriple::From(hover);
    face_ = ColourTriple::From(face);
    update();
}

void CSkinButton::SetCheck(bool on) {
    // Does nothing for an ordinary button, or when the state is already the one asked for, so no
    // repaint is requested.
    if (!isCheckable() || isChecked() == on) return;
    setChecked(on);
    update();
}

QSize CSkinButton::sizeHint() const {
    QFontMetrics metrics(CaptionFont());
    // The hint is at least 32 x 24. Example: a caption 40 pixels wide with a 15-pixel line height
    // gives 56 x 24.
    return {std::max(metrics.horizontalAdvance(text()) + 16, 32), std::max(metrics.height() + 8, 24)};
}

void CSkinButton::resizeEvent(QResizeEvent* event) {
    if (!fixedFont_) {
        // The font follows the button's height until a wide caption shrinks it.
        fontHeight_ = std::max(height() - 5, 6);
        // Example: a button 24 pixels high gets a 19-pixel Arial font; one 20 pixels high gets 15
        // pixels, which is not over 15, so it gets Sans Serif.
        faceName_ = fontHeight_ > 15 ? QStringLiteral("Arial") : QStringLiteral("Sans Serif");
        fontChecked_ = false;
    }
    QAbstractButton::resizeEvent(event);
}

QFont CSkinButton::CaptionFont() const {
    QFont font(faceName_.isEmpty() ? QStringLiteral("Sans Serif") : faceName_);
    // Before the first resize the height is 0, which falls back to 12 pixels.
    font.setPixelSize(std::max(fontHeight_ > 0 ? fontHeight_ : 12, 1));
    font.setWeight(static_cast<QFont::Weight>(weight_));
    return font;
}

void CSkinButton::enterEvent(QEnterEvent* event) {
    // repaint draws at once, so the hover change shows without waiting for the event loop.
    if (isEnabled() && !hover_) {
        hover_ = true;
        repaint();
    }
    QAbstractButton::enterEvent(event);
}

void CSkinButton::leaveEvent(QEvent* event) {
    if (hover_) {
        hover_ = false;
        repaint();
    }
    QAbstractButton::leaveEvent(event);
}

void CSkinButton::focusOutEvent(QFocusEvent* event) {
    hover_ = false;
    update();
    QAbstractButton::focusOutEvent(event);
}

void CSkinButton::changeEvent(QEvent* event) {
    // A button that becomes disabled drops hover, so it does not keep the hover colours.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) hover_ = false;
    QAbstractButton::changeEvent(event);
}

void CSkinButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool disabled = !isEnabled();
    if (disabled) hover_ = false;
    const bool toggledOn = GetCheck();
    const bool pressed = isDown() || toggledOn;
    const ColourTriple faceDim = face_.Darkened(32);
    QRect r = rect();

    if ((pressed && hover_) || toggledOn) {
        // A sunken frame filled with the face colour, no border line.
        QPalette pal = palette();
        qDrawWinButton(&painter, r, pal, true, nullptr);
        r.adjust(2, 2, -2, -2);
        painter.fillRect(r, face_.ToQColor());
    } else {
        const bool hovering = hover_ && !pressed;
        painter.fillRect(r, hovering ? hoverColour_.ToQColor() : face_.ToQColor());
        QColor border = hovering ? text_.ToQColor()
                                 : (disabled ? faceDim.ToQColor() : hoverColour_.Darkened(24).ToQColor());
        QRect frame(r.left(), r.top(), r.width() - 1, r.height() - 1);
        // Pressed from the keyboard: the border moves one pixel.
        if (pressed) frame.translate(1, 1);
        painter.setPen(border);
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
    }

    QRect caption = rect();
    // With a strip, the caption covers only the bottom rows. Example: 40 high with a 10-pixel
    // strip gives rows 28 to 38.
    if (stripHeight_ > 0) caption.setTop(caption.bottom() - stripHeight_ - 1);
    caption.setBottom(caption.bottom() - 1);

    const QString& pictureName = disabled && !disabledPicture_.isEmpty() ? disabledPicture_ : picture_;
    if (!pictureName.isEmpty()) {
        QRectF place(0, 0, kPictureSize, kPictureSize);
        place.moveCenter(QRectF(rect()).center());
        if (pressed) place.translate(1, 1);
        QSvgRenderer(pictureName).render(&painter, place);
        // A picture raises the caption's bottom edge by two more pixels.
        caption.setBottom(caption.bottom() - 2);
    }

    if (text().isEmpty()) return;
    QFont font = CaptionFont();
    if (!fontChecked_) {
        fontChecked_ = true;
        const int width = QFontMetrics(font).horizontalAdvance(text());
        // Example: a caption 100 pixels wide in an area 80 wide, at font 20, gives 80 * 20 / 100 -
        // 2 = 14 pixels. With a strip, the 2 is not taken off.
        if (width > caption.width() && width > 0) {
            // Shrunk once; the smaller font stays.
            fontHeight_ = std::max(caption.width() * fontHeight_ / width - (stripHeight_ > 0 ? 0 : 2), 1);
            font = CaptionFont();
        }
    }
    painter.setFont(font);
    painter.setPen(disabled ? faceDim.ToQColor()
                            : (hover_ ? text_.Darkened(64).ToQColor() : text_.ToQColor()));
    if (pressed) caption.translate(1, 1);
    painter.drawText(caption, Qt::AlignCenter | Qt::TextSingleLine, text());
}

}  // namespace kestrel
