// CSizeGrip: the window's size grip, drawn as four diagonal lines.
#include "ui/SizeGrip.h"

#include <QPainter>

namespace kestrel {

CSizeGrip::CSizeGrip(QWidget* parent, ColourRef line, ColourRef background)
    : QSizeGrip(parent), line_(line), background_(background) {}

void CSizeGrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, ToQColor(background_));
    painter.setClipRect(r);
    painter.setPen(ToQColor(line_));
    for (int k = 0; k <= 12; k += 4)
        painter.drawLine(QPoint(r.left() + k, r.bottom()), QPoint(r.right() + k, r.top()));
}

}  // namespace kestrel
