/*
 * Tests IniFile in three areas: lookups in profile text, in-place edits, and loading and saving
 * files. Lookups run against one hand-written profile containing duplicates, odd quoting and a
 * broken header. Edits compare the whole Text() after each change, so bytes outside the edited
 * line must survive unchanged. Disk tests run in a TempDirTest folder and use an AtomicFileWriter
 * hook to make a save fail partway.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "TempDir.h"
#include "store/IniFile.h"

namespace kestrel {
namespace {

using test::ReadAll;
using test::WriteAll;

// At 130 characters, this is longer than the 120 that GetString returns.
const std::string kLong(130, 'L');

// A user's file: comments, keys outside any section, duplicate sections and
// keys, odd spacing and quoting, a header without its ']'.
const std::string kProfile =
    "; written by hand\n"
    "Orphan=before any section\n"
    "[Socks]\n"
    "Enable=1\n"
    "  Address  =  proxy.example  \n"
    "ENABLE=2\n"
    "Quoted=\"  spaced  \"\n"
    "Single='x'\n"
    "Mismatch=\"abc'\n"
    "LoneQuote=\"\n"
    "NoEquals\n"
    ";Commented=3\n"
    "=no name\n"
    "\n"
    "[socks]\n"
    "Version=5\n"
    "[ Main ]\n"
    "Long=" +
    kLong +
    "\n"
    "Empty=\n"
    "Inner = a = b\n"
    "[Broken\n"
    "AfterBroken=still Main\n";

TEST(IniFileLookup, FollowsProfileRules) {
    IniFile ini(kProfile);
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"Socks", "Enable", "1"},                   // first of two keys wins
        {"SOCKS", "enable", "1"},                   // case does not matter
        {"Socks", "Address", "proxy.example"},      // blanks around names and values trimmed
        {" Socks ", " Address ", "proxy.example"},  // and around the names asked for
        {"Socks", "Quoted", "  spaced  "},          // quotes removed, inner blanks kept
        {"Socks", "Single", "x"},
        {"Socks", "Mismatch", "\"abc'"},  // unmatched quotes stay
        {"Socks", "LoneQuote", "\""},
        {"Socks", "NoEquals", std::nullopt},
        {"Socks", "Commented", std::nullopt},
        {"Socks", ";Commented", std::nullopt},
        {"Socks", "", std::nullopt},
        {"Socks", "Version", std::nullopt},  // only the first [Socks] counts
        {"Main", "Long", kLong},             // Find is not length-limited
        {"Main", "Empty", ""},
        {"Main", "Inner", "a = b"},  // split at the first '='
        {"Main", "AfterBroken", "still Main"},
        {"Broken", "AfterBroken", std::nullopt},
        {"", "Orphan", std::nullopt},
        {"Missing", "Enable", std::nullopt},
    };
    // Each section/key pair is traced so a failing row can be identified.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.Find(c.section, c.key), c.expected);
    }
}

TEST(IniFileLookup, GetStringCutsAt120AndFallsBackToDefault) {
    IniFile ini(kProfile);
    // The 120-character cut applies to found values and defaults alike.
    EXPECT_EQ(ini.GetString("Main", "Long", "d"), kLong.substr(0, 120));
    EXPECT_EQ(ini.GetString("Main", "Empty", "d"), "");
    EXPECT_EQ(ini.GetString("Main", "Nothing", "default"), "default");
    EXPECT_EQ(ini.GetString("Main", "Nothing", kLong), kLong.substr(0, 120));
}

// Each text is checked through ParseInt and also through GetInt, whose default of 99 stands in
// wherever ParseInt gives nullopt. The overflow rows wrap modulo 2^32: 2147483648 gives INT_MIN,
// 4294967295 gives -1, and 4294967296 gives 0.
TEST(IniFileLookup, IntegerReadOfTexts) {
    struct Case {
        const char* text;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"12", 12},
        {"-42abc", -42},
        {"+7", 7},
        {"  5", 5},
        {"007", 7},
        {"0x10", 0},  // decimal only: stops at the 'x'
        {"12 34", 12},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MIN},  // wraps like 32-bit arithmetic
        {"4294967295", -1},
        {"4294967296", 0},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"- 1", std::nullopt},
        {".5", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IniFile::ParseInt(c.text), c.expected);
        IniFile ini(std::string("[S]\nK=") + c.text + "\n");
        EXPECT_EQ(ini.GetInt("S", "K", 99), c.expected.value_or(99));
    }
    IniFile quoted("[S]\nK=\"-3\"\n");
    // Quotes are removed before the number is read.
    EXPECT_EQ(quoted.GetInt("S", "K", 99), -3);
    EXPECT_EQ(quoted.GetInt("S", "Missing", 99), 99);
}

TEST(IniFileEdit, ChangingAKeyRewritesOnlyItsLine) {
    IniFile ini(kProfile);
    ASSERT_TRUE(ini.SetString("socks", "address", "other.host"));
    std::string expected = kProfile;
    // The 29 characters are the whole original line. Only the text after '=' is replaced, so the
    // blanks before '=' survive and the old trailing blanks go.
    expected.replace(expected.find("  Address  =  proxy.example  "), 29, "  Address  =other.host");
    EXPECT_EQ(ini.Text(), expected);
    EXPECT_EQ(ini.Find("Socks", "Address"), "other.host");
}

TEST(IniFileEdit, NewKeysAndSectionsGoAtTheEnd) {
    IniFile ini("; head\n[A]\nx=1\n\n\n[B]\ny=2\n");
    ASSERT_TRUE(ini.SetString("a", "New", "n"));
    ASSERT_TRUE(ini.SetString("B", "Other", "o"));
    ASSERT_TRUE(ini.SetString("C", "Third", "t"));
    // A new key goes right after the section's last key, ahead of the blank lines. A new section
    // is appended after one blank line.
    EXPECT_EQ(ini.Text(), "; head\n[A]\nx=1\nNew=n\n\n\n[B]\ny=2\nOther=o\n\n[C]\nThird=t\n");
}

TEST(IniFileEdit, KeepsLineEndingsMarkAndMissingFinalBreak) {
    struct Case {
        const char* before;
        const char* after;
    };
    // The line ending is taken from the file, and a byte order mark is kept. A missing final break
    // is added once a line is appended, and an empty file gets CR LF.
    const Case cases[] = {
        {"[A]\r\nx=1\r\n", "[A]\r\nx=2\r\ny=3\r\n\r\n[B]\r\nz=4\r\n"},
        {"[A]\nx=1", "[A]\nx=2\ny=3\n\n[B]\nz=4\n"},
        {"\xEF\xBB\xBF[A]\nx=1\n", "\xEF\xBB\xBF[A]\nx=2\ny=3\n\n[B]\nz=4\n"},
        {"", "[A]\r\nx=2\r\ny=3\r\n\r\n[B]\r\nz=4\r\n"},  // a new file gets CR LF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        IniFile ini(c.before);
        EXPECT_EQ(ini.Text(), c.before);
        ASSERT_TRUE(ini.SetString("A", "x", "2"));
        ASSERT_TRUE(ini.SetString("A", "y", "3"));
        ASSERT_TRUE(ini.SetString("B", "z", "4"));
        EXPECT_EQ(ini.Text(), c.after);
    }
}

TEST(IniFileEdit, RejectsWhatTheFormatCannotCarry) {
    struct Case {
        std::string section, key, value;
    };
    const Case cases[] = {
        {"", "k", "v"},           {"  ", "k", "v"},   {"S", "", "v"},
        {"S", "k", "two\nlines"}, {"S", "k", "cr\r"}, {"S", "k", std::string("nul\0x", 5)},
        {"S]", "k", "v"},         {"S\n", "k", "v"},  {"S", "a=b", "v"},
        {"S", "[k]", "v"},        {"S", ";k", "v"},   {"S", "k\n", "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section + "/" + c.key + "/" + c.value);
        IniFile ini(kProfile);
        // Each rejection must leave Text() unchanged byte for byte.
        EXPECT_FALSE(ini.SetString(c.section, c.key, c.value));
        EXPECT_EQ(ini.Text(), kProfile);
    }
}

TEST(IniFileEdit, QuotedValuesReadBackExactly) {
    const char* values[] = {"plain", "  lead", "trail\t", "\"q\"", "'s'", "\"half", "", " ", "a \"b\" c"};
    for (const char* v : values) {
        SCOPED_TRACE(std::string("[") + v + "]");
        IniFile ini;
        // Quoted protects values that parsing would otherwise trim or unquote; each value is read
        // back through a fresh parse of the saved text.
        ASSERT_TRUE(ini.SetString("S", "K", IniFile::Quoted(v)));
        EXPECT_EQ(IniFile(ini.Text()).Find("S", "K"), v);
    }
    EXPECT_EQ(IniFile::Quoted("plain"), "plain");
}

TEST(IniFileEdit, DeleteKeyRemovesEveryCopyInTheFirstSection) {
    IniFile ini("[A]\nk=1\nK=2\nj=3\n[a]\nk=4\n");
    // Matching ignores case, and every copy in the first [A] is removed, while the later [a] is
    // left alone.
    EXPECT_TRUE(ini.DeleteKey("a", "k"));
    EXPECT_EQ(ini.Text(), "[A]\nj=3\n[a]\nk=4\n");
    // DeleteKey returns false once the key is gone, and also when the section does not exist.
    EXPECT_FALSE(ini.DeleteKey("A", "k"));
    EXPECT_FALSE(ini.DeleteKey("Z", "j"));
}

TEST(IniFileEdit, SectionNamesInOrderOnce) {
    IniFile ini("x=1\n[B]\n[ a ]\n[b]\n[C\n[]\n");
    // Names are trimmed and kept in the spelling first seen, each only once regardless of case.
    // The header "[C" without ']' adds nothing, "[]" adds an empty name, and keys before any
    // section add nothing.
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"B", "a", ""}));
}

TEST(IniFileParse, GarbageDoesNotBreakIt) {
    std::string junk;
    for (int i = 0; i < 2048; ++i) junk += static_cast<char>((i * 7919) & 0xFF);
    const char tail[] = "\0[S]\0\nk\0=\0v\r\r\n[\n]\n=\n";
    // Subtracting one drops only the terminating NUL; the embedded NULs stay in the text.
    junk.append(tail, sizeof tail - 1);
    IniFile ini(junk);
    // Even unparsable bytes must round-trip exactly.
    EXPECT_EQ(ini.Text(), junk);
    EXPECT_TRUE(ini.SetString("S", "k", "v"));
    EXPECT_EQ(IniFile(ini.Text()).Find("S", "k"), "v");
}

class IniFileDisk : public test::TempDirTest {};

TEST_F(IniFileDisk, LoadAndSave) {
    IniFile ini;
    // A missing file loads successfully as an empty profile.
    EXPECT_TRUE(ini.Load(PathOf("missing.ini")));  // a missing file is an empty profile
    EXPECT_EQ(ini.Text(), "");

    WriteAll(PathOf("a.ini"), "[S]\r\nk=1\r\n");
    ASSERT_TRUE(ini.Load(PathOf("a.ini")));
    EXPECT_EQ(ini.GetInt("S", "k", 0), 1);
    ASSERT_TRUE(ini.SetString("S", "k", "2"));
    ASSERT_TRUE(ini.Save(PathOf("a.ini")));
    EXPECT_EQ(ReadAll(PathOf("a.ini")), "[S]\r\nk=2\r\n");

    // A folder in the file's place cannot be read.
    test::fs::create_directory(PathOf("dir.ini"));
    // Loading a directory fails, sets error(), and clears Text().
    EXPECT_FALSE(ini.Load(PathOf("dir.ini")));
    EXPECT_FALSE(ini.error().empty());
    EXPECT_EQ(ini.Text(), "");
}

TEST_F(IniFileDisk, FailedSaveKeepsTheOldFile) {
    WriteAll(PathOf("a.ini"), "[S]\nk=1\n");
    IniFile ini;
    ASSERT_TRUE(ini.Load(PathOf("a.ini")));
    ASSERT_TRUE(ini.SetString("S", "k", "a much longer value than before"));
    // The hook makes the write fail after 6 bytes. The old file must be intact afterwards, and no
    // extra file may be left in the folder.
    AtomicFileWriter::FailAfterBytesForTesting(6);
    EXPECT_FALSE(ini.Save(PathOf("a.ini")));
    EXPECT_FALSE(ini.error().empty());
    EXPECT_EQ(ReadAll(PathOf("a.ini")), "[S]\nk=1\n");
    EXPECT_EQ(FilesInDir(), 1u);
}

}  // namespace
}  // namespace kestrel
