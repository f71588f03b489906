// CPhonebook: the user's destinations, their ".Pb" file, and the lists and combo boxes that show them.
#include "store/Phonebook.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/ByteReader.h"
#include "base/Trace.h"
#include "platform/AtomicFile.h"

namespace kestrel {
namespace {

// The file starts with these four bytes and a 32-bit word, kHeaderBytes in all.
constexpr uint8_t kMagic[4] = {'N', 'V', 'K', 0};
constexpr size_t kHeaderBytes = 8;

// Image indices of the destination lists.
constexpr int kImageBoth = 0;
// Two sets of indices share values: the direction set is used when no directory is given, and the
// directory-state set when one is.
constexpr int kImageTransmit = 1;
constexpr int kImageReceive = 2;
constexpr int kImageManual = 0;
constexpr int kImageAvailable = 1;
constexpr int kImageNoMedium = 3;
constexpr int kImageGone = 4;
constexpr int kImageTemp = 5;

// Missing paths and folders fail here through the error_code overload, without an exception and
// before any open.
bool OpenForReading(const std::string& path, std::ifstream& in) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    in.open(path, std::ios::binary);
    return in.is_open();
}

// Returns the count actually read, so a short or failed read shows as a smaller number that
// callers compare against size.
size_t ReadStream(std::ifstream& in, void* out, size_t size) {
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    return static_cast<size_t>(in.gcount());
}

// Without a directory the image shows the coding direction. With one, it shows the entry's
// directory state, in order: manual entry, offline directory (temporary or available), contact
// gone or empty, temporary contact, then whether the contact has the medium matching kindMask set.
// Example: a kindMask containing DK_INTERNET checks "useinet".
int ImageOf(const PhonebookEntry& e, int32_t kindMask, IDirectoryLookup* directory) {
    if (!directory) {
        switch (e.Coding.Direction) {
            case DIR_BIDIRECTIONAL:
                return kImageBoth;
            case DIR_TRANSMIT_ONLY:
                return kImageTransmit;
            case DIR_RECEIVE_ONLY:
                return kImageReceive;
            default:
                return IListTarget::kNoImage;
        }
    }
    if (e.DirectoryId == 0) return kImageManual;
    if (!directory->IsOnline()) return e.DirTemp ? kImageTemp : kImageAvailable;
    DirectoryFields contact;
    if (!directory->GetEntry(e.DirectoryId, contact, false) || contact.empty()) return kImageGone;
    if (IsFieldSet(contact, "temp")) return kImageTemp;
    const char* medium = (kindMask & DK_INTERNET) ? "useinet" : "useisdn";
    return IsFieldSet(contact, medium) ? kImageAvailable : kImageNoMedium;
}

}  // namespace

CPhonebook::~CPhonebook() {
    // Any entry list is written back when a file is chosen, and a failed save is not reported from
    // here.
    if (!FilePath.empty()) Save();
}

bool CPhonebook::ReadHeader(const ReadFn& read) {
    uint8_t header[kHeaderBytes];
    if (read(header, kHeaderBytes) != kHeaderBytes) return false;
    if (!std::equal(kMagic, kMagic + 4, header)) return false;
    ByteReader r(header + 4, 4);
    uint32_t word = r.U32();
    // Only the low 16 bits of the word are checked; values 0 and 1 are accepted, and the high half
    // is ignored.
    return (word & 0xFFFF) <= 1;
}

// Always consumes kBytes, even when RecordSize claims less. A larger RecordSize, up to
// kMaxRecordSize, has its extra bytes read and dropped. The index check makes loading stop at the
// first record that is out of sequence.
bool CPhonebook::ReadRecord(const ReadFn& read, int32_t expectedIndex, PhonebookEntry& entry) {
    uint8_t bytes[PhonebookEntry::kBytes];
    if (read(bytes, sizeof bytes) != sizeof bytes) return false;
    entry = PhonebookEntry::FromBytes(bytes);
    if (entry.RecordSize > PhonebookEntry::kMaxRecordSize) return false;
    if (entry.RecordSize > static_cast<int32_t>(PhonebookEntry::kBytes)) {
        size_t extra = static_cast<size_t>(entry.RecordSize) - PhonebookEntry::kBytes;
        uint8_t dropped[PhonebookEntry::kMaxRecordSize];
        if (read(dropped, extra) != extra) return false;
    }
    return entry.RecordIndex == expectedIndex;
}

bool CPhonebook::Load(bool clearFirst) {
    std::ifstream in;
    if (!OpenForReading(FilePath, in)) {
        error_ = "cannot open " + FilePath;
        return false;
    }
    return LoadFrom([&](void* out, size_t size) { return ReadStream(in, out, size); }, clearFirst);
}

