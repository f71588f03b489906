// Tests of the language table: the plain-text test, sections and entries,
// the size limit, enciphered files and the program-wide look-up.
#include "store/LanguageTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"

namespace kestrel {
namespace {

using test::TempDirTest;
using test::WriteAll;

// A file of `sections` sections, the first at offset 0, each with one entry
// "S<n>" and lines ending in CR LF.
std::string Sections(int sections) {
    std::string text;
    for (int i = 0; i < sections; ++i)
        text += "[Section " + std::to_string(i) + "]\r\nS" + std::to_string(i) + "\r\n";
    return text;
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// A stand-in cipher that is its own inverse.
void Xor(uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) data[i] ^= 0x3A;
}

TEST(LanguageTableTest, PlainTextTestCountsSectionStartsAfterLineEnds) {
    struct Case {
        std::string text;
        bool plain;
    } cases[] = {
        // The first section at offset 0 is not counted: 17 sections give 16 marks.
        {Sections(17), true},
        {Sections(16), false},
        {Sections(15), false},
        // LF CR counts as well as CR LF; a lone LF does not.
        {[] {
             std::string t = "x";
             for (int i = 0; i < 16; ++i) t += "\n\r[s]\n\ry";
             return t;
         }(),
         true},
        {[] {
             std::string t = "x";
             for (int i = 0; i < 16; ++i) t += "\n[s]\ny";
             return t;
         }(),
         false},
        {"", false},
        {"\r\n[", false},
    };
    for (const Case& c : cases) {
        auto b = Bytes(c.text);
        EXPECT_EQ(IsPlainLanguageText(b.data(), b.size()), c.plain) << c.text;
    }
}

TEST(LanguageTableTest, EntriesAreNumberedWithinTheirSectionSkippingCommentsAndEmptyLines) {
    std::string text = Sections(17);
    text += "[Section 17]\r\n; a comment\r\n\r\n\r\nFirst\n\nSecond\r\r\nThird\r\n";
    text += "[Only comments]\n;one\n;two\n";
    text += "[Last]\nEnd of file without a line end";
    CLanguageTable table;
    ASSERT_TRUE(table.Load(Bytes(text), nullptr));
    ASSERT_EQ(table.SectionCount(), 20);
    EXPECT_STREQ(table.Lookup(3, 0, "dflt"), "S3");
    EXPECT_EQ(table.EntryCount(17), 3);
    EXPECT_STREQ(table.Lookup(17, 0, "dflt"), "First");
    EXPECT_STREQ(table.Lookup(17, 1, "dflt"), "Second");
    EXPECT_STREQ(table.Lookup(17, 2, "dflt"), "Third");
    EXPECT_EQ(table.EntryCount(18), 0);
    EXPECT_STREQ(table.Lookup(18, 0, "dflt"), "dflt");
    EXPECT_STREQ(table.Lookup(19, 0, "dflt"), "End of file without a line end");
}

TEST(LanguageTableTest, LookupsOutsideTheTableYieldTheDefault) {
    CLanguageTable table;
    ASSERT_TRUE(table.Load(Bytes(Sections(17)), nullptr));
    struct Case {
        int section, entry;
    } cases[] = {{-1, 0}, {0, -1}, {17, 0}, {1000, 0}, {2, 1}, {0, 0xFFFF}};
    for (const Case& c : cases) {
        EXPECT_STREQ(table.Lookup(c.section, c.entry, "dflt"), "dflt") << c.section << "," << c.entry;
        EXPECT_EQ(table.Lookup(c.section, c.entry, nullptr), nullptr);
    }
    EXPECT_STREQ(table.Lookup(2, 0, "dflt"), "S2");
}

TEST(LanguageTableTest, AFileEndingWithASectionHeaderFailsAsAWhole) {
    for (const char* tail : {"[Tail]", "[Tail]\r\n", "[Tail]\r\n\r\n"}) {
        CLanguageTable table;
        EXPECT_FALSE(table.Load(Bytes(Sections(17) + tail), nullptr)) << tail;
        EXPECT_TRUE(table.Empty());
        EXPECT_STREQ(table.Lookup(0, 0, "dflt"), "dflt");
    }
}

TEST(LanguageTableTest, EncipheredFilesAreDecipheredAndTestedAgain) {
    std::vector<uint8_t> image = Bytes(Sections(18));
    Xor(image.data(), image.size());
    CLanguageTable table;
    EXPECT_FALSE(table.Load(image, nullptr));
    ASSERT_TRUE(table.Load(image, Xor));
    EXPECT_STREQ(table.Lookup(17, 0, "dflt"), "S17");

    // Fifteen sections are too few to be taken for plain text; deciphered
    // they are not plain either, so nothing is loaded.
    int calls = 0;
    CLanguageTable fifteen;
    EXPECT_FALSE(fifteen.Load(Bytes(Sections(15)), [&](uint8_t* d, size_t n) {
        ++calls;
        Xor(d, n);
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(fifteen.Empty());
}

class LanguageFileTest : public TempDirTest {
protected:
    void TearDown() override {
        UnloadLanguage();
        TempDirTest::TearDown();
    }
    // A loadable file of exactly size bytes (padding in a comment line).
    std::string FileOfSize(const std::string& name, size_t size) {
        std::string text = Sections(17) + ";";
        text += std::string(size - text.size() - 2, 'p') + "\r\n";
        EXPECT_EQ(text.size(), size);
        std::string path = PathOf(name);
        WriteAll(path, text);
        return path;
    }
};

TEST_F(LanguageFileTest, FilesUpToTheLimitLoadAndLargerOnesDoNot) {
    CLanguageTable table;
    EXPECT_TRUE(table.LoadFile(FileOfSize("max.lng", kLanguageFileMaxBytes), nullptr));
    EXPECT_STREQ(table.Lookup(16, 0, "dflt"), "S16");
    CLanguageTable larger;
    EXPECT_FALSE(larger.LoadFile(FileOfSize("over.lng", kLanguageFileMaxBytes + 1), nullptr));
    EXPECT_TRUE(larger.Empty());
    std::vector<uint8_t> image(kLanguageFileMaxBytes + 1, 'x');
    EXPECT_FALSE(larger.Load(image, nullptr));
    EXPECT_FALSE(larger.LoadFile(PathOf("missing.lng"), nullptr));
    EXPECT_FALSE(larger.LoadFile(dir_.string(), nullptr));
}

TEST_F(LanguageFileTest, TheProgramTableIsLoadedOnceAndOnlyOutsideMiniIsdnMode) {
    std::string path = PathOf("de.lng");
    WriteAll(path, Sections(17));
    EXPECT_FALSE(LoadLanguage(path, true, nullptr));
    EXPECT_FALSE(LoadLanguage("", false, nullptr));
    EXPECT_FALSE(LoadLanguage(PathOf("missing.lng"), false, nullptr));
    EXPECT_FALSE(HasLanguageTable());
    EXPECT_STREQ(Lookup(5, 0, "built-in"), "built-in");

    ASSERT_TRUE(LoadLanguage(path, false, nullptr));
    EXPECT_TRUE(HasLanguageTable());
    EXPECT_EQ(LoadedLanguagePath(), path);
    EXPECT_STREQ(Lookup(5, 0, "built-in"), "S5");
    EXPECT_STREQ(Lookup(5, 1, "built-in"), "built-in");

    // A table once loaded stays until the program ends.
    std::string other = PathOf("fr.lng");
    WriteAll(other, Sections(18));
    EXPECT_FALSE(LoadLanguage(other, false, nullptr));
    EXPECT_EQ(LoadedLanguagePath(), path);

    UnloadLanguage();
    EXPECT_FALSE(HasLanguageTable());
    EXPECT_EQ(LoadedLanguagePath(), "");
    EXPECT_STREQ(Lookup(5, 0, "built-in"), "built-in");
}

}  // namespace
}  // namespace kestrel
