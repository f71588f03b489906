// Fuzz target: the phonebook file loader and the operations on what it loaded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "store/Phonebook.h"

using namespace kestrel;

namespace {

// Keeps only each inserted row's data word and one selection mark; the row text and the third
// argument of InsertItem are dropped.
class List : public IListTarget {
public:
    void DeleteAllItems() override {
        data_.clear();
        mark_ = -1;
    }
    int InsertItem(int index, std::string_view, int, uint32_t data) override {
        // The caller must pass an index from 0 to the current count, because the insert at begin()
        // plus index is not checked.
        data_.insert(data_.begin() + index, data);
        return index;
    }
    int GetItemCount() const override { return static_cast<int>(data_.size()); }
    uint32_t GetItemData(int index) const override {
        // An index outside the rows gives 0 rather than failing, so a stale selection mark reads
        // as data word 0.
        return index >= 0 && index < GetItemCount() ? data_[static_cast<size_t>(index)] : 0;
    }
    int GetSelectionMark() const override { return mark_; }
    // The mark is whatever index was last selected, and it goes back to -1 only in DeleteAllItems.
    void SelectItem(int index) override { mark_ = index; }

private:
    std::vector<uint32_t> data_;
    int mark_ = -1;
};

// Reports itself online and finds every id not divisible by 3. For example, id 7 gets seven 'n'
// characters with temp "1", and id 40 gets an empty name with temp "0".
class Directory : public IDirectoryLookup {
public:
    bool IsOnline() const override { return true; }
    bool GetEntry(int32_t id, DirectoryFields& fields, bool) override {
        if (id % 3 == 0) return false;
        fields = {{"name", std::string(static_cast<size_t>(id % 40), 'n')}, {"temp", id % 2 ? "1" : "0"}};
        return true;
    }
    void AddCacheId(int32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CPhonebook book;
    // A failed load must leave no entries behind.
    if (!book.LoadFromMemory(std::span<const uint8_t>(data, size), true)) {
        if (!book.Entries().empty()) std::abort();
        return 0;
    }
    for (const PhonebookEntry& e : book.Entries()) {
        // The numbers are not checked: numbering continues from the highest
        // id in the file, and past the largest one it starts again at 0.
        if (!e.HasName()) std::abort();
        // Each loaded name must hold a terminating zero inside its own array.
        if (std::memchr(e.Name, 0, sizeof e.Name) == nullptr) std::abort();
        // After loading, a directory id must have its top four bits clear.
        if (static_cast<uint32_t>(e.DirectoryId) & 0xF0000000u) std::abort();
        book.IsDuplicate(e);
    }
    List list;
    Directory directory;
    // The front entry's id, or 0 for an empty book, goes to every fill call.
    uint32_t first = book.Entries().empty() ? 0 : book.Entries().front().EntryId;
    // These calls run in a fixed order on one list, so each step works on the rows and selection
    // mark that the previous fills left.
    book.FillList(list, -1, &directory, first);
    book.FillList(list, DK_NETWORK | DK_MULTICAST, nullptr, first);
    book.CopySelected(list);
    book.FillCombo(list, DK_INTERNET, first);
    book.RefreshNamesFromDirectory(directory);
    book.FillList(list, -1, nullptr, first);
    book.DeleteSelected(list);
    book.DeleteDirectoryEntries();
    return 0;
}
