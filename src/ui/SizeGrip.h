// CSizeGrip: the window's size grip, drawn as four diagonal lines.
#pragma once

#include <QSizeGrip>

#include "ui/ColourTriple.h"

namespace kestrel {

// Resizes its top-level window as any size grip; paints its background and
// four one-pixel lines from (left + k, bottom) to (right + k, top) for k =
// 0, 4, 8 and 12. UI thread.
class CSizeGrip : public QSizeGrip {
    Q_OBJECT
public:
    CSizeGrip(QWidget* parent, ColourRef line, ColourRef background = 0xC0C0C0);

    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColourRef line_;
    ColourRef background_;
};

}  // namespace kestrel
