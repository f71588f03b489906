// CComboTarget: a combo box as the phonebook fills it.
#pragma once

#include <QComboBox>

#include "store/ListTarget.h"

namespace kestrel {

// The phonebook's entries into a combo box: the text and the data value of
// each item, the selection as the current item. UI thread.
class CComboTarget : public IListTarget {
public:
    explicit CComboTarget(QComboBox& combo) : combo_(combo) {}
    void DeleteAllItems() override { combo_.clear(); }
    int InsertItem(int index, std::string_view text, int image, uint32_t data) override;
    int GetItemCount() const override { return combo_.count(); }
    uint32_t GetItemData(int index) const override { return combo_.itemData(index).toUInt(); }
    int GetSelectionMark() const override { return combo_.currentIndex(); }
    void SelectItem(int index) override { combo_.setCurrentIndex(index); }

private:
    QComboBox& combo_;
};

}  // namespace kestrel
