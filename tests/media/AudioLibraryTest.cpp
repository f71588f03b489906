// Tests of CAudioLibrary: item names, free numbers, and renumbering on remove and move.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "media/AudioLibrary.h"
#include "store/TempDir.h"

namespace kestrel::test {
namespace {

// Number -> name of the items in the folder.
using Layout = std::map<int, std::string>;

// Each item file holds its own name as content, so a reader can tell which item a file was before
// any renumbering.
class AudioLibraryTest : public TempDirTest {
protected:
    // Items named after their letter: {1, 2, 4} gives "0001 a.spcm", "0002 b.spcm", "0004 d.spcm".
    void MakeItems(const std::vector<int>& numbers) {
        // Number n becomes the letter 'a' + n - 1, so 1 gives "a" and 4 gives "d". Every item is
        // made with 2 channels, which gives it the ".spcm" ending.
        for (int n : numbers) {
            std::string name(1, static_cast<char>('a' + n - 1));
            WriteAll(dir_ / CAudioLibrary::ItemFileName(n, name, 2), name);
        }
    }
    // Builds a new CAudioLibrary on each call, so the layout is what is on disk at that moment. If
    // two files share a number, the test fails and the later name is kept.
    Layout Items() const {
        Layout layout;
        for (const LibraryItem& item : CAudioLibrary(dir_.string()).Items()) {
            // A renumbering that leaves two files with the same four-digit prefix shows up here,
            // not as a silently lost entry.
            EXPECT_EQ(layout.count(item.number), 0u) << "two items share number " << item.number;
            layout[item.number] = item.name;
            // The content moves with the name.
            EXPECT_EQ(ReadAll(item.path), item.name);
        }
        return layout;
    }
};

// Only three of the five files are left out: the ".txt" file, the file with no number, and the
// directory with an item ending. The ending gives the channels: ".spcm" is 2 and ".mpcm" is 1.
TEST_F(AudioLibraryTest, ItemsAreListedByNumberWithNameAndChannels) {
    WriteAll(dir_ / "0002 Station ident.mpcm", "");
    WriteAll(dir_ / "0001 Jingle.spcm", "");
    WriteAll(dir_ / "0003 notes.txt", "");
    WriteAll(dir_ / "readme.spcm", "");
    fs::create_directory(dir_ / "0004 folder.spcm");
    // The items come back sorted by number, although "0002" was written before "0001".
    std::vector<LibraryItem> items = CAudioLibrary(dir_.string()).Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].number, 1);
    EXPECT_EQ(items[0].name, "Jingle");
    EXPECT_EQ(items[0].channels, 2);
    EXPECT_EQ(items[1].number, 2);
    EXPECT_EQ(items[1].name, "Station ident");
    EXPECT_EQ(items[1].channels, 1);
    EXPECT_EQ(CAudioLibrary(dir_.string()).ItemPath(2), (dir_ / "0002 Station ident.mpcm").string());
    // Number 3 is held by "0003 notes.txt", but that file is not an item, so ItemPath still gives
    // an empty string.
    EXPECT_EQ(CAudioLibrary(dir_.string()).ItemPath(3), "");
}

// Only the directory and the last extension are dropped. A dot in a directory name or a leading
// dot does not count as an extension.
TEST(AudioLibraryNames, ItemNamesComeFromTheSourceFileName) {
    struct Case {
        const char* source;
        const char* name;
    } cases[] = {
        {"/music/Jingle.wav", "Jingle"},
        {"Station ident.mp3", "Station ident"},
        {"/a.b/Intro.final.mp2", "Intro.final"},
        {"/x/noextension", "noextension"},
        {".hidden", ".hidden"},
    };
    for (const Case& c : cases) EXPECT_EQ(CAudioLibrary::ItemNameFor(c.source), c.name) << c.source;
    // The number is zero-padded to four digits, and the ending follows the channel count.
    EXPECT_EQ(CAudioLibrary::ItemFileName(7, "Station ident", 2), "0007 Station ident.spcm");
    EXPECT_EQ(CAudioLibrary::ItemFileName(998, "x", 1), "0998 x.mpcm");

    // A name too long for the file system is cut, never inside a character.
    std::string longName;
    // Each character is two bytes, so the name is 400 bytes. The name must be cut until the file
    // name fits in 255 bytes. An even cut size keeps whole characters, and the cut name must be a
    // prefix of the original.
    for (int i = 0; i < 200; ++i) longName += "\xc3\xa9";  // 400 bytes of 'é'
    std::string cut = CAudioLibrary::ItemNameFor("/x/" + longName + ".wav");
    EXPECT_LE(CAudioLibrary::ItemFileName(1, cut, 2).size(), 255u);
    EXPECT_EQ(cut.size() % 2, 0u);
    EXPECT_EQ(cut, longName.substr(0, cut.size()));
}

TEST_F(AudioLibraryTest, FreeNumberIsTheFirstThatNoFileStartsWith) {
    struct Case {
        std::vector<int> items;
        int free;
    } cases[] = {
        {{}, 1},
        {{1, 2, 4}, 3},
        {{2, 3}, 1},
        {{1, 2, 3}, 4},
    };
    for (const Case& c : cases) {
        // The folder is emptied and made again, so each case starts from its own items only.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        MakeItems(c.items);
        EXPECT_EQ(CAudioLibrary(dir_.string()).FindFreeNumber(), c.free) << ::testing::PrintToString(c.items);
    }
    // Any file starting with the number takes it, item or not.
    WriteAll(dir_ / "0004 notes.txt", "");
    EXPECT_EQ(CAudioLibrary(dir_.string()).FindFreeNumber(), 5);
}

