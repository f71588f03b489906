/*
 * Tests CPhonebook: reading and writing the phonebook file, numbering entries and linking their
 * redial targets, editing, filling list views and combo boxes, and keeping directory contacts up
 * to date. FileBuilder builds file images byte by byte: a magic and version header, then fixed
 * records. FakeList and FakeDirectory take the place of the user interface and the directory, and
 * record what the phonebook does to them. The phonebook saves itself when it is destroyed, so
 * every test that names a file clears the path with SetFile("") before the book goes out of scope.
 * Otherwise the destructor would write the test file back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "base/ByteReader.h"
#include "store/Phonebook.h"

namespace kestrel {
namespace {

using test::ReadAll;
using test::WriteAll;

// A list view or combo box as the user interface would present it.
class FakeList : public IListTarget {
public:
    // One row as InsertItem received it. In these tests the data is the entry number passed to
    // FillList and FillCombo as the one to select.
    struct Item {
        std::string text;
        int image;
        uint32_t data;
    };
    // The mark goes back to -1 so that a refilled list has no selection until the phonebook picks
    // one; GetSelected then yields null, as the end of NetworkListImagesFollowTheDirection checks.
    void DeleteAllItems() override {
        items.clear();
        mark = -1;
    }
    // The mark moves with its item, as a real list does: with mark 1, an insert at index 0 shifts
    // the item and the mark becomes 2. An insert after the mark leaves it where it is.
    int InsertItem(int index, std::string_view text, int image, uint32_t data) override {
        items.insert(items.begin() + index, Item{std::string(text), image, data});
        if (mark >= index) ++mark;
        return index;
    }
    int GetItemCount() const override { return static_cast<int>(items.size()); }
    // An index outside the list yields 0 rather than failing, so a phonebook that asks for the
    // data of mark -1 gets 0.
    uint32_t GetItemData(int index) const override {
        return index >= 0 && index < GetItemCount() ? items[static_cast<size_t>(index)].data : 0;
    }
    int GetSelectionMark() const override { return mark; }
    void SelectItem(int index) override { mark = index; }

    // Selects the item showing `text`.
    void Select(const std::string& text) {
        // If several rows show the same text, the last one wins. If none does, the mark stays as
        // it was.
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].text == text) mark = static_cast<int>(i);
        }
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const Item& i : items) out.push_back(i.text);
        return out;
    }

    std::vector<Item> items;
    int mark = -1;
};

// Answers directory queries from `contacts`, reports `online` as the connection state, and keeps
// each id passed to AddCacheId in `cached` in the order they arrive.
class FakeDirectory : public IDirectoryLookup {
public:
    bool IsOnline() const override { return online; }
    // An id missing from `contacts` returns false and leaves `fields` as the caller passed it.
    bool GetEntry(int32_t id, DirectoryFields& fields, bool force) override {
        EXPECT_FALSE(force);  // the phonebook is content with the cache
        auto it = contacts.find(id);
        if (it == contacts.end()) return false;
        fields = it->second;
        return true;
    }
    void AddCacheId(int32_t id) override { cached.push_back(id); }

    bool online = true;
    std::map<int32_t, DirectoryFields> contacts;
    std::vector<int32_t> cached;
};

// Starts from PhonebookEntry::Blank() and sets RecordSize to the in-memory record size. An id of
// 0, the default, leaves the entry unnumbered, which Load and Add treat specially.
PhonebookEntry MakeEntry(const std::string& name, int32_t kind, uint32_t id = 0) {
    PhonebookEntry e = PhonebookEntry::Blank();
    PhonebookEntry::SetText(e.Name, name);
    e.Kind = kind;
    e.EntryId = id;
    e.RecordSize = static_cast<int32_t>(PhonebookEntry::kBytes);
    return e;
}

// Builds a phonebook file byte by byte.
class FileBuilder {
public:
    // The header is the three magic bytes, a NUL, and then `word` written low byte first:
    // 0x00010001 gives 01 00 01 00.
    explicit FileBuilder(uint32_t word = CPhonebook::kHeaderWord, const char* magic = "NVK") {
        bytes_.insert(bytes_.end(), magic, magic + 3);
        bytes_.push_back(0);
        for (int s = 0; s < 32; s += 8) bytes_.push_back(static_cast<uint8_t>(word >> s));
    }
    // Appends a record numbered with the next index unless `index` is given;
    // a RecordSize above 484 is followed by that many extra bytes unless
    // `extra` says otherwise.
    FileBuilder& Record(PhonebookEntry e, std::optional<int32_t> index = std::nullopt,
                        std::optional<size_t> extra = std::nullopt) {
        // value_or evaluates next_++ before the call, so the counter also advances when an
        // explicit index is given. A record that follows an explicit index of 5 after four records
        // still gets 5 from the counter, not 6.
        e.RecordIndex = index.value_or(next_++);
        uint8_t raw[PhonebookEntry::kBytes];
        e.ToBytes(raw);
        bytes_.insert(bytes_.end(), raw, raw + sizeof raw);
        // The extra payload holds only the bytes beyond 484. RecordSize 600 gives 116 bytes of
        // 0xEE, and any size of 484 or less, including negative ones, gives none.
        size_t more = e.RecordSize > 484 ? static_cast<size_t>(e.RecordSize) - 484 : 0;
        // When `extra` is given it replaces the computed count. This lets a test write fewer bytes
        // than RecordSize announces, as a file that was cut off would have.
        bytes_.insert(bytes_.end(), extra.value_or(more), 0xEE);
        return *this;
    }
    FileBuilder& Raw(std::string_view text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    // Drops the last `n` bytes to imitate a truncated file. `n` must not exceed what has been
    // built.
    FileBuilder& CutLast(size_t n) {
        bytes_.resize(bytes_.size() - n);
        return *this;
    }
    std::string Text() const { return std::string(bytes_.begin(), bytes_.end()); }

private:
    std::vector<uint8_t> bytes_;
    int32_t next_ = 0;
};

// Names in the book's list order. Add puts new entries at the front, and Load reads the last
// record into the front.
std::vector<std::string> Names(const CPhonebook& book) {
    std::vector<std::string> out;
    for (const PhonebookEntry& e : book.Entries()) out.push_back(e.NameText());
    return out;
}

class PhonebookTest : public test::TempDirTest {
protected:
    // The file name contains a space and a mixed-case extension.
    std::string path() const { return PathOf("My Phonebook.Pb"); }
    // Writes the file and loads it into `book` (which must not save it back).
    bool LoadText(CPhonebook& book, const std::string& text, bool clearFirst = true) {
        WriteAll(path(), text);
        book.SetFile(path());
        return book.Load(clearFirst);
    }
};

TEST_F(PhonebookTest, HeaderVariants) {
    struct Case {
        const char* what;
        std::string file;
        bool accepted;
    };
    // A single-record file with its 8-byte header cut off, so that each case can put its own
    // header in front of the same record.
    const std::string record = FileBuilder().Record(MakeEntry("A", DK_NETWORK, 1)).Text().substr(8);
    // The low 16 bits of the version word must be 0 or 1, and the high 16 bits are ignored:
    // 0xFFFE0001 passes, while 0x00010002 and 0x00000100 fail. The magic is compared
    // case-sensitively, byte 3 must be NUL, and fewer than 8 bytes fail.
    const Case cases[] = {
        {"version 1", FileBuilder(0x00010001).Text() + record, true},
        {"version 0", FileBuilder(0x00000000).Text() + record, true},
        {"high bits ignored", FileBuilder(0xFFFE0001).Text() + record, true},
        {"version 2", FileBuilder(0x00010002).Text() + record, false},
        {"version 0x100", FileBuilder(0x00000100).Text() + record, false},
        {"lower-case magic", FileBuilder(1, "nvk").Text() + record, false},
        {"fourth byte not NUL", "NVK " + FileBuilder().Text().substr(4) + record, false},
        {"short header", FileBuilder().Text().substr(0, 7), false},
        {"empty file", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPhonebook book;
        // "Kept" shows what a load does to the book: an accepted header replaces the existing
        // entries (clearFirst is true), and a rejected one leaves them untouched.
        book.Add(MakeEntry("Kept", DK_INTERNET));
        EXPECT_EQ(LoadText(book, c.file), c.accepted);
        EXPECT_EQ(Names(book), c.accepted ? std::vector<std::string>{"A"} : std::vector<std::string>{"Kept"});
        // For headers, IsValidFile reaches the same verdict as Load, but it only inspects the file
        // and never changes a book.
        EXPECT_EQ(CPhonebook::IsValidFile(path()), c.accepted);
        book.SetFile("");
    }
}

// A missing path and a path to a folder both fail, and both leave the entries in memory as they
// were.
TEST_F(PhonebookTest, MissingFileOrFolderIsNotLoaded) {
    CPhonebook book;
    book.Add(MakeEntry("Kept", DK_NETWORK));
    book.SetFile(PathOf("none.Pb"));
    EXPECT_FALSE(book.Load(true));
    EXPECT_FALSE(CPhonebook::IsValidFile(PathOf("none.Pb")));
    book.SetFile(dir_.string());
    EXPECT_FALSE(book.Load(true));
    EXPECT_FALSE(CPhonebook::IsValidFile(dir_.string()));
    EXPECT_EQ(Names(book), std::vector<std::string>{"Kept"});
    book.SetFile("");
}

TEST_F(PhonebookTest, RecordRules) {
    auto sized = [](const char* name, int32_t size) {
        PhonebookEntry e = MakeEntry(name, DK_NETWORK, 1);
        e.RecordSize = size;
        return e;
    };
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> loaded;  // in list order: last record first
        bool valid;                       // IsValidFile
    };
    // Records are read in order until the first one that breaks a rule, and every record read up
    // to that point is kept. A size from 485 to 1024 means the extra bytes are skipped, while 1025
    // ends the load at that record. The index must run 0, 1, 2 and so on. A record that is cut
    // short, or whose extra bytes run past the end of the file, is dropped. IsValidFile is true
    // only when at least one record is read.
    const Case cases[] = {
        {"header only", FileBuilder().Text(), {}, false},
        {"three records",
         FileBuilder().Record(sized("A", 484)).Record(sized("B", 484)).Record(sized("C", 484)).Text(),
         {"C", "B", "A"},
         true},
        {"size 600: 116 extra bytes skipped",
         FileBuilder().Record(sized("A", 600)).Record(sized("B", 484)).Text(),
         {"B", "A"},
         true},
        {"size 1024 is the largest accepted",
         FileBuilder().Record(sized("A", 1024)).Record(sized("B", 484)).Text(),
         {"B", "A"},
         true},
        {"size 1025 ends the load",
         FileBuilder().Record(sized("A", 484)).Record(sized("B", 1025)).Record(sized("C", 484)).Text(),
         {"A"},
         true},
        {"size 1025 in the first record", FileBuilder().Record(sized("A", 1025)).Text(), {}, false},
        {"extra bytes missing at the end",
         FileBuilder().Record(sized("A", 484)).Record(sized("B", 600), std::nullopt, 115).Text(),
         {"A"},
         true},
        {"sizes below 484 read as 484",
         FileBuilder().Record(sized("A", 0)).Record(sized("B", -5)).Record(sized("C", 100)).Text(),
         {"C", "B", "A"},
         true},
        {"index 5 after four records",
         FileBuilder()
             .Record(sized("A", 484))
             .Record(sized("B", 484))
             .Record(sized("C", 484))
             .Record(sized("D", 484))
             .Record(sized("E", 484), 5)
             .Record(sized("F", 484), 5)
             .Text(),
         {"D", "C", "B", "A"},
         true},
        {"first index not 0", FileBuilder().Record(sized("A", 484), 1).Text(), {}, false},
        {"cut in the middle of a record",
         FileBuilder().Record(sized("A", 484)).Record(sized("B", 484)).CutLast(200).Text(),
         {"A"},
         true},
        {"a few stray bytes after the last record",
         FileBuilder().Record(sized("A", 484)).Raw("xyz").Text(),
         {"A"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPhonebook book;
        // Load reports success for every case here, even when no record could be read. Only the
        // header decides its result.
        EXPECT_TRUE(LoadText(book, c.file));
        EXPECT_EQ(Names(book), c.loaded);
        EXPECT_EQ(CPhonebook::IsValidFile(path()), c.valid);
        book.SetFile("");
    }
}

// Takes one record through Load and compares the DirectoryId and DirReserved that come out.
TEST_F(PhonebookTest, RecordFieldsAreCheckedOnLoad) {
    struct Case {
        int32_t directoryId, reserved;
        int32_t expectedId, expectedReserved;
    };
    // With an id from 1 to 0x0FFFFFFF, a reserved value outside 0..10 clears both fields: 1234/11
    // becomes 0/0. An id outside that range becomes 0 and keeps its reserved value: -5/3 becomes
    // 0/3. With id 0 the reserved value is not checked, so 0/99 stays.
    const Case cases[] = {
        {1234, 0, 1234, 0}, {1234, 10, 1234, 10},  {1234, 11, 0, 0}, {1234, -1, 0, 0},
        {0, 99, 0, 99},     {0x10000000, 0, 0, 0}, {-5, 3, 0, 3},    {0x0FFFFFFF, 1, 0x0FFFFFFF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.directoryId << "/" << c.reserved);
        PhonebookEntry e = MakeEntry("Contact", DK_INTERNET, 3);
        e.DirectoryId = c.directoryId;
        e.DirReserved = c.reserved;
        CPhonebook book;
        ASSERT_TRUE(LoadText(book, FileBuilder().Record(e).Text()));
        ASSERT_EQ(book.Entries().size(), 1u);
        EXPECT_EQ(book.Entries().front().DirectoryId, c.expectedId);
        EXPECT_EQ(book.Entries().front().DirReserved, c.expectedReserved);
        book.SetFile("");
    }
}

// A record with an empty name is not loaded. A name that fills its whole field has its last byte
// replaced by NUL, which leaves 29 characters; the redial name is treated the same way.
TEST_F(PhonebookTest, NamelessRecordsAreDroppedAndNamesTerminated) {
    PhonebookEntry nameless = MakeEntry("", DK_NETWORK, 40);
    PhonebookEntry full = MakeEntry("", DK_NETWORK, 2);
    std::memset(full.Name, 'N', sizeof full.Name);  // no NUL within the field
    std::memset(full.RedialName, 'R', sizeof full.RedialName);
    CPhonebook book;
    ASSERT_TRUE(LoadText(book, FileBuilder().Record(nameless).Record(full).Text()));
    ASSERT_EQ(book.Entries().size(), 1u);
    EXPECT_EQ(book.Entries().front().NameText(), std::string(29, 'N'));
    EXPECT_EQ(std::strlen(book.Entries().front().RedialName), 29u);
    // GetNextId reports the highest number met so far, even one that belonged to a dropped record.
    // Add then hands out the value after it.
    EXPECT_EQ(book.GetNextId(), 40u);  // the dropped record's number still counts
    book.SetFile("");
}

// Every record here has EntryId 0, so Load numbers the entries from 1 in list order, which is the
// last record first. It then links each AutoReconnect entry that has no RedialEntryId to the entry
// whose name equals RedialName and whose kind overlaps RedialKind. If no entry matches,
// AutoReconnect is cleared.
TEST_F(PhonebookTest, UnnumberedRecordsAreNumberedInListOrderAndLinksResolved) {
    auto redial = [](PhonebookEntry e, const char* target, int32_t kind) {
        e.AutoReconnect = 1;
        e.RedialKind = kind;
        PhonebookEntry::SetText(e.RedialName, target);
        return e;
    };
    PhonebookEntry a = redial(MakeEntry("A", DK_NETWORK), "C", DK_NETWORK);
    PhonebookEntry b = redial(MakeEntry("B", DK_NETWORK), "Nowhere", DK_NETWORK);
    PhonebookEntry c = redial(MakeEntry("C", DK_NETWORK), "A", DK_MULTICAST);  // wrong kind
    PhonebookEntry d = redial(MakeEntry("D", DK_INTERNET), "C", DK_NETWORK | DK_MULTICAST);
    PhonebookEntry linked = redial(MakeEntry("E", DK_NETWORK), "Nowhere", DK_NETWORK);
    linked.RedialEntryId = 77;  // already linked: left alone
    CPhonebook book;
    ASSERT_TRUE(LoadText(book, FileBuilder().Record(a).Record(b).Record(c).Record(d).Record(linked).Text()));
    EXPECT_EQ(Names(book), (std::vector<std::string>{"E", "D", "C", "B", "A"}));
    struct Expect {
        const char* name;
        uint32_t id;
        int32_t autoReconnect;
        uint32_t redialId;
    };
    const Expect expected[] = {
        {"E", 1, 1, 77}, {"D", 2, 1, 3}, {"C", 3, 0, 0}, {"B", 4, 0, 0}, {"A", 5, 1, 3},
    };
    for (const Expect& x : expected) {
        SCOPED_TRACE(x.name);
        const PhonebookEntry* e = book.FindByName(x.name, -1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->EntryId, x.id);
        EXPECT_EQ(e->AutoReconnect, x.autoReconnect);
        EXPECT_EQ(e->RedialEntryId, x.redialId);
    }
    // Five unnumbered entries took numbers 1 to 5, so the highest number is 5.
    EXPECT_EQ(book.GetNextId(), 5u);
    book.SetFile("");
}

// Only B is unnumbered. It gets 8, one above the highest number in the file (7), and because one
// entry needed a number the redial links are resolved too.
TEST_F(PhonebookTest, NumberedFilesKeepTheirNumbersAndLinks) {
    PhonebookEntry a = MakeEntry("A", DK_NETWORK, 7);
    PhonebookEntry b = MakeEntry("B", DK_NETWORK, 0);
    PhonebookEntry c = MakeEntry("C", DK_NETWORK, 3);
    c.AutoReconnect = 1;  // unresolved link in a file that needs no renumbering... except for B
    PhonebookEntry::SetText(c.RedialName, "A");
    c.RedialKind = DK_NETWORK;
    CPhonebook book;
    ASSERT_TRUE(LoadText(book, FileBuilder().Record(a).Record(b).Record(c).Text()));
    EXPECT_EQ(book.FindByName("A", DK_NETWORK)->EntryId, 7u);
    EXPECT_EQ(book.FindByName("B", DK_NETWORK)->EntryId, 8u);  // numbered above the highest seen
    EXPECT_EQ(book.FindByName("C", DK_NETWORK)->RedialEntryId, 7u);

    // Without any unnumbered record nothing is resolved.
    ASSERT_TRUE(LoadText(book, FileBuilder().Record(a).Record(c).Text()));
    EXPECT_EQ(book.FindByName("C", DK_NETWORK)->RedialEntryId, 0u);
    EXPECT_EQ(book.FindByName("C", DK_NETWORK)->AutoReconnect, 1);
    book.SetFile("");
}

// The number counter survives loads that clear the book: after loading 10 and then 3, the highest
// is still 10. Add therefore gives 11, and the unnumbered "More" loaded afterwards gets 12.
TEST_F(PhonebookTest, NumbersAreNeverReusedAcrossLoads) {
    CPhonebook book;
    ASSERT_TRUE(LoadText(book, FileBuilder().Record(MakeEntry("High", DK_NETWORK, 10)).Text()));
    ASSERT_TRUE(LoadText(book, FileBuilder().Record(MakeEntry("Low", DK_NETWORK, 3)).Text()));
    EXPECT_EQ(Names(book), std::vector<std::string>{"Low"});
    EXPECT_EQ(book.GetNextId(), 10u);
    EXPECT_EQ(book.Add(MakeEntry("New", DK_NETWORK)), 11u);
    // Loading without clearing adds to the front.
    ASSERT_TRUE(LoadText(book, FileBuilder().Record(MakeEntry("More", DK_ISDN, 0)).Text(), false));
    EXPECT_EQ(Names(book), (std::vector<std::string>{"More", "New", "Low"}));
    EXPECT_EQ(book.FindByName("More", DK_ISDN)->EntryId, 12u);
    book.SetFile("");
}

// Save writes the header word 0x00010001, then one fixed-size record per entry in list order, so
// "Studio", added last, comes first. RecordIndex becomes the record's position and RecordSize
// becomes 484, so the file is 8 + 2 × 484 bytes even though one entry asked for 600.
TEST_F(PhonebookTest, SaveWritesTheFileLayout) {
    CPhonebook book;
    book.SetFile(path());
    PhonebookEntry e = MakeEntry("Studio", DK_INTERNET);
    e.RecordIndex = 99;
    e.RecordSize = 600;
    e.Coding.Direction = DIR_RECEIVE_ONLY;
    e.InetPort = 5007;
    e.DirectoryId = 0x01020304;
    e.AutoReconnect = 1;
    book.Add(MakeEntry("Other", DK_NETWORK));
    book.Add(e);
    ASSERT_TRUE(book.Save());
    std::string file = ReadAll(path());
    ASSERT_EQ(file.size(), 8u + 2 * 484);
    ByteReader r(file.data(), file.size());
    EXPECT_EQ(file.substr(0, 4), std::string("NVK\0", 4));
    r.Skip(4);
    EXPECT_EQ(r.U32(), 0x00010001u);
    EXPECT_EQ(r.I32(), 0);  // RecordIndex rewritten
    EXPECT_EQ(r.FixedString(30), "Studio");
    // `rec` points just past the 8-byte header, and `at` reads a 32-bit field at a byte offset
    // within the first record.
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(file.data()) + 8;
    auto at = [&](size_t offset) { return ByteReader(rec + offset, 4).U32(); };
    // Studio is number 2 because Add numbered "Other" first.
    EXPECT_EQ(at(52), 2u);    // EntryId
    EXPECT_EQ(at(60), 484u);  // RecordSize rewritten
    EXPECT_EQ(at(64), 256u);  // Kind
    EXPECT_EQ(at(116), 5007u);
    EXPECT_EQ(at(320), 0x01020304u);
    EXPECT_EQ(at(380), 32u);  // Coding.Direction
    EXPECT_EQ(at(384), 1u);   // Coding.AptxOption of a cleared record
    EXPECT_EQ(at(432), 1u);
    // Offset 484 is the start of the second record, whose index is 1.
    EXPECT_EQ(at(484), 1u);  // second record's RecordIndex
    // The entries in memory carry the numbers written.
    EXPECT_EQ(book.Entries().front().RecordIndex, 0);
    EXPECT_EQ(book.Entries().front().RecordSize, 484);
    book.SetFile("");
}

// Each save and load reverses the order, since Save writes in list order and Load puts the last
// record first. After the second save the third book is back in `book`'s order, so the two can be
// compared entry by entry.
TEST_F(PhonebookTest, SaveAndLoadRoundTrip) {
    CPhonebook book;
    book.SetFile(path());
    PhonebookEntry isdn = MakeEntry("Isdn", DK_ISDN);
    PhonebookEntry::SetText(isdn.IsdnNumber1, "0301234567");
    PhonebookEntry::SetText(isdn.IsdnNumber2, "0307654321");
    PhonebookEntry mc = MakeEntry("Group", DK_MULTICAST);
    PhonebookEntry::SetText(mc.Address, "239.1.2.3");
    mc.Port = 5005;
    mc.McTransmit = 1;
    mc.McTtl = 16;
    mc.Coding.CodingType = CT_OPUS_MUSIC;
    mc.Coding.Direction = DIR_TRANSMIT_ONLY;
    book.Add(isdn);
    book.Add(mc);
    book.Add(MakeEntry("Net", DK_NETWORK));
    ASSERT_TRUE(book.Save());

    CPhonebook again;
    again.SetFile(path());
    ASSERT_TRUE(again.Load(true));
    // One save and load have reversed the original order Net, Group, Isdn.
    EXPECT_EQ(Names(again), (std::vector<std::string>{"Isdn", "Group", "Net"}));  // reversed
    ASSERT_TRUE(again.Save());
    CPhonebook third;
    third.SetFile(path());
    ASSERT_TRUE(third.Load(true));
    ASSERT_EQ(third.Entries().size(), book.Entries().size());
    auto want = book.Entries().begin();
    for (PhonebookEntry got : third.Entries()) {
        SCOPED_TRACE(got.NameText());
        got.RecordIndex = want->RecordIndex;  // the record's position in the last file written
        EXPECT_EQ(std::memcmp(&got, &*want, PhonebookEntry::kBytes), 0);
        ++want;
    }
    EXPECT_EQ(PhonebookEntry::Text(third.FindByName("Isdn", DK_ISDN)->IsdnNumber2), "0307654321");
    third.SetFile("");
    again.SetFile("");
    book.SetFile("");
}

// FailAfterBytesForTesting makes the writer fail once 8 + 484 + 100 bytes have been written, which
// is 100 bytes into the second record. Passing SIZE_MAX removes the limit for the tests that
// follow.
TEST_F(PhonebookTest, FailedSaveLeavesTheOldFileIntact) {
    CPhonebook book;
    book.SetFile(path());
    book.Add(MakeEntry("First", DK_NETWORK));
    ASSERT_TRUE(book.Save());
    const std::string before = ReadAll(path());
    book.Add(MakeEntry("Second", DK_NETWORK));
    book.Add(MakeEntry("Third", DK_NETWORK));
    AtomicFileWriter::FailAfterBytesForTesting(8 + 484 + 100);  // dies inside the second record
    EXPECT_FALSE(book.Save());
    EXPECT_FALSE(book.LastError().empty());
    AtomicFileWriter::FailAfterBytesForTesting(SIZE_MAX);
    EXPECT_EQ(ReadAll(path()), before);
    EXPECT_EQ(FilesInDir(), 1u);  // no temporary file left behind

    // Save fails both for a folder that does not exist and for an empty path.
    book.SetFile(PathOf("no/such/folder/book.Pb"));
    EXPECT_FALSE(book.Save());
    book.SetFile("");
    EXPECT_FALSE(book.Save());
}

// DeleteSelected changes only the book in memory. The file still lists both entries until the book
// is saved, which here happens when the book is destroyed with its path still set.
TEST_F(PhonebookTest, DeletionReachesTheFileOnlyWithSave) {
    {
        CPhonebook book;
        book.SetFile(path());
        book.Add(MakeEntry("Keep", DK_NETWORK));
        book.Add(MakeEntry("Drop", DK_NETWORK));
        ASSERT_TRUE(book.Save());
        FakeList list;
        // Filling the list first gives the selection a row to point at; DeleteSelected then finds
        // the entry through the list's mark.
        book.FillList(list, DK_NETWORK, nullptr, 0);
        list.Select("Drop");
        ASSERT_TRUE(book.DeleteSelected(list));
        EXPECT_EQ(Names(book), std::vector<std::string>{"Keep"});
        // Still in the file, as after a kill.
        CPhonebook reader;
        reader.SetFile(path());
        ASSERT_TRUE(reader.Load(true));
        EXPECT_EQ(Names(reader).size(), 2u);
        reader.SetFile("");
    }  // the phonebook saves when it is destroyed
    CPhonebook reader;
    reader.SetFile(path());
    ASSERT_TRUE(reader.Load(true));
    EXPECT_EQ(Names(reader), std::vector<std::string>{"Keep"});
    reader.SetFile("");
}

// Add ignores the EntryId it is given and hands out the next number: "A" gets 1, not 55. A
// nameless entry still uses up a number but is not stored, so FindById(2) finds nothing.
TEST(PhonebookEdit, AddNumbersAndInsertsAtTheFront) {
    CPhonebook book;
    EXPECT_EQ(book.Add(MakeEntry("A", DK_NETWORK, 55)), 1u);
    EXPECT_EQ(book.Add(MakeEntry("", DK_NETWORK)), 2u);  // not inserted, number used up
    EXPECT_EQ(book.Add(MakeEntry("B", DK_NETWORK)), 3u);
    EXPECT_EQ(Names(book), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(book.FindById(1)->NameText(), "A");
    EXPECT_EQ(book.FindById(2), nullptr);
}

// CopySelected needs a selected row. The copy goes to the front of the list with a new number and
// "Copy of " in front of the name. The name is cut to 29 bytes, so 8 + 21 of the 29 x's remain.
TEST(PhonebookEdit, CopySelected) {
    CPhonebook book;
    PhonebookEntry e = MakeEntry(std::string(29, 'x'), DK_INTERNET);
    e.DirectoryId = 42;
    e.AutoReconnect = 1;
    e.RedialEntryId = 9;
    e.InetPort = 6000;
    uint32_t id = book.Add(e);
    FakeList list;
    EXPECT_FALSE(book.CopySelected(list));  // nothing selected
    // Passing the entry's number to FillList selects its row, which gives CopySelected something
    // to copy.
    book.FillList(list, DK_INTERNET, nullptr, id);
    ASSERT_TRUE(book.CopySelected(list));
    ASSERT_EQ(book.Entries().size(), 2u);
    const PhonebookEntry& copy = book.Entries().front();
    EXPECT_EQ(copy.NameText(), "Copy of " + std::string(21, 'x'));
    EXPECT_EQ(copy.EntryId, 2u);
    // The copy's name and number are set back to the original's, so the memcmp checks that every
    // other field, such as DirectoryId, AutoReconnect, RedialEntryId and InetPort, was carried
    // over unchanged.
    PhonebookEntry rest = copy;  // everything else is the original's
    std::memcpy(rest.Name, book.FindById(id)->Name, sizeof rest.Name);
    rest.EntryId = id;
    EXPECT_EQ(std::memcmp(&rest, book.FindById(id), PhonebookEntry::kBytes), 0);

    // A name is never cut inside a UTF-8 character.
    // "Copy of " and 20 letters fill 28 bytes; the 'é' would take bytes 28 and 29.
    uint32_t accented = book.Add(MakeEntry(std::string(20, 'a') + "\xC3\xA9" + "bc", DK_NETWORK));
    book.FillList(list, DK_NETWORK, nullptr, accented);
    ASSERT_TRUE(book.CopySelected(list));
    EXPECT_EQ(book.Entries().front().NameText(), "Copy of " + std::string(20, 'a'));
}

// FindByName matches the exact name and any kind that overlaps the mask, with -1 accepting every
// kind. An empty name finds nothing.
TEST(PhonebookEdit, FindAndDuplicates) {
    CPhonebook book;
    book.Add(MakeEntry("Studio", DK_NETWORK));
    PhonebookEntry contact = MakeEntry("Reporter", DK_INTERNET);
    contact.DirectoryId = 500;
    book.Add(contact);
    EXPECT_EQ(book.FindByName("Studio", DK_NETWORK | DK_MULTICAST)->Kind, DK_NETWORK);
    EXPECT_EQ(book.FindByName("studio", DK_NETWORK), nullptr);  // case counts
    EXPECT_EQ(book.FindByName("Studio", DK_MULTICAST), nullptr);
    EXPECT_EQ(book.FindByName("", -1), nullptr);

    auto withDir = [](PhonebookEntry e, int32_t dir) {
        e.DirectoryId = dir;
        return e;
    };
    struct Case {
        const char* what;
        PhonebookEntry candidate;
        bool duplicate;
    };
    // A candidate with a directory id is a duplicate only of an entry with the same id and an
    // overlapping kind, whatever its name. A candidate without one is matched by name and kind,
    // but never against the contact "Reporter".
    const Case cases[] = {
        {"same name, same kind", MakeEntry("Studio", DK_NETWORK), true},
        {"same name, other kind", MakeEntry("Studio", DK_MULTICAST), false},
        {"same name, kind mask overlaps", MakeEntry("Studio", DK_NETWORK | DK_ISDN), true},
        {"other name", MakeEntry("Studio 2", DK_NETWORK), false},
        {"same contact, other name", withDir(MakeEntry("Someone", DK_INTERNET), 500), true},
        {"same contact, other kind", withDir(MakeEntry("Reporter", DK_ISDN), 500), false},
        {"other contact, same name", withDir(MakeEntry("Reporter", DK_INTERNET), 501), false},
        {"by hand, name of a contact", MakeEntry("Reporter", DK_INTERNET), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(book.IsDuplicate(c.candidate), c.duplicate);
    }
}

// FillList shows the entries whose kind overlaps the mask, clears what the list held before, and
// marks the row of the given number: "Send" was added second, so it has number 2.
TEST(PhonebookView, NetworkListImagesFollowTheDirection) {
    CPhonebook book;
    const std::pair<const char*, int32_t> entries[] = {
        {"Both", DIR_BIDIRECTIONAL}, {"Send", DIR_TRANSMIT_ONLY}, {"Hear", DIR_RECEIVE_ONLY}, {"Odd", 48}};
    for (const auto& [name, direction] : entries) {
        PhonebookEntry e = MakeEntry(name, DK_MULTICAST);
        e.Coding.Direction = direction;
        book.Add(e);
    }
    book.Add(MakeEntry("Other page", DK_INTERNET));
    FakeList list;
    list.InsertItem(0, "stale", 0, 99);
    book.FillList(list, DK_NETWORK | DK_MULTICAST, nullptr, 2);
    // Each entry goes in at the top: the list shows them in the reverse of list order.
    EXPECT_EQ(list.Texts(), (std::vector<std::string>{"Both", "Send", "Hear", "Odd"}));
    // Bidirectional, transmit-only and receive-only entries get images 0, 1 and 2. The unknown
    // direction 48 gets kNoImage.
    const int images[] = {0, 1, 2, IListTarget::kNoImage};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(list.items[i].image, images[i]) << list.items[i].text;
    EXPECT_EQ(list.GetSelectionMark(), 1);
    EXPECT_EQ(book.GetSelected(list)->NameText(), "Send");

    // Every entry is multicast, so a mask of only the network kind matches none, and the list is
    // left empty with no selection.
    book.FillList(list, DK_NETWORK, nullptr, 2);
    EXPECT_TRUE(list.items.empty());
    EXPECT_EQ(book.GetSelected(list), nullptr);
}

// The image of a directory entry depends on the page's kind, on whether the directory is online,
// on the contact's fields and on the entry's own DirTemp. An entry without a directory id always
// gets image 0. An id the directory does not know is shown like an empty contact.
TEST(PhonebookView, DirectoryListImagesFollowTheContacts) {
    FakeDirectory dir;
    dir.contacts[1] = {{"name", "T"}, {"temp", "1"}, {"useinet", "1"}};
    dir.contacts[2] = {{"name", "I"}, {"useinet", "1"}};
    dir.contacts[3] = {{"name", "S"}, {"useisdn", "1"}, {"useinet", "0"}};
    dir.contacts[4] = {};
    struct Case {
        const char* name;
        int32_t directoryId;
        int32_t dirTemp;
        int online, offline;  // image on the Internet page
        int isdnOnline;       // image on the ISDN page
    };
    const Case cases[] = {
        {"hand-made", 0, 1, 0, 0, 0}, {"temp", 1, 0, 5, 1, 5},          {"inet", 2, 0, 1, 1, 3},
        {"isdn only", 3, 1, 3, 5, 1}, {"empty contact", 4, 0, 4, 1, 4}, {"unknown contact", 9, 0, 4, 1, 4},
    };
    CPhonebook book;
    // Each case is added twice, once as an Internet entry and once as an ISDN entry, with the same
    // name and directory id.
    for (const Case& c : cases) {
        PhonebookEntry e = MakeEntry(c.name, DK_INTERNET);
        e.DirectoryId = c.directoryId;
        e.DirTemp = c.dirTemp;
        book.Add(e);
        e.Kind = DK_ISDN;
        book.Add(e);
    }
    FakeList inet, inetOffline, isdn;
    book.FillList(inet, DK_INTERNET, &dir, 0);
    book.FillList(isdn, DK_ISDN, &dir, 0);
    dir.online = false;
    book.FillList(inetOffline, DK_INTERNET, &dir, 0);
    auto imageOf = [](const FakeList& list, const char* name) {
        for (const auto& item : list.items) {
            if (item.text == name) return item.image;
        }
        return -100;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(imageOf(inet, c.name), c.online);
        EXPECT_EQ(imageOf(inetOffline, c.name), c.offline);
        EXPECT_EQ(imageOf(isdn, c.name), c.isdnOnline);
    }
    EXPECT_EQ(inet.GetSelectionMark(), -1);  // 0 matches no entry
}

// FillCombo takes only entries whose kind equals the given kind exactly, so "Both" is left out.
// Each item's data is the entry number, and the item with the given number is selected: "Net" was
// added first, so it is number 1.
TEST(PhonebookView, FillComboTakesTheExactKind) {
    CPhonebook book;
    book.Add(MakeEntry("Net", DK_NETWORK));
    book.Add(MakeEntry("Both", DK_NETWORK | DK_MULTICAST));
    book.Add(MakeEntry("Net 2", DK_NETWORK));
    book.Add(MakeEntry("Inet", DK_INTERNET));
    FakeList combo;
    combo.InsertItem(0, "stale", IListTarget::kNoImage, 77);
    book.FillCombo(combo, DK_NETWORK, 1);
    EXPECT_EQ(combo.Texts(), (std::vector<std::string>{"Net 2", "Net"}));
    EXPECT_EQ(combo.items[1].data, 1u);
    EXPECT_EQ(combo.GetSelectionMark(), 1);
    book.FillCombo(combo, DK_NETWORK, 0);
    EXPECT_EQ(combo.GetSelectionMark(), -1);
}

// CollectDirectoryIds passes each entry's non-zero directory id to the directory in list order,
// which is why 14, the last one added, comes first.
TEST(PhonebookDirectory, CollectRefreshAndDelete) {
    CPhonebook book;
    auto contact = [](const char* name, int32_t id) {
        PhonebookEntry e = MakeEntry(name, DK_INTERNET);
        e.DirectoryId = id;
        return e;
    };
    book.Add(MakeEntry("By hand", DK_INTERNET));
    book.Add(contact("Old name", 10));
    book.Add(contact("Same", 11));
    book.Add(contact("Long", 12));
    book.Add(contact("Blank", 13));
    book.Add(contact("Unreachable", 14));
    FakeDirectory dir;
    book.CollectDirectoryIds(dir);
    EXPECT_EQ(dir.cached, (std::vector<int32_t>{14, 13, 12, 11, 10}));

    dir.contacts[10] = {{"name", "New name"}};
    dir.contacts[11] = {{"name", "Same"}};
    dir.contacts[12] = {{"name", std::string(40, 'L')}};
    dir.contacts[13] = {{"name", ""}};
    // A contact's name from the directory replaces the entry's name, cut to 29 characters. An
    // empty directory name and a contact the directory does not know leave the entry as it is. The
    // call returns true when any name changed.
    EXPECT_TRUE(book.RefreshNamesFromDirectory(dir));
    EXPECT_EQ(Names(book), (std::vector<std::string>{"Unreachable", "Blank", std::string(29, 'L'), "Same",
                                                     "New name", "By hand"}));
    // Nothing has changed since: a name longer than the field is not a change.
    EXPECT_FALSE(book.RefreshNamesFromDirectory(dir));

    // Removes every entry that has a directory id and keeps the entries made by hand.
    book.DeleteDirectoryEntries();
    EXPECT_EQ(Names(book), std::vector<std::string>{"By hand"});
}

}  // namespace
}  // namespace kestrel
