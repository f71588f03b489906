/*
 * Checks the start-up and shutdown sequence of CSubsystems against a private settings file,
 * registry store and runtime folder. Each test builds a SubsystemsConfig whose pause callback
 * steps a hand-driven clock and can refuse to go on, and whose error callback records what would
 * be shown. InitSubsystems runs its steps in order and reports an outcome and the step that
 * stopped it. The tests then read the shared AppState, the lock file and the phonebook file. The
 * phonebook is written when the CSubsystems object leaves scope, so several tests wrap it in a
 * block and inspect the file afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Subsystems.h"
#include "base/Trace.h"
#include "platform/Clock.h"
#include "platform/InstanceLock.h"
#include "store/AppState.h"
#include "store/DestinationKind.h"
#include "store/Phonebook.h"
#include "store/RegistryKey.h"
#include "support/TempFolder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;

// A private settings file, registry file and runtime folder, a hand-stepped
// clock, and a record of the errors start-up shows.
class SubsystemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture stops here if the temporary folder could not be made, since every path below
        // lives inside it.
        ASSERT_TRUE(folder_.Made());
        dir_ = folder_.Path();
        fs::create_directories(dir_ / "run");
        // The registry store path is process-wide; pointing it into this test's folder keeps the
        // DirGone flag of one test from reaching another.
        CRegistryKey::SetStorePath((dir_ / "registry.ini").string());
        // AppState is global too, so it is reset before each test; SecondInstanceEndsSilently
        // relies on processorCount being 0 after this.
        ResetAppState();
        // Even an empty settings file gets a [Main] section with PhoneFile, so tests that never
        // call WriteIni still use their own phonebook.
        WriteIni("");
    }
    void TearDown() override {
        // Both settings are global and would otherwise outlive this test's folder.
        CRegistryKey::SetStorePath("");
        SetTraceSink(nullptr, nullptr);
    }

    // Every test's phonebook lives in its own folder: its path goes into the
    // test's [Main] section, or a [Main] section of its own.
    void WriteIni(std::string text) {
        const std::string line = "PhoneFile=" + BookPath() + "\r\n";
        // Only these two exact spellings are found; any other case, such as [MAIN], gets a second
        // [Main] section prepended.
        size_t main = text.find("[Main]\r\n");
        if (main == std::string::npos) main = text.find("[main]\r\n");
        if (main == std::string::npos) {
            text = "[Main]\r\n" + line + text;
        } else {
            // 8 is the length of "[Main]\r\n", so the PhoneFile line lands right after the header
            // and before the test's own keys.
            text.insert(main + 8, line);
        }
        // Binary mode keeps the \r\n line ends exactly as written on every platform.
        std::ofstream(dir_ / "KestrelFree.Ini", std::ios::binary) << text;
    }
    std::string BookPath() const { return (dir_ / "book.Pb").string(); }

    // GoneDirectoryAccountDropsItsEntriesAtShutdown gives one entry a nonzero DirectoryId and
    // expects that entry to be the one dropped.
    static PhonebookEntry Entry(const char* name, int32_t directoryId = 0) {
        PhonebookEntry e = PhonebookEntry::Blank();
        PhonebookEntry::SetText(e.Name, name);
        e.Kind = DK_INTERNET;
        e.DirectoryId = directoryId;
        return e;
    }
    std::vector<std::string> NamesInBook() const {
        CPhonebook book;
        book.SetFile(BookPath());
        std::vector<std::string> names;
        // A file that fails to load gives the single name "<unreadable>", so a comparison with the
        // expected names fails instead of passing on an empty list.
        if (book.Load(true)) {
            for (const PhonebookEntry& e : book.Entries()) names.push_back(e.NameText());
        } else {
            names.push_back("<unreadable>");
        }
        book.SetFile("");  // not saved again on the way out
        return names;
    }

    SubsystemsConfig Config(uint32_t commandLineDelay = 0) {
        SubsystemsConfig config;
        config.commandLineStartDelay = commandLineDelay;
        config.iniPath = (dir_ / "KestrelFree.Ini").string();
        config.runtimeDir = (dir_ / "run").string();
        config.pause = [this](uint32_t ms) {
            // A giveUpAfter_ of -1 is never reached, because looks_ starts at 0 and only grows.
            // With 7, the first seven pauses succeed and the eighth returns false without moving
            // the clock.
            if (looks_ == giveUpAfter_) return false;
            ++looks_;
            // Each allowed pause moves the clock by exactly the time asked for, so the elapsed
            // time can be checked as looks times kStartDelayLookMs.
            clock_.Advance(ms);
            return true;
        };
        config.showError = [this](int number, const char* text) { errors_.push_back({number, text}); };
        return config;
    }

    test::TempFolder folder_{"kestrel-subsystems"};
    fs::path dir_;
    // Starts at 5000 ms, the value the first test expects as AppState.startTime.
    ManualClock clock_{5000};
    int looks_ = 0;
    int giveUpAfter_ = -1;
    struct Shown {
        int number;
        std::string text;
    };
    std::vector<Shown> errors_;
};

TEST_F(SubsystemsTest, StartsInOrderAndRecordsTheState) {
    WriteIni("[Options]\r\nTrace=1\r\n[MiniISDN]\r\nEnabled=1\r\n");
    CSubsystems subsystems(Config());
    // startTime is already set by the constructor, before InitSubsystems runs.
    EXPECT_EQ(GetAppState().startTime, 5000u);
    ASSERT_TRUE(subsystems.InitSubsystems("Kestrel"));
    EXPECT_EQ(subsystems.GetOutcome(), CSubsystems::Outcome::kRunning);
    EXPECT_EQ(looks_, 0);  // no start delay
    EXPECT_TRUE(errors_.empty());

    const AppState& state = GetAppState();
    EXPECT_GE(state.processorCount, 1);
    EXPECT_TRUE(state.sharedModeAvailable);
    EXPECT_TRUE(state.traceEnabled);
    EXPECT_TRUE(state.miniIsdnEnabled);
    EXPECT_TRUE(TraceEnabled());
    // Start-up writes FastCPU=1 back into the settings file.
    EXPECT_NE(ReadAll(dir_ / "KestrelFree.Ini").find("FastCPU=1"), std::string::npos);
    // While subsystems is alive, the lock file in the runtime folder is held.
    EXPECT_TRUE(InstanceLock::IsLockedElsewhere((dir_ / "run" / "KestrelMarlinFreeClass.lock").string()));
}

TEST_F(SubsystemsTest, FlagsStayOffWithoutSettings) {
    CSubsystems subsystems(Config());
    ASSERT_TRUE(subsystems.InitSubsystems("Kestrel"));
    EXPECT_FALSE(GetAppState().traceEnabled);
    EXPECT_FALSE(GetAppState().miniIsdnEnabled);
}

TEST_F(SubsystemsTest, StartDelayFromCommandLineOrSetting) {
    struct Row {
        const char* name;
        const char* ini;
        uint32_t commandLine;
        int looks;
    };
    // The number of looks is the delay value times 100: 5 from the command line gives 500, and the
    // setting 20 gives 2000. A negative setting counts as none. The third row shows that section
    // and key are matched whatever their case.
    const Row rows[] = {
        {"command line wins", "[Main]\r\nStartDelay=20\r\n", 5, 500},
        {"zero falls back to the setting", "[Main]\r\nStartDelay=20\r\n", 0, 2000},
        {"setting alone", "[main]\r\nstartdelay=3\r\n", 0, 300},
        {"negative setting", "[Main]\r\nStartDelay=-7\r\n", 0, 0},
        {"none", "", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteIni(row.ini);
        looks_ = 0;
        // The clock keeps running across rows, so each row measures from its own start.
        uint32_t start = clock_.Now();
        CSubsystems subsystems(Config(row.commandLine));
        ASSERT_TRUE(subsystems.InitSubsystems("Kestrel"));
        EXPECT_EQ(looks_, row.looks);
        EXPECT_EQ(clock_.Now() - start, static_cast<uint32_t>(row.looks) * kStartDelayLookMs);
    }
}

TEST_F(SubsystemsTest, PhonebookIsLoadedAtStartAndSavedAtShutdown) {
    {
        CPhonebook book;
        book.SetFile(BookPath());
        book.Add(Entry("Studio A"));
        ASSERT_TRUE(book.Save());
        // Clearing the file name keeps this book from saving again, leaving exactly one entry on
        // disk.
        book.SetFile("");
    }
    {
        CSubsystems subsystems(Config());
        ASSERT_TRUE(subsystems.InitSubsystems("Kestrel"));
        ASSERT_EQ(subsystems.Phonebook().Entries().size(), 1u);
        EXPECT_EQ(subsystems.Phonebook().Entries().front().NameText(), "Studio A");
        // The new entry reaches the file only through the save made when subsystems leaves this
        // block.
        subsystems.Phonebook().Add(Entry("Studio B"));
    }
    std::vector<std::string> names = NamesInBook();
    // Sorted because the order of the saved entries is not part of what is checked.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Studio A", "Studio B"}));
}

TEST_F(SubsystemsTest, MissingPhonebookStartsEmpty) {
    CSubsystems subsystems(Config());
    ASSERT_TRUE(subsystems.InitSubsystems("Kestrel"));
    EXPECT_TRUE(subsystems.Phonebook().Entries().empty());
    EXPECT_TRUE(errors_.empty());
}

TEST_F(SubsystemsTest, UnreadablePhonebookIsKeptAside) {
    std::ofstream(BookPath(), std::ios::binary) << "not a phonebook at all";
    {
        CSubsystems subsystems(Config());
        ASSERT_TRUE(subsystems.InitSubsystems("Kestrel"));
        EXPECT_TRUE(subsystems.Phonebook().Entries().empty());
        EXPECT_TRUE(errors_.empty());  // silent, as every phonebook failure at start-up
        subsystems.Phonebook().Add(Entry("New"));
    }
    // The unreadable file is moved aside with its contents unchanged, and the new book is written
    // under the original name.
    EXPECT_EQ(ReadAll(BookPath() + ".unreadable"), "not a phonebook at all");
    EXPECT_EQ(NamesInBook(), std::vector<std::string>{"New"});

    // A second unreadable file does not replace the first one kept aside.
    std::ofstream(BookPath(), std::ios::binary) << "also garbage";
    {
        CSubsystems subsystems(Config());
        ASSERT_TRUE(subsystems.InitSubsystems("Kestrel"));
    }
    EXPECT_EQ(ReadAll(BookPath() + ".unreadable"), "not a phonebook at all");
    // A name already taken is not overwritten; the next file aside gets a numbered suffix.
    EXPECT_EQ(ReadAll(BookPath() + ".unreadable-2"), "also garbage");
}

TEST_F(SubsystemsTest, GoneDirectoryAccountDropsItsEntriesAtShutdown) {
    {
        CPhonebook book;
        book.SetFile(BookPath());
        book.Add(Entry("By hand"));
        book.Add(Entry("From the directory", 4711));
        ASSERT_TRUE(book.Save());
        book.SetFile("");
    }
    {
        CRegistryKey key;
        ASSERT_TRUE(key.Open());
        // The flag is set before start-up, yet both entries are still loaded at start.
        ASSERT_TRUE(key.SetDirGone(true));
    }
    {
        CSubsystems subsystems(Config());
        ASSERT_TRUE(subsystems.InitSubsystems("Kestrel"));
        EXPECT_EQ(subsystems.Phonebook().Entries().size(), 2u);
    }
    // At shutdown only the entry with DirectoryId 0 remains, and the flag reads 0 again.
    EXPECT_EQ(NamesInBook(), std::vector<std::string>{"By hand"});
    CRegistryKey key;
    ASSERT_TRUE(key.Open(true));
    EXPECT_EQ(key.GetDirGone(), 0);
}

TEST_F(SubsystemsTest, SecondInstanceEndsSilently) {
    InstanceLock other;
    // Holding the lock from this process makes InitSubsystems find another instance running.
    ASSERT_EQ(other.Acquire((dir_ / "run").string(), kMainWindowClassName), InstanceLock::Result::kAcquired);
    CSubsystems subsystems(Config());
    EXPECT_FALSE(subsystems.InitSubsystems("Kestrel"));
    EXPECT_EQ(subsystems.GetOutcome(), CSubsystems::Outcome::kAlreadyRunning);
    EXPECT_STREQ(subsystems.FailedStep(), "single instance");
    EXPECT_TRUE(errors_.empty());
    // Nothing after the rule ran, and the other instance's phonebook is
    // left alone at shutdown.
    EXPECT_EQ(GetAppState().processorCount, 0);
}

TEST_F(SubsystemsTest, SecondInstanceDoesNotTouchThePhonebook) {
    std::ofstream(BookPath(), std::ios::binary) << "owned by the running instance";
    InstanceLock other;
    ASSERT_EQ(other.Acquire((dir_ / "run").string(), kMainWindowClassName), InstanceLock::Result::kAcquired);
    {
        CSubsystems subsystems(Config());
        EXPECT_FALSE(subsystems.InitSubsystems("Kestrel"));
    }
    // The file still holds the text written above, so it was neither loaded and moved aside nor
    // saved over, although it is not a valid phonebook.
    EXPECT_EQ(ReadAll(BookPath()), "owned by the running instance");
}

TEST_F(SubsystemsTest, InterruptedStartDelayEndsBeforeTheInstanceRule) {
    WriteIni("[Main]\r\nStartDelay=20\r\n");
    // The pause callback refuses on its eighth call, so the delay of 20 (2000 looks) is cut short
    // after 7.
    giveUpAfter_ = 7;
    {
        CSubsystems subsystems(Config());
        EXPECT_FALSE(subsystems.InitSubsystems("Kestrel"));
        EXPECT_EQ(subsystems.GetOutcome(), CSubsystems::Outcome::kAbandoned);
        EXPECT_STREQ(subsystems.FailedStep(), "start delay");
        EXPECT_EQ(looks_, 7);
        EXPECT_TRUE(errors_.empty());
    }
    // No lock file exists, so the instance lock is taken only after the start delay.
    EXPECT_FALSE(fs::exists(dir_ / "run" / "KestrelMarlinFreeClass.lock"));
}

TEST_F(SubsystemsTest, UnusableRuntimeFolderIsAnError) {
    SubsystemsConfig config = Config();
    // This folder is never created.
    config.runtimeDir = (dir_ / "missing").string();
    CSubsystems subsystems(std::move(config));
    EXPECT_FALSE(subsystems.InitSubsystems("Kestrel"));
    EXPECT_EQ(subsystems.GetOutcome(), CSubsystems::Outcome::kFailed);
    ASSERT_EQ(errors_.size(), 1u);
    // The single error shown names the folder that could not be used.
    EXPECT_NE(errors_[0].text.find("missing"), std::string::npos);
}

TEST_F(SubsystemsTest, ShutdownReleasesTheInstanceLock) {
    const std::string lock = (dir_ / "run" / "KestrelMarlinFreeClass.lock").string();
    {
        CSubsystems subsystems(Config());
        ASSERT_TRUE(subsystems.InitSubsystems("Kestrel"));
        EXPECT_TRUE(InstanceLock::IsLockedElsewhere(lock));
    }
    // Destroying subsystems releases the lock.
    EXPECT_FALSE(InstanceLock::IsLockedElsewhere(lock));
}

}  // namespace
}  // namespace kestrel