bool CPhonebook::LoadFromMemory(std::span<const uint8_t> bytes, bool clearFirst) {
    size_t pos = 0;
    return LoadFrom(
        [&](void* out, size_t size) {
            // pos never exceeds bytes.size(), so the subtraction cannot wrap. Past the end it
            // yields 0, which ends the load.
            size_t n = std::min(size, bytes.size() - pos);
            std::copy_n(bytes.data() + pos, n, static_cast<uint8_t*>(out));
            pos += n;
            return n;
        },
        clearFirst);
}

bool CPhonebook::LoadFrom(const ReadFn& read, bool clearFirst) {
    if (!ReadHeader(read)) {
        error_ = "not a phonebook file: " + FilePath;
        Trace("CPhonebook.Load: header of %s not accepted\n", FilePath.c_str());
        return false;
    }
    if (clearFirst) entries_.clear();

    bool renumber = false;
    PhonebookEntry record;
    int32_t accepted = 0;
    // The loop ends at end of input, at a short record, or at an index mismatch; all of these end
    // the load with true. accepted counts every record read, nameless ones included, because it
    // must match the next RecordIndex.
    for (; ReadRecord(read, accepted, record); ++accepted) {
        // A directory link with DirReserved outside 0..10, or an id with any of its top four bits
        // set, is dropped, leaving a manual entry.
        if (record.DirectoryId != 0 && (record.DirReserved < 0 || record.DirReserved > 10)) {
            record.DirectoryId = 0;
            record.DirReserved = 0;
        }
        if (static_cast<uint32_t>(record.DirectoryId) & 0xF0000000u) record.DirectoryId = 0;
        if (record.EntryId == 0) {
            renumber = true;
        } else {
            NextId = std::max(NextId, record.EntryId);
        }
        // Every consumer may then treat the names as C strings.
        record.Name[sizeof record.Name - 1] = '\0';
        record.RedialName[sizeof record.RedialName - 1] = '\0';
        // Pushing to the front stores entries in reverse file order; FillList inserting at the top
        // shows them in file order again.
        if (record.HasName()) entries_.push_front(record);
    }
    Trace("CPhonebook.Load: %d records from %s\n", accepted, FilePath.c_str());

    // New ids start above the largest id seen, so they never clash with loaded ones. Redial links
    // by name are then resolved for entries without a RedialEntryId, and auto-reconnect is turned
    // off where no entry of that name and kind exists.
    if (renumber) {
        for (PhonebookEntry& e : entries_) {
            if (e.EntryId == 0) e.EntryId = ++NextId;
        }
        for (PhonebookEntry& e : entries_) {
            if (!e.AutoReconnect || e.RedialEntryId != 0) continue;
            const PhonebookEntry* target = FindByName(PhonebookEntry::Text(e.RedialName), e.RedialKind);
            if (target) {
                e.RedialEntryId = target->EntryId;
            } else {
                e.AutoReconnect = 0;
            }
        }
    }
    return true;
}

bool CPhonebook::Save() {
    if (FilePath.empty()) {
        error_ = "no phonebook file chosen";
        return false;
    }
    std::vector<uint8_t> content(kMagic, kMagic + 4);
    // The header word is written least significant byte first.
    for (int shift = 0; shift < 32; shift += 8) content.push_back(static_cast<uint8_t>(kHeaderWord >> shift));
    int32_t index = 0;
    for (PhonebookEntry& e : entries_) {
        // Indices are renumbered from 0 and sizes fixed to kBytes, so the sequence check in
        // ReadRecord accepts the file on the next load.
        e.RecordIndex = index++;
        e.RecordSize = static_cast<int32_t>(PhonebookEntry::kBytes);
        size_t at = content.size();
        content.resize(at + PhonebookEntry::kBytes);
        e.ToBytes(content.data() + at);
    }
    if (!WriteFileAtomic(FilePath, std::span<const uint8_t>(content), &error_)) {
        Trace("CPhonebook.Save: %s\n", error_.c_str());
        return false;
    }
    return true;
}

bool CPhonebook::IsValidFile(const std::string& path) {
    std::ifstream in;
    if (!OpenForReading(path, in)) return false;
    ReadFn read = [&](void* out, size_t size) { return ReadStream(in, out, size); };
    PhonebookEntry first;
    // A header with no records is not accepted; the first record must be present with index 0.
    return ReadHeader(read) && ReadRecord(read, 0, first);
}

uint32_t CPhonebook::Add(const PhonebookEntry& entry) {
    PhonebookEntry copy = entry;
    // The id is used up even when a nameless entry is not stored, and the returned id then matches
    // no entry.
    copy.EntryId = ++NextId;
    if (copy.HasName()) entries_.push_front(copy);
    return copy.EntryId;
}

