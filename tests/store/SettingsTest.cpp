/*
 * Checks CSettings, which reads program settings from an INI file by section and key, falls back
 * to built-in defaults, and writes single values back while keeping every other line. Writes go
 * through AtomicFileWriter, so a refused or failed write leaves the old file and no second file
 * behind. Many getters and setters take a connection kind that picks the section. Some keys take
 * an index that is appended to their name.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "TempDir.h"
#include "store/IniFile.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

using test::ReadAll;
using test::WriteAll;

class SettingsTest : public test::TempDirTest {
protected:
    std::string path() const { return PathOf("KestrelFree.Ini"); }
};

// Each case calls a getter while no file exists, so it must return its built-in default. The same
// key has different defaults for different kinds, and an unknown kind falls back to 32 for
// LastCodingType.
TEST_F(SettingsTest, DefaultsWithoutAFile) {
    CSettings s(path());
    struct Case {
        const char* what;
        std::function<int()> get;
        int expected;
    };
    const Case cases[] = {
        {"INet Answer-CodingType", [&] { return s.GetAnswerCodingType(DK_INTERNET); }, 97},
        {"ISDN Answer-CodingType", [&] { return s.GetAnswerCodingType(DK_ISDN); }, -1},
        {"TCP Answer-CodingType", [&] { return s.GetAnswerCodingType(DK_NETWORK); }, 32},
        {"INet Answer-DeviceMode", [&] { return s.GetAnswerDeviceMode(DK_INTERNET); }, 20},
        {"INet Answer-CodingRate", [&] { return s.GetAnswerCodingRate(DK_INTERNET); }, 80000},
        {"ISDN LastCodingRate", [&] { return s.GetLastCodingRate(DK_ISDN); }, 64000},
        {"UDP LastCodingRate", [&] { return s.GetLastCodingRate(DK_MULTICAST); }, 192000},
        {"ISDN AnswerAcceptCalls", [&] { return s.GetAnswerAcceptCalls(DK_ISDN); }, 1},
        {"Socks Version", [&] { return s.GetSocksVersion(); }, 4},
        {"Socks PortNumber", [&] { return s.GetSocksPortNumber(); }, 1080},
        {"Main FastCPU", [&] { return s.GetMainFastCPU(); }, -1},
        {"Main XPos", [&] { return s.GetMainXPos(); }, 100},
        {"Audio EnableSRC", [&] { return s.GetAudioEnableSRC(); }, 1},
        {"Audio HighQualitySRC", [&] { return s.GetAudioHighQualitySRC(); }, 0},
        {"INet AlignFrames", [&] { return s.GetINetAlignFrames(); }, 1},
        {"CoreAudio BlockTime", [&] { return s.GetCoreAudioBlockTime(); }, 3},
        {"Recording CodingRate", [&] { return s.GetRecordingCodingRate(); }, 128000},
        {"unknown kind", [&] { return s.GetLastCodingType(12345); }, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.get(), c.expected);
    }
    EXPECT_EQ(s.GetMainPhoneFile(), "My Phonebook.Pb");
    EXPECT_EQ(s.GetRecordingLocation(), "Recordings");
    EXPECT_EQ(s.GetLibraryAudioLocation(), ".\\");
    EXPECT_EQ(s.GetSelection(DK_ISDN), "");
    EXPECT_EQ(s.GetINetStreamPassPhrase(), "Harbour Link");
    EXPECT_EQ(s.GetServersDirectoryServer(), "localhost");
    EXPECT_EQ(s.GetServersVersionServer(), "localhost");
    // The keywords are checked only for length and for differing from each other.
    EXPECT_EQ(s.GetServersServerKeyWord().size(), 4u);
    EXPECT_EQ(s.GetServersDirectoryKeyWord().size(), 4u);
    EXPECT_NE(s.GetServersServerKeyWord(), s.GetServersDirectoryKeyWord());
    EXPECT_FALSE(test::fs::exists(path()));  // reading never creates the file
}

// Section and key names match ignoring case. Blanks around '=' and CRLF endings are dropped, and
// surrounding double quotes are stripped from a text value.
TEST_F(SettingsTest, ValuesInTheFileOverrideDefaults) {
    WriteAll(path(),
             "[inet]\r\nanswer-codingtype = 96\r\n[Main]\r\nPhoneFile=\"Studio.Pb\"\r\nFastCPU=yes\r\n");
    CSettings s(path());
    EXPECT_EQ(s.GetAnswerCodingType(DK_INTERNET), 96);
    EXPECT_EQ(s.GetAnswerCodingType(DK_ISDN), -1);
    EXPECT_EQ(s.GetMainPhoneFile(), "Studio.Pb");
    EXPECT_EQ(s.GetMainFastCPU(), -1);  // not a number: the default
}

// Server names, keywords and the stream pass phrase are taken from the file instead of the
// defaults.
TEST_F(SettingsTest, ServerNamesKeyWordsAndPassPhraseComeFromTheFile) {
    WriteAll(path(),
             "[INet]\r\nStreamPassPhrase=Studio Link\r\n[Servers]\r\nDirectoryServer=dir.example.net\r\n"
             "VersionServer=10.0.0.9\r\nServerKeyWord=abcd\r\nDirectoryKeyWord=wxyz\r\n");
    CSettings s(path());
    EXPECT_EQ(s.GetINetStreamPassPhrase(), "Studio Link");
    EXPECT_EQ(s.GetServersDirectoryServer(), "dir.example.net");
    EXPECT_EQ(s.GetServersVersionServer(), "10.0.0.9");
    EXPECT_EQ(s.GetServersServerKeyWord(), "abcd");
    EXPECT_EQ(s.GetServersDirectoryKeyWord(), "wxyz");
}

// A changed key is rewritten in place, and a new key goes at the end of its section before the
// blank line. A new section is added after a blank line, all with the file's CRLF endings. The
// single file left in the folder shows that no temporary copy remains.
TEST_F(SettingsTest, WritesKeepTheRestOfTheFile) {
    const std::string before = "; studio A\r\n[Main]\r\nXPos=5\r\nUnknownKey=kept\r\n\r\n[Custom]\r\nx=y\r\n";
    WriteAll(path(), before);
    CSettings s(path());
    ASSERT_TRUE(s.SetMainXPos(-20));
    ASSERT_TRUE(s.SetMainIDString("Studio A"));
    ASSERT_TRUE(s.SetLastCodingType(DK_NETWORK, 80));
    EXPECT_EQ(ReadAll(path()),
              "; studio A\r\n[Main]\r\nXPos=-20\r\nUnknownKey=kept\r\nIDString=Studio A\r\n\r\n"
              "[Custom]\r\nx=y\r\n\r\n[TCP]\r\nLastCodingType=80\r\n");
    EXPECT_EQ(s.GetMainXPos(), -20);
    EXPECT_EQ(s.GetLastCodingType(DK_NETWORK), 80);
    EXPECT_EQ(s.GetLastCodingType(DK_INTERNET), 32);  // each kind has its own section
    EXPECT_EQ(FilesInDir(), 1u);
}

// Port setters keep only the low 16 bits: 70000 - 65536 = 4464, and -1 becomes 65535. The plain
// SetInt stores 70000 as given.
TEST_F(SettingsTest, PortNumbersAreStoredAs16BitValues) {
    CSettings s(path());
    ASSERT_TRUE(s.SetSocksPortNumber(70000));
    ASSERT_TRUE(s.SetTcpPortNumber(-1));
    ASSERT_TRUE(s.SetInt("Other", "Count", 70000));
    EXPECT_EQ(s.GetSocksPortNumber(), 4464);
    IniFile ini(ReadAll(path()));
    EXPECT_EQ(ini.Find("Socks", "PortNumber"), "4464");
    EXPECT_EQ(ini.Find("TCP", "PortNumber"), "65535");
    EXPECT_EQ(ini.Find("Other", "Count"), "70000");
}

// Each stored byte is the clear byte XORed with kPasswordMask, so the stored value has the same
// length and the file never holds the clear text. The getter applies the mask again.
TEST_F(SettingsTest, PasswordIsStoredMaskedAndReadBackClear) {
    CSettings s(path());
    const std::string passwords[] = {
        "secret",
        "p@ss word!",
        "\xD5inner\xD5",      // masks to blanks at both ends
        "\xD7quoted\xD7",     // masks to a pair of double quotes
        "\xC3\xA9t\xC3\xA9",  // UTF-8
        "",
    };
    for (const std::string& clear : passwords) {
        SCOPED_TRACE(clear);
        ASSERT_TRUE(s.SetSocksPassword(clear));
        EXPECT_EQ(s.GetSocksPassword(), clear);
        std::string stored = IniFile(ReadAll(path())).Find("Socks", "Password").value();
        ASSERT_EQ(stored.size(), clear.size());
        for (size_t i = 0; i < clear.size(); ++i) {
            EXPECT_EQ(static_cast<uint8_t>(stored[i]),
                      static_cast<uint8_t>(clear[i]) ^ CSettings::kPasswordMask);
        }
        EXPECT_EQ(ReadAll(path()).find("secret"), std::string::npos);
    }
    // A 130-byte password reads back as its first 120 bytes.
    ASSERT_TRUE(s.SetSocksPassword(std::string(130, 'x')));
    EXPECT_EQ(s.GetSocksPassword(), std::string(120, 'x'));
}

// After a write the file is readable and writable by its owner only, whatever mode it had before.
TEST_F(SettingsTest, FileIsReadableByItsOwnerOnly) {
    WriteAll(path(), "[Main]\n");
    test::fs::permissions(path(), test::fs::perms(0644));
    CSettings s(path());
    ASSERT_TRUE(s.SetSocksPassword("secret"));
    EXPECT_EQ(test::fs::status(path()).permissions() & test::fs::perms::all, test::fs::perms(0600));
}

// Each refused or failed write must leave the file byte-identical and no second file in the
// folder. The cases are a value with a line break, an unknown kind, a password whose masked form
// holds a CR, and a writer set to fail after 4 bytes.
TEST_F(SettingsTest, RejectedWritesLeaveTheFileAlone) {
    const std::string before = "[Main]\nIDString=old\n";
    WriteAll(path(), before);
    CSettings s(path());
    EXPECT_FALSE(s.SetMainIDString("two\nlines"));
    EXPECT_FALSE(s.LastError().empty());
    EXPECT_FALSE(s.SetLastCodingType(12345, 1));
    EXPECT_FALSE(s.SetSocksPassword("\xF8"));  // masks to a CR
    AtomicFileWriter::FailAfterBytesForTesting(4);
    EXPECT_FALSE(s.SetMainIDString("new"));
    AtomicFileWriter::FailAfterBytesForTesting(SIZE_MAX);
    EXPECT_EQ(ReadAll(path()), before);
    EXPECT_EQ(FilesInDir(), 1u);
}

// A folder in place of the file gives defaults on read and a failed write with a message, and the
// folder is not replaced.
TEST_F(SettingsTest, UnreadableFileGivesDefaultsAndIsNotReplaced) {
    test::fs::create_directory(path());
    CSettings s(path());
    EXPECT_EQ(s.GetMainXPos(), 100);
    EXPECT_FALSE(s.SetMainXPos(1));
    EXPECT_FALSE(s.LastError().empty());
    EXPECT_TRUE(test::fs::is_directory(path()));
}

// With Interface missing or 0, a nonzero UseASIO (1 or 7 here) gives kind 2, and otherwise the
// kind is 3. Interface=1 gives 1 even with UseASIO set, and Interface=3 gives 3.
TEST_F(SettingsTest, InterfaceKind) {
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"", 3},
        {"UseASIO=1\n", 2},
        {"Interface=0\nUseASIO=0\n", 3},
        {"Interface=0\nUseASIO=7\n", 2},
        {"Interface=1\nUseASIO=1\n", 1},
        {"Interface=3\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteAll(path(), std::string("[Audio]\n") + c.text);
        // A new object per case, so each one reads the file just written.
        EXPECT_EQ(CSettings(path()).GetAudioInterfaceKind(), c.expected);
    }
}

// An indexed key is stored as its name, '-' and the index; an index never set reads as empty.
TEST_F(SettingsTest, IndexedKeys) {
    CSettings s(path());
    ASSERT_TRUE(s.SetMiniIsdnMp2Number(3, "0301234"));
    ASSERT_TRUE(s.SetIsdnMsn(2, "555"));
    EXPECT_EQ(s.GetMiniIsdnMp2Number(3), "0301234");
    EXPECT_EQ(s.GetMiniIsdnMp2Number(2), "");
    IniFile ini(ReadAll(path()));
    EXPECT_EQ(ini.Find("MiniISDN", "Mp2Number-3"), "0301234");
    EXPECT_EQ(ini.Find("ISDN", "MSN-2"), "555");
}

// Two objects on one file write 40 keys each from two threads, and all 80 must end up in the file.
// Each write must therefore keep what the other thread wrote rather than replace the file with an
// older copy. The 999 default marks a missing key.
TEST_F(SettingsTest, ConcurrentWritersLoseNothing) {
    CSettings a(path());
    CSettings b(path());
    std::thread t1([&] {
        for (int i = 0; i < 40; ++i) a.SetInt("A", "k" + std::to_string(i), i);
    });
    std::thread t2([&] {
        for (int i = 0; i < 40; ++i) b.SetInt("B", "k" + std::to_string(i), -i);
    });
    t1.join();
    t2.join();
    IniFile ini(ReadAll(path()));
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(ini.GetInt("A", "k" + std::to_string(i), 999), i);
        EXPECT_EQ(ini.GetInt("B", "k" + std::to_string(i), 999), -i);
    }
}

// The default path is fixed from the current folder at construction: it still names dir_ after the
// folder is changed back.
TEST_F(SettingsTest, DefaultFileIsInTheCurrentDirectory) {
    auto saved = test::fs::current_path();
    test::fs::current_path(dir_);
    CSettings s;
    test::fs::current_path(saved);
    EXPECT_EQ(s.Path(), (dir_ / "KestrelFree.Ini").string());
}

}  // namespace
}  // namespace kestrel
