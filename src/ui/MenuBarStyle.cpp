// CMenuBarStyle: the menu bar's style, able to draw one title highlighted.
#include "ui/MenuBarStyle.h"

#include <QStyleOptionMenuItem>

namespace kestrel {

// Draws menu bar items through the application's style; the one item whose text equals the
// highlighted title is drawn from a copy of its option marked selected and sunken, so it looks
// pressed.
CMenuBarStyle::CMenuBarStyle() : QProxyStyle(nullptr) {}

void CMenuBarStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // An empty highlight never matches anything, not even a title with empty text.
    if (element == CE_MenuBarItem && item && !highlighted_.isEmpty() && item->text == highlighted_) {
        QStyleOptionMenuItem lit = *item;
        lit.state |= State_Selected | State_Sunken;
        QProxyStyle::drawControl(element, &lit, painter, widget);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

}  // namespace kestrel
