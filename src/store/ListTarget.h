// IListTarget: the list or combo box that the phonebook fills, implemented by the user interface.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrel {

// A list of items, each with a text, an image and a 32-bit data value, as a
// destination page's list view or a combo box presents it. A combo box has
// no images and ignores them; its selection mark is its current selection.
// Called on the user-interface thread only.
class IListTarget {
public:
    static constexpr int kNoImage = -1;

    virtual ~IListTarget() = default;

    virtual void DeleteAllItems() = 0;
    // Inserts an item before position `index` (0 = the top, GetItemCount() =
    // the end); returns the new item's position.
    virtual int InsertItem(int index, std::string_view text, int image, uint32_t data) = 0;
    virtual int GetItemCount() const = 0;
    // The data value of the item at `index`; 0 when there is no such item.
    virtual uint32_t GetItemData(int index) const = 0;
    // The position of the selection mark; -1 when there is none.
    virtual int GetSelectionMark() const = 0;
    // Makes the item the selection mark, selects and focuses it (clearing the
    // selection and focus of the previous mark) and scrolls it into view.
    virtual void SelectItem(int index) = 0;
};

}  // namespace kestrel
