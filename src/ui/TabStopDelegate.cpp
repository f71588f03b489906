// CTabStopDelegate: draws list entries whose texts hold TABs at fixed tab stops.
#include "ui/TabStopDelegate.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace kestrel {

CTabStopDelegate::CTabStopDelegate(std::vector<int> stopsInDialogUnits, QObject* parent)
    : QStyledItemDelegate(parent), stops_(std::move(stopsInDialogUnits)) {}

std::vector<qreal> CTabStopDelegate::StopsInPixels(const QFont& font) const {
    // Dialog units are a quarter of the average character width, so with an average width of 8 px
    // a stop of 40 units lands at 80 px.
    const qreal unit = QFontMetricsF(font).averageCharWidth() / 4;
    std::vector<qreal> pixels;
    for (int stop : stops_) pixels.push_back(stop * unit);
    return pixels;
}

// NoWrap keeps an entry on one line, so sizeHint's single line measures the whole text and paint
// never breaks it.
QTextOption CTabStopDelegate::TextOption(const QFont& font) const {
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    QList<QTextOption::Tab> tabs;
    for (qreal stop : StopsInPixels(font)) tabs.append(QTextOption::Tab(stop, QTextOption::LeftTab));
    option.setTabs(tabs);
    return option;
}

void CTabStopDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // The text is taken out of the copied option before the style draws it, so the style paints
    // the background, selection and icon without its own untabbed text; the text is then drawn
    // separately with the tab stops.
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString text = item.text;
    item.text.clear();
    // The background and the selection as the style draws them, then the text.
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
    // The margin on both sides matches the 2 * kTextMargin that sizeHint adds.
    const QRect area = option.rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
    painter->save();
    painter->setFont(item.font);
    // The pen follows the selection so the text stays readable on the highlight colour.
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(item.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setClipRect(area);
    QTextOption textOption = TextOption(item.font);
    textOption.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    painter->drawText(QRectF(area), text, textOption);
    painter->restore();
}

// The width comes from laying the text out with the same tab stops as paint, so a column that
// reaches past the last stop widens the hint. The height is the base delegate's.
QSize CTabStopDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    QTextLayout layout(item.text, item.font);
    layout.setTextOption(TextOption(item.font));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    // An empty text gives no valid line and a width of 0, which leaves just the two margins.
    const int width = line.isValid() ? static_cast<int>(std::ceil(line.naturalTextWidth())) : 0;
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    return {width + 2 * kTextMargin, base.height()};
}

}  // namespace kestrel
