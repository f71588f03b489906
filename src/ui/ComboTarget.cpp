// CComboTarget: a combo box as the phonebook fills it.
#include "ui/ComboTarget.h"

namespace kestrel {

int CComboTarget::InsertItem(int index, std::string_view text, int, uint32_t data) {
    // A combo box makes the first item it gets current; only SelectItem
    // selects here.
    const bool none = combo_.currentIndex() < 0;
    combo_.insertItem(index, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), data);
    if (none) combo_.setCurrentIndex(-1);
    return index;
}

}  // namespace kestrel
