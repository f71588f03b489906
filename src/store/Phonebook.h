// CPhonebook: the user's destinations, their ".Pb" file, and the lists and combo boxes that show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <span>
#include <string>
#include <string_view>

#include "store/DirectoryLookup.h"
#include "store/ListTarget.h"
#include "store/PhonebookEntry.h"

namespace kestrel {

// The phonebook file: the magic "NVK\0", a 32-bit word whose low 16 bits are
// the format version (0 or 1 accepted, 1 written; bit 16 written 1, the
// other high bits ignored), then the records one after another, each
// RecordSize bytes (484, or up to 1024 with the bytes beyond 484 dropped) and
// numbered by RecordIndex 0, 1, 2 ... to the end of the file.
//
// Entries are kept in a list; adding puts an entry at the front, and every
// walk goes from front to back (views sort by name). Pointers to entries stay
// valid until that entry is deleted or the phonebook is cleared by Load.
//
// Every operation runs on the user-interface thread.
class CPhonebook {
public:
    static constexpr uint32_t kHeaderWord = 0x00010001;  // version 1, bit 16 set

    CPhonebook() = default;
    // Saves to FilePath once more when one is set.
    ~CPhonebook();
    CPhonebook(const CPhonebook&) = delete;
    CPhonebook& operator=(const CPhonebook&) = delete;

    void SetFile(std::string path) { FilePath = std::move(path); }
    const std::string& GetFile() const { return FilePath; }

    // Reads FilePath and adds its entries (after removing all entries when
    // clearFirst). Records are read up to the first bad one; the ones before
    // it are kept. Entries without a number are numbered, and their
    // auto-reconnect links resolved by name and kind or dropped. False (and
    // the entries untouched) only when the file cannot be opened or its
    // header is not accepted.
    bool Load(bool clearFirst);
    // Load from the bytes of a phonebook file held in memory.
    bool LoadFromMemory(std::span<const uint8_t> bytes, bool clearFirst);
    // Writes every entry to FilePath, numbering the records. The file is
    // replaced as a whole (temporary file, flush, rename): when anything
    // fails it stays as it was and the result is false.
    bool Save();
    // True when `path` opens, its header is accepted and its first record
    // reads correctly (an empty phonebook file is not valid for opening).
    static bool IsValidFile(const std::string& path);

    // Numbers the entry with the next EntryId and inserts a copy at the
    // front; an entry without a name is not inserted, though its number is
    // used up. Returns the number.
    uint32_t Add(const PhonebookEntry& entry);
    // Duplicates the entry selected in `list` as "Copy of <name>" (cut to 29
    // characters) with a new number. False when nothing is selected.
    bool CopySelected(const IListTarget& list);
    // Removes the entry selected in `list` (the file changes with the next
    // Save). False when nothing is selected.
    bool DeleteSelected(const IListTarget& list);
    // The entry whose EntryId is the data of the list's selection mark.
    PhonebookEntry* GetSelected(const IListTarget& list);
    PhonebookEntry* FindById(uint32_t id);
    // The first entry whose Kind shares a bit with kindMask and whose Name
    // equals `name` (case-sensitive); none for an empty name.
    PhonebookEntry* FindByName(std::string_view name, int32_t kindMask);
    // True when another entry would clash with the candidate (a dialog's
    // working copy): the same directory contact for the same kind, or, for an
    // entry made by hand, the same name among hand-made entries of its kind.
    bool IsDuplicate(const PhonebookEntry& candidate) const;

    // Fills a destination page's list with the entries of the kinds in
    // kindMask and selects selectId. `directory` is given on the Internet and
    // ISDN pages (images from the contacts' state) and null on the others
    // (images from the direction).
    void FillList(IListTarget& list, int32_t kindMask, IDirectoryLookup* directory, uint32_t selectId);
    // Fills a combo box with the names of the entries of exactly `kind`, and
    // selects selectId when it is not 0.
    void FillCombo(IListTarget& combo, int32_t kind, uint32_t selectId);
    // Hands every directory contact of the phonebook to the client's cache.
    void CollectDirectoryIds(IDirectoryLookup& directory);
    // Takes the contacts' current names from the directory. True when a name changed.
    bool RefreshNamesFromDirectory(IDirectoryLookup& directory);
    // Removes every entry linked to a directory contact.
    void DeleteDirectoryEntries();

    const std::list<PhonebookEntry>& Entries() const { return entries_; }
    uint32_t GetNextId() const { return NextId; }
    const std::string& LastError() const { return error_; }

private:
    using ReadFn = std::function<size_t(void* out, size_t size)>;
    // Checks the 8-byte header. ReadFn returns how many bytes it read.
    static bool ReadHeader(const ReadFn& read);
    // Reads the next record by the loader's rules; false when it fails.
    static bool ReadRecord(const ReadFn& read, int32_t expectedIndex, PhonebookEntry& entry);
    bool LoadFrom(const ReadFn& read, bool clearFirst);

    // Highest EntryId handed out or seen; never lowered.
    uint32_t NextId = 0;
    std::string FilePath;
    std::list<PhonebookEntry> entries_;
    std::string error_;
};

}  // namespace kestrel
