// CLinkLabel: an underlined address that opens in the desktop's browser.
#include "ui/LinkLabel.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "ui/ColourTriple.h"

namespace kestrel {

// Tab focus lets the keyboard reach the link, so that Return, Enter or Space can open it through
// keyPressEvent.
CLinkLabel::CLinkLabel(const QString& address, QWidget* parent) : QWidget(parent), address_(address) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QFont CLinkLabel::LinkFont() const {
    QFont font = this->font();
    // The font size follows the widget's height, two pixels less but never below 8: a 20-pixel
    // label draws an 18-pixel font.
    font.setPixelSize(std::max(height() - 2, 8));
    font.setWeight(QFont::Normal);
    font.setUnderline(true);
    return font;
}

QSize CLinkLabel::sizeHint() const {
    QFont font = this->font();
    font.setUnderline(true);
    QFontMetrics metrics(font);
    // The hint uses the widget's own font, not LinkFont, with 4 pixels of width and 2 of height
    // around the text.
    return {metrics.horizontalAdvance(address_) + 4, metrics.height() + 2};
}

void CLinkLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(LinkFont());
    painter.setPen(hasFocus() ? ToQColor(0x800000) : ToQColor(0xFF0000));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, address_);
}

void CLinkLabel::Open() {
    const QUrl url(address_);
    // Only web addresses are handed to the desktop.
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return;
    // Opened is emitted only for addresses that pass the scheme check, and before the desktop is
    // asked.
    emit Opened(address_);
    QDesktopServices::openUrl(url);
}

void CLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // The release must fall inside the label, so a press dragged off it opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Open();
}

void CLinkLabel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        Open();
    else
        QWidget::keyPressEvent(event);
}

}  // namespace kestrel
