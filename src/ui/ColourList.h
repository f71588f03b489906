// CColourList: the destination list in its owner's colours.
#pragma once

#include <QListWidget>
#include <QString>

#include "ui/ColourTriple.h"

namespace kestrel {

// A one-column list whose current item stays marked when the list loses
// the focus. Label tips show an item's whole text when it is cut off.
// UI thread.
class CColourList : public QListWidget {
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
    void SelectItem(int index);
    // The marked item, -1 when none.
    int Selected() const { return currentRow(); }

protected:
    bool viewportEvent(QEvent* event) override;

private:
    bool labelTips_ = true;
};

}  // namespace kestrel