bool CPhonebook::CopySelected(const IListTarget& list) {
    const PhonebookEntry* selected = GetSelected(list);
    if (!selected) return false;
    PhonebookEntry copy = *selected;
    PhonebookEntry::SetText(copy.Name, "Copy of " + selected->NameText());
    copy.EntryId = ++NextId;
    entries_.push_front(copy);
    return true;
}

bool CPhonebook::DeleteSelected(const IListTarget& list) {
    const PhonebookEntry* selected = GetSelected(list);
    if (!selected) return false;
    // Removal is by address, so only the marked entry goes, even when another entry shares its
    // name.
    entries_.remove_if([&](const PhonebookEntry& e) { return &e == selected; });
    return true;
}

PhonebookEntry* CPhonebook::GetSelected(const IListTarget& list) {
    int mark = list.GetSelectionMark();
    if (mark < 0) return nullptr;
    // The item data is the entry id that FillList and FillCombo store.
    return FindById(list.GetItemData(mark));
}

PhonebookEntry* CPhonebook::FindById(uint32_t id) {
    for (PhonebookEntry& e : entries_) {
        if (e.EntryId == id) return &e;
    }
    return nullptr;
}

PhonebookEntry* CPhonebook::FindByName(std::string_view name, int32_t kindMask) {
    if (name.empty()) return nullptr;
    for (PhonebookEntry& e : entries_) {
        // The kind test needs only one shared bit. The name compare is exact and case-sensitive,
        // and the first match in list order wins.
        if ((e.Kind & kindMask) && e.NameText() == name) return &e;
    }
    return nullptr;
}

bool CPhonebook::IsDuplicate(const PhonebookEntry& candidate) const {
    const std::string name = candidate.NameText();
    for (const PhonebookEntry& e : entries_) {
        // Directory-linked candidates match on directory id alone. Manual ones match on name, and
        // only against other manual entries of an overlapping kind.
        if (!(e.Kind & candidate.Kind)) continue;
        if (candidate.DirectoryId != 0) {
            if (e.DirectoryId == candidate.DirectoryId) return true;
        } else if (e.DirectoryId == 0 && e.NameText() == name) {
            return true;
        }
    }
    return false;
}

void CPhonebook::FillList(IListTarget& list, int32_t kindMask, IDirectoryLookup* directory,
                          uint32_t selectId) {
    list.DeleteAllItems();
    for (const PhonebookEntry& e : entries_) {
        // Inserting at position 0 reverses list order. selectId is then matched against the
        // finished list, and the first item with that id is selected.
        if (e.Kind & kindMask) list.InsertItem(0, e.NameText(), ImageOf(e, kindMask, directory), e.EntryId);
    }
    for (int i = 0; i < list.GetItemCount(); ++i) {
        if (list.GetItemData(i) == selectId) {
            list.SelectItem(i);
            break;
        }
    }
}

void CPhonebook::FillCombo(IListTarget& combo, int32_t kind, uint32_t selectId) {
    combo.DeleteAllItems();
    for (const PhonebookEntry& e : entries_) {
        // Unlike FillList, the kind must be equal rather than share a bit, and items are appended
        // in list order.
        if (e.Kind == kind)
            combo.InsertItem(combo.GetItemCount(), e.NameText(), IListTarget::kNoImage, e.EntryId);
    }
    if (selectId == 0) return;
    for (int i = 0; i < combo.GetItemCount(); ++i) {
        if (combo.GetItemData(i) == selectId) {
            combo.SelectItem(i);
            break;
        }
    }
}

void CPhonebook::CollectDirectoryIds(IDirectoryLookup& directory) {
    for (const PhonebookEntry& e : entries_) {
        if (e.DirectoryId != 0) directory.AddCacheId(e.DirectoryId);
    }
}

bool CPhonebook::RefreshNamesFromDirectory(IDirectoryLookup& directory) {
    bool changed = false;
    for (PhonebookEntry& e : entries_) {
        if (e.DirectoryId == 0) continue;
        DirectoryFields contact;
        if (!directory.GetEntry(e.DirectoryId, contact, false)) continue;
        auto name = contact.find("name");
        // An empty name would make the entry nameless, and a nameless entry
        // is dropped the next time the file is read.
        if (name == contact.end() || name->second.empty()) continue;
        std::string_view cut = PhonebookEntry::CutText(name->second, PhonebookEntry::kNameChars);
        // The comparison uses the cut name, so a directory name longer than kNameChars does not
        // count as a change on every refresh.
        if (cut == e.NameText()) continue;
        PhonebookEntry::SetText(e.Name, cut);
        changed = true;
    }
    return changed;
}

void CPhonebook::DeleteDirectoryEntries() {
    // Only directory-linked entries go; manual entries stay.
    entries_.remove_if([](const PhonebookEntry& e) { return e.DirectoryId != 0; });
}

}  // namespace kestrel
