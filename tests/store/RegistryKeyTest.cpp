/*
 * Checks CRegistryKey, which keeps named dword and text values in one section of an INI file. Each
 * test gets a fresh folder from TempDirTest. path() names the store inside that folder, and
 * Stored() reads a value's raw text straight from the file so a test can compare exactly what a
 * setter wrote. A key reads and writes nothing until Open succeeds, and Open(true) gives a key
 * that can only read. A write that fails leaves the previous file in place.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TempDir.h"
#include "store/IniFile.h"
#include "store/RegistryKey.h"

namespace kestrel {
namespace {

using test::ReadAll;
using test::WriteAll;

class RegistryKeyTest : public test::TempDirTest {
protected:
    std::string path() const { return PathOf("registry.ini"); }
    // The stored text of a value, as it appears in the file.
    std::optional<std::string> Stored(const std::string& name) const {
        // Parses the file anew on every call, so it sees the latest write; gives nullopt when the
        // value or the key's section is absent.
        return IniFile(ReadAll(path())).Find(CRegistryKey::kKeyName, name);
    }
};

// Before Open, every read gives the answer for a missing value and every write fails without
// creating the file. After Close the key reads 0 again, even though the file now holds 5.
TEST_F(RegistryKeyTest, ClosedKeyReadsZeroAndIgnoresWrites) {
    CRegistryKey key(path());
    std::string text = "untouched";
    EXPECT_EQ(key.GetDword("GlobalID"), 0);
    EXPECT_FALSE(key.GetString("Gateway-Address", text));
    EXPECT_FALSE(key.SetDword("GlobalID", 5));
    EXPECT_FALSE(key.SetString("Gateway-Address", "x"));
    EXPECT_FALSE(key.DeleteValue("GlobalID"));
    EXPECT_TRUE(key.GetDirActive());  // reads as if the value were missing
    EXPECT_EQ(text, "untouched");
    EXPECT_FALSE(test::fs::exists(path()));

    ASSERT_TRUE(key.Open());
    ASSERT_TRUE(key.SetDword("GlobalID", 5));
    key.Close();
    EXPECT_EQ(key.GetDword("GlobalID"), 0);
}

// Dwords keep the full signed 32-bit range, both extremes included, and GetStarted returns an
// unsigned 4000000000, above INT32_MAX, unchanged.
TEST_F(RegistryKeyTest, DwordsRoundTrip) {
    CRegistryKey key(path());
    ASSERT_TRUE(key.Open());
    const int values[] = {0, 1, -1, 5007, INT32_MIN, INT32_MAX};
    for (int v : values) {
        SCOPED_TRACE(v);
        ASSERT_TRUE(key.SetDword("Maturity", v));
        EXPECT_EQ(key.GetDword("maturity"), v);  // names ignore case
    }
    ASSERT_TRUE(key.SetStarted(4000000000u));
    EXPECT_EQ(key.GetStarted(), 4000000000u);
    // A name never written reads as 0.
    EXPECT_EQ(key.GetDword("Missing"), 0);
}

// Each text must come back byte for byte: quotes, backslashes, control bytes, UTF-8 and a text of
// exactly kMaxStringBytes. Starting back as "stale" proves that GetString overwrote it.
TEST_F(RegistryKeyTest, TextsRoundTrip) {
    CRegistryKey key(path());
    ASSERT_TRUE(key.Open());
    const std::string texts[] = {
        "http://192.168.1.1:5000/ctl/IPConn",
        "",
        "  blanks at both ends  ",
        "\"quoted\"",
        "back\\slash \\n not a break",
        "line\r\nbreaks\nand\ttabs\x01\x7f",
        "[Section]\nkey=value",
        "\xC3\xA9t\xC3\xA9",
        std::string(CRegistryKey::kMaxStringBytes, 'z'),
    };
    for (const std::string& t : texts) {
        SCOPED_TRACE(t.substr(0, 40));
        ASSERT_TRUE(key.SetString("Gateway-Location", t));
        std::string back = "stale";
        ASSERT_TRUE(key.GetString("Gateway-Location", back));
        EXPECT_EQ(back, t);
    }
    // The file still has its one section: nothing a text held broke it up.
    EXPECT_EQ(IniFile(ReadAll(path())).SectionNames().size(), 1u);

    // The 8-byte text has a NUL after "cut", and only the bytes before it are read back.
    ASSERT_TRUE(key.SetString("Gateway-Address", std::string("cut\0here", 8)));
    EXPECT_EQ(key.GetGatewayAddress(), "cut");
}

// A value read with the other type's getter counts as absent: a dword read gives 0, and a text
// read gives false with the out-parameter left as it was.
TEST_F(RegistryKeyTest, TypesDoNotMix) {
    CRegistryKey key(path());
    ASSERT_TRUE(key.Open());
    ASSERT_TRUE(key.SetString("GlobalID", "1234"));
    EXPECT_EQ(key.GetDword("GlobalID"), 0);  // a number stored as text reads as 0
    ASSERT_TRUE(key.SetDword("Gateway-Address", 7));
    std::string text = "kept";
    EXPECT_FALSE(key.GetString("Gateway-Address", text));
    EXPECT_EQ(text, "kept");

    // A text one byte over kMaxStringBytes is still stored, but GetString refuses to return it.
    ASSERT_TRUE(key.SetString("Long", std::string(CRegistryKey::kMaxStringBytes + 1, 'z')));
    EXPECT_FALSE(key.GetString("Long", text));
}

// Hand-written values show which stored forms are read. A is hex (0x2A = 42, uppercase accepted).
// Non-hex B, nine-digit C, unprefixed D and empty E all read 0. Only sz: followed by a quoted text
// is a string, and a backslash before any other character is dropped, as in H. The lowercase
// section header still matches the key's own section.
TEST_F(RegistryKeyTest, HandMadeAndDamagedValues) {
    WriteAll(path(),
             "; by hand\n[Other]\nGlobalID=dword:00000009\n"
             "[software\\norvik group\\marlinfree]\n"
             "A=dword:0000002A\nB=dword:zz\nC=dword:123456789\nD=42\nE=dword:\n"
             "F=sz:\"ok\"\nG=sz:missing quotes\nH=sz:\"bad \\q escape \\x4\"\nI=\"sz:x\"\n");
    CRegistryKey key(path());
    ASSERT_TRUE(key.Open(true));
    struct Case {
        const char* name;
        int dword;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"A", 42, std::nullopt},       {"B", 0, std::nullopt},      {"C", 0, std::nullopt},
        {"D", 0, std::nullopt},        {"E", 0, std::nullopt},      {"F", 0, "ok"},
        {"G", 0, std::nullopt},        {"H", 0, "bad q escape x4"}, {"I", 0, std::nullopt},
        {"GlobalID", 0, std::nullopt},  // another key's section is not ours
    };
    // Each name goes through both getters, since a value of one type must fail the other.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key.GetDword(c.name), c.dword);
        std::string text;
        bool found = key.GetString(c.name, text);
        EXPECT_EQ(found ? std::optional<std::string>(text) : std::nullopt, c.text);
    }
}

// A read-only key refuses writes and leaves the file byte-identical. A writing key appends its
// section after a blank line and keeps the comment and the other section as they were.
TEST_F(RegistryKeyTest, WritesKeepOtherLinesAndReadOnlyKeyWritesNothing) {
    const std::string before = "; by hand\n[Other]\nx=1\n";
    WriteAll(path(), before);
    CRegistryKey reader(path());
    ASSERT_TRUE(reader.Open(true));
    EXPECT_FALSE(reader.SetDword("Updated", 1));
    EXPECT_EQ(ReadAll(path()), before);

    CRegistryKey writer(path());
    ASSERT_TRUE(writer.Open());
    ASSERT_TRUE(writer.SetUpdated(1));
    EXPECT_EQ(ReadAll(path()), before + "\n[Software\\Norvik Group\\MarlinFree]\nUpdated=dword:00000001\n");
    EXPECT_EQ(reader.GetUpdated(), 1);  // each read sees the file as it is now
    // Value names that are empty or hold '=' are refused.
    EXPECT_FALSE(writer.SetDword("bad=name", 1));
    EXPECT_FALSE(writer.SetDword("", 1));
}

// DirActive is stored as 1 for false and 2 for true, and reads true when missing. DirGone is
// stored as dword 1 for true and removed for false, so setting false twice still succeeds while
// DeleteValue on the missing value fails.
TEST_F(RegistryKeyTest, DirActiveAndDirGoneEncodings) {
    CRegistryKey key(path());
    ASSERT_TRUE(key.Open());
    EXPECT_TRUE(key.GetDirActive());
    ASSERT_TRUE(key.SetDirActive(false));
    EXPECT_EQ(key.GetDword("DirActive"), 1);
    EXPECT_FALSE(key.GetDirActive());
    ASSERT_TRUE(key.SetDirActive(true));
    EXPECT_EQ(key.GetDword("DirActive"), 2);
    EXPECT_TRUE(key.GetDirActive());

    ASSERT_TRUE(key.SetDirGone(true));
    EXPECT_EQ(Stored("DirGone"), "dword:00000001");
    ASSERT_TRUE(key.SetDirGone(false));
    EXPECT_EQ(Stored("DirGone"), std::nullopt);
    EXPECT_TRUE(key.SetDirGone(false));  // already gone
    EXPECT_FALSE(key.DeleteValue("DirGone"));
}

// Indexed setters append '-' and the index to the name and write the dword as eight lowercase hex
// digits (140 = 0x8c). EnumSubKey lists only the direct children of the key's section, matched
// ignoring case and in file order, so the grandchild Deep and the sibling Other are skipped.
TEST_F(RegistryKeyTest, IndexedNamesAndSubKeys) {
    CRegistryKey key(path());
    ASSERT_TRUE(key.Open());
    ASSERT_TRUE(key.SetDirSearchListColumnWidth(2, 140));
    ASSERT_TRUE(key.SetDirSearchListColumnOrder(0, 3));
    EXPECT_EQ(Stored("DirSearchListColumnWidth-2"), "dword:0000008c");
    EXPECT_EQ(key.GetDirSearchListColumnOrder(0), 3);

    std::string name;
    EXPECT_FALSE(key.EnumSubKey(0, name));
    WriteAll(path(), ReadAll(path()) +
                         "[Software\\Norvik Group\\MarlinFree\\Profiles]\n"
                         "[Software\\Norvik Group\\MarlinFree\\Profiles\\Deep]\n"
                         "[Software\\Norvik Group\\Other]\n"
                         "[SOFTWARE\\NORVIK GROUP\\MARLINFREE\\Drivers]\n");
    ASSERT_TRUE(key.EnumSubKey(0, name));
    EXPECT_EQ(name, "Profiles");
    ASSERT_TRUE(key.EnumSubKey(1, name));
    EXPECT_EQ(name, "Drivers");
    EXPECT_FALSE(key.EnumSubKey(2, name));
    // Indexes past the end and negative indexes both fail.
    EXPECT_FALSE(key.EnumSubKey(-1, name));
}

// A writing key's Open creates missing parent folders. A read-only key on a missing folder opens
// without creating anything. A folder standing at the file path makes Open fail, leaves the key
// closed and records a message.
TEST_F(RegistryKeyTest, OpenCreatesTheFolderButNotOverAnUnreadableFile) {
    std::string nested = PathOf("a/b/registry.ini");
    CRegistryKey key(nested);
    ASSERT_TRUE(key.Open());
    EXPECT_TRUE(test::fs::is_directory(PathOf("a/b")));
    ASSERT_TRUE(key.SetGlobalID(77));
    // A second key on the same file must open; the -1 makes a failed open show up as a mismatch.
    EXPECT_EQ(CRegistryKey(nested).Open() ? key.GetGlobalID() : -1, 77);

    CRegistryKey missingReadOnly(PathOf("none/registry.ini"));
    EXPECT_TRUE(missingReadOnly.Open(true));  // nothing stored yet: every value reads 0
    EXPECT_FALSE(test::fs::exists(PathOf("none")));

    test::fs::create_directory(path());
    CRegistryKey blocked(path());
    EXPECT_FALSE(blocked.Open());
    EXPECT_FALSE(blocked.IsOpen());
    EXPECT_FALSE(blocked.LastError().empty());
}

// With the writer set to fail after 10 bytes, the failed write must leave both the file and the
// stored value unchanged. SIZE_MAX then lifts the planned failure.
TEST_F(RegistryKeyTest, FailedWriteKeepsTheOldFile) {
    CRegistryKey key(path());
    ASSERT_TRUE(key.Open());
    ASSERT_TRUE(key.SetMaturity(3));
    std::string before = ReadAll(path());
    AtomicFileWriter::FailAfterBytesForTesting(10);
    EXPECT_FALSE(key.SetMaturity(4));
    AtomicFileWriter::FailAfterBytesForTesting(SIZE_MAX);
    EXPECT_EQ(ReadAll(path()), before);
    EXPECT_EQ(key.GetMaturity(), 3);
}

// With XDG_CONFIG_HOME set, the default store is kestrel/registry.ini under it. SetStorePath
// overrides this for keys built without a path, and an empty path restores the default. EXPECT
// rather than ASSERT lets the environment restore at the end still run after a failed check.
TEST_F(RegistryKeyTest, StorePathDefaultsToTheConfigFolder) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    EXPECT_EQ(CRegistryKey::StorePath(), (dir_ / "kestrel" / "registry.ini").string());
    CRegistryKey::SetStorePath(path());
    EXPECT_EQ(CRegistryKey().FilePath(), path());
    CRegistryKey::SetStorePath("");
    EXPECT_EQ(CRegistryKey().FilePath(), (dir_ / "kestrel" / "registry.ini").string());
    if (old) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace kestrel
