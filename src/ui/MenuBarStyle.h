// CMenuBarStyle: the menu bar's style, able to draw one title highlighted.
#pragma once

#include <QProxyStyle>
#include <QString>

namespace kestrel {

// The application's style for a menu bar, except that the title whose text
// is the highlighted one is drawn as if it were selected (the flashing of
// a menu title). UI thread.
class CMenuBarStyle : public QProxyStyle {
    Q_OBJECT
public:
    CMenuBarStyle();

    // The title to draw highlighted; an empty text highlights none. The
    // caller repaints the menu bar.
    void SetHighlighted(const QString& title) { highlighted_ = title; }
    const QString& Highlighted() const { return highlighted_; }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;

private:
    QString highlighted_;
};

}  // namespace kestrel
