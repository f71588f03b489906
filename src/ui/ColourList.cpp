// CColourList: the destination list in its owner's colours.
#include "ui/ColourList.h"

#include <QHelpEvent>
#include <QToolTip>

#include <algorithm>

namespace kestrel {

// Single selection, equal row heights and a right-hand ellipsis on long texts; the colours are
// applied last, through the same path a later colour change takes.
CColourList::CColourList(QWidget* parent, ColourRef text, ColourRef background) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setTextElideMode(Qt::ElideRight);
    SetColours(text, background);
}

// Starts from the widget's current palette, so roles not set here keep their values; background
// and text are the only owner colours applied.
void CColourList::SetColours(ColourRef text, ColourRef background) {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, ToQColor(background));
    pal.setColor(QPalette::Text, ToQColor(text));
    // The mark looks the same with and without the focus.
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(pal);
}

void CColourList::SetLabelTips(bool on) {
    labelTips_ = on;
}

// A linear scan from the top: the first item in list order wins. With "Berlin" and "bern", "BER"
// selects and returns 0.
int CColourList::FindPrefix(const QString& text) {
    if (text.isEmpty()) return -1;
    for (int i = 0; i < count(); ++i) {
        if (item(i)->text().startsWith(text, Qt::CaseInsensitive)) {
            SelectItem(i);
            return i;
        }
    }
    return -1;
}

// Any index outside 0..count()-1, not just -1, clears both the current row and the selection.
void CColourList::SelectItem(int index) {
    if (index < 0 || index >= count()) {
        setCurrentRow(-1);
        clearSelection();
        return;
    }
    // ClearAndSelect drops the previous mark, so at most one item is ever marked.
    setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    scrollToItem(item(index));
}

// Only images 0 to 5 get an icon; any other value inserts the item without one.
int CColourList::InsertItem(int index, std::string_view text, int image, uint32_t data) {
    auto* item = new QListWidgetItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (image >= 0 && image <= 5) item->setIcon(QIcon(QStringLiteral(":/kestrel/dest-%1.svg").arg(image)));
    item->setData(Qt::UserRole, data);
    // Out-of-range positions are pulled into the list: with 3 items, 10 appends at 3 and -1
    // inserts at 0; the clamped index is returned.
    index = std::clamp(index, 0, count());
    insertItem(index, item);
    return index;
}

// A missing row gives 0, the same as an item stored with data 0.
uint32_t CColourList::GetItemData(int index) const {
    const QListWidgetItem* it = item(index);
    return it ? it->data(Qt::UserRole).toUInt() : 0;
}

// Tooltip events are always consumed here, so the base class never shows its own tip.
bool CColourList::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString text = index.data().toString();
        const QRect place = visualRect(index);
        // Only a cut-off text gets its tip.
        if (labelTips_ && index.isValid() && fontMetrics().horizontalAdvance(text) > place.width() - 8)
            QToolTip::showText(help->globalPos(), text, viewport(), place);
        else
            QToolTip::hideText();
        // The 8-pixel allowance: in a 120-pixel cell, a 115-pixel text gets a tip (115 > 112), a
        // 110-pixel one does not. The cell rectangle passed hides the tip once the mouse leaves
        // it.
        return true;
    }
    // Every other viewport event gets the list's normal handling.
    return QListWidget::viewportEvent(event);
}

}  // namespace kestrel
