// CTabStopDelegate: draws list entries whose texts hold TABs at fixed tab stops.
#pragma once

#include <QStyledItemDelegate>

#include <vector>

namespace kestrel {

// Each TAB of an entry's text moves on to the next of the given tab stops,
// in dialog units (a quarter of the font's average character width), so
// that columns of "number\tname" entries line up. UI thread.
class CTabStopDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Pixels left of the text inside the entry.
    static constexpr int kTextMargin = 3;

    explicit CTabStopDelegate(std::vector<int> stopsInDialogUnits, QObject* parent = nullptr);

    // The tab stops in pixels for the font.
    std::vector<qreal> StopsInPixels(const QFont& font) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QTextOption TextOption(const QFont& font) const;

    std::vector<int> stops_;
};

}  // namespace kestrel
