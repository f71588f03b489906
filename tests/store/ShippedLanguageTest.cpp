// The language file shipped with the program loads as a plain file and
// holds its texts where the program looks them up.
#include <gtest/gtest.h>

#include <string>

#include "store/LanguageTable.h"

namespace kestrel {
namespace {

TEST(ShippedLanguageTest, GermanFileLoadsWithItsTextsInPlace) {
    CLanguageTable table;
    ASSERT_TRUE(table.LoadFile(KESTREL_LANG_DIR "/Deutsch.lng", nullptr));
    EXPECT_EQ(table.SectionCount(), 18);
    struct Case {
        int section, entry;
        const char* text;
    } cases[] = {
        {0, 12, "Verbinden"},
        {1, 1, "&Datei"},
        {1, 25, "&Über..."},
        {2, 10, "Kein Gerät gewählt!"},
        {4, 39, "Bitte eine Abtastrate wählen"},
        {15, 5076, "Trennen"},
        {15, 5078, "Fortfahren"},
        {16, 0, "Bereit"},
        {16, 12, "(Internet) mit:"},
        {17, 0, "Fehler..."},
        {17, 84, "Verbindung von der Gegenstelle geschlossen"},
        {17, 119, "Unerwartetes Trennen. Probleme bei der Gegenstelle?"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(table.Lookup(c.section, c.entry, "built-in"), c.text) << c.section;
    // Sections of dialogs it does not translate have no entries.
    EXPECT_EQ(table.EntryCount(11), 0);
    EXPECT_STREQ(table.Lookup(11, 0, "File Level"), "File Level");
}

}  // namespace
}  // namespace kestrel