// When every number from 1 to kMaxNumber is used, 0 means no free number. Freeing 998 afterwards
// shows that a free number is found high in the range too.
TEST_F(AudioLibraryTest, AFullLibraryHasNoFreeNumber) {
    for (int n = 1; n <= CAudioLibrary::kMaxNumber; ++n)
        WriteAll(dir_ / CAudioLibrary::ItemFileName(n, "x", 1), "");
    EXPECT_EQ(CAudioLibrary(dir_.string()).FindFreeNumber(), 0);
    fs::remove(dir_ / CAudioLibrary::ItemFileName(998, "x", 1));
    EXPECT_EQ(CAudioLibrary(dir_.string()).FindFreeNumber(), 998);
}

// Each item above the removed one moves down by one until a number is missing. For {1, 2, 4, 5}
// with 1 removed, "b" goes from 2 to 1, the shift stops at the missing 3, and 4 and 5 keep their
// numbers. Removing a missing number returns false and changes nothing.
TEST_F(AudioLibraryTest, RemoveClosesTheGapUpToTheFirstMissingNumber) {
    struct Case {
        std::vector<int> items;
        int remove;
        bool ok;
        Layout after;
    } cases[] = {
        {{1, 2, 3, 4}, 2, true, {{1, "a"}, {2, "c"}, {3, "d"}}},
        {{1, 2, 3, 4}, 4, true, {{1, "a"}, {2, "b"}, {3, "c"}}},
        {{1, 2, 3, 4}, 1, true, {{1, "b"}, {2, "c"}, {3, "d"}}},
        {{1, 2, 4, 5}, 1, true, {{1, "b"}, {4, "d"}, {5, "e"}}},
        {{1, 2}, 3, false, {{1, "a"}, {2, "b"}}},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        MakeItems(c.items);
        SCOPED_TRACE("remove " + std::to_string(c.remove) + " of " + ::testing::PrintToString(c.items));
        EXPECT_EQ(CAudioLibrary(dir_.string()).Remove(c.remove), c.ok);
        EXPECT_EQ(Items(), c.after);
    }
}

// `landed` is the number Move returns for the moved item, and 0 when there was nothing to move.
TEST_F(AudioLibraryTest, MoveShiftsTheItemsBetween) {
    struct Case {
        std::vector<int> items;
        int from;
        int to;
        int landed;
        Layout after;
    } cases[] = {
        // Down: item 1 below the last of 1 to 4.
        {{1, 2, 3, 4}, 1, 4, 4, {{1, "b"}, {2, "c"}, {3, "d"}, {4, "a"}}},
        // Up.
        {{1, 2, 3, 4}, 4, 1, 1, {{1, "d"}, {2, "a"}, {3, "b"}, {4, "c"}}},
        {{1, 2, 3, 4}, 3, 2, 2, {{1, "a"}, {2, "c"}, {3, "b"}, {4, "d"}}},
        // Onto itself: nothing happens.
        {{1, 2, 3}, 2, 2, 2, {{1, "a"}, {2, "b"}, {3, "c"}}},
        // Past the last item: it becomes the last.
        {{1, 2, 3}, 1, 9, 3, {{1, "b"}, {2, "c"}, {3, "a"}}},
        // A gap stops the shift; the item takes the last number freed and
        // never lands on a taken one.
        {{1, 2, 4}, 1, 4, 2, {{1, "b"}, {2, "a"}, {4, "d"}}},
        {{1, 3, 4}, 4, 1, 3, {{1, "a"}, {3, "d"}, {4, "c"}}},
        // A missing item does not move.
        {{1, 2}, 3, 1, 0, {{1, "a"}, {2, "b"}}},
    };
    // Trace {1, 2, 4} moving 1 to 4: "a" is taken out and "b" shifts from 2 to 1. Number 3 is
    // missing, so the shift stops, and "a" takes 2, the last number freed.
    for (const Case& c : cases) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        MakeItems(c.items);
        SCOPED_TRACE("move " + std::to_string(c.from) + " to " + std::to_string(c.to) + " of " +
                     ::testing::PrintToString(c.items));
        EXPECT_EQ(CAudioLibrary(dir_.string()).Move(c.from, c.to), c.landed);
        EXPECT_EQ(Items(), c.after);
    }
}

// Renumber refuses in two cases: the target number is taken (1 to 2), or the source is missing (5
// to 6). Moving 2 to 7 succeeds across a gap, and nothing is shifted.
TEST_F(AudioLibraryTest, RenumberNeverReplacesAFile) {
    MakeItems({1, 2});
    CAudioLibrary library(dir_.string());
    EXPECT_FALSE(library.Renumber(1, 2));
    EXPECT_FALSE(library.Renumber(5, 6));
    EXPECT_TRUE(library.Renumber(2, 7));
    EXPECT_EQ(Items(), (Layout{{1, "a"}, {7, "b"}}));
}

}  // namespace
}  // namespace kestrel::test
