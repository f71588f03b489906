// CColourList: the destination list in its owner's colours.
#pragma once

#include <QListWidget>
#include <QString>

#include "store/ListTarget.h"
#include "ui/ColourTriple.h"

namespace kestrel {

// A one-column list whose current item stays marked when the list loses
// the focus. Label tips show an item's whole text when it is cut off. The
// phonebook fills it; item images are the destination pictures 0-5.
// UI thread.
class CColourList : public QListWidget, public IListTarget {
    Q_OBJECT
public:
    CColourList(QWidget* parent, ColourRef text, ColourRef background);

    void SetColours(ColourRef text, ColourRef background);
    void SetLabelTips(bool on);
    bool LabelTips() const { return labelTips_; }
    // Selects the first item whose text begins with text (case ignored) and
    // returns its index; -1 (selection unchanged) for an empty text or none.
    int FindPrefix(const QString& text);
    // Makes index the marked item and scrolls it into view; -1 clears it.
    void SelectItem(int index) override;
    // The marked item, -1 when none.
    int Selected() const { return currentRow(); }

    void DeleteAllItems() override { clear(); }
    int InsertItem(int index, std::string_view text, int image, uint32_t data) override;
    int GetItemCount() const override { return count(); }
    uint32_t GetItemData(int index) const override;
    int GetSelectionMark() const override { return currentRow(); }

protected:
    bool viewportEvent(QEvent* event) override;

private:
    bool labelTips_ = true;
};

}  // namespace kestrel
