// Tests of the menu enabling rules: the top menus by state, the directory
// items, the File Play menu with and without the library panel, mini ISDN.
#include "ui/MenuEnabling.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel {
namespace {

// Returns nullopt when the result has no entry for the menu, so a test can tell "left alone" apart
// from an explicit true or false.
std::optional<bool> Menu(const MenuEnabling& m, TopMenu menu) {
    auto it = m.menus.find(menu);
    return it == m.menus.end() ? std::nullopt : std::optional<bool>(it->second);
}

// The same lookup for single commands, with nullopt for a command the result does not set.
std::optional<bool> Command(const MenuEnabling& m, int command) {
    auto it = m.commands.find(command);
    return it == m.commands.end() ? std::nullopt : std::optional<bool>(it->second);
}

// States 0 and 16 enable all five top menus and 32, 48 and 50 grey them. For 49 and 21 the result
// sets none of them.
TEST(MenuEnablingTest, TopMenusAreEnabledWhenIdleAndGreyedInACall) {
    struct Case {
        int32_t state;
        std::optional<bool> file;
    } cases[] = {{0, true},   {16, true},         {32, false},       {48, false},
                 {50, false}, {49, std::nullopt}, {21, std::nullopt}};
    for (const Case& c : cases) {
        MenuInputs in;
        in.state = c.state;
        const MenuEnabling m = ComputeMenuEnabling(in);
        for (TopMenu menu :
             {TopMenu::kFile, TopMenu::kView, TopMenu::kDirectory, TopMenu::kSettings, TopMenu::kHelp})
            EXPECT_EQ(Menu(m, menu), c.file) << c.state;
    }
}

// With no directory active, the entry item offers to create one, Find Internet is greyed and the
// other entry is hidden.
TEST(MenuEnablingTest, DirectoryItemsFollowTheDirectory) {
    MenuInputs in;
    in.directoryActive = false;
    MenuEnabling m = ComputeMenuEnabling(in);
    EXPECT_STREQ(*m.yourEntryText, "Create Your &Entry...");
    EXPECT_EQ(Command(m, kCmdFindInternet), false);
    EXPECT_EQ(m.otherEntryShown, false);

    in.directoryActive = true;
    in.hasOtherEntry = true;
    m = ComputeMenuEnabling(in);
    EXPECT_STREQ(*m.yourEntryText, "Your &Entry...");
    EXPECT_EQ(Command(m, kCmdFindInternet), true);
    EXPECT_EQ(m.otherEntryShown, true);

    // In state 50 the result sets neither the entry text nor the other entry. The always-greyed
    // check takes only the command and does not depend on the inputs.
    in.state = 50;
    m = ComputeMenuEnabling(in);
    EXPECT_FALSE(m.yourEntryText.has_value());
    EXPECT_FALSE(m.otherEntryShown.has_value());
    for (int c : {kCmdViewIsdn, kCmdFindIsdn, kCmdSocksSettings, kCmdIsdnCardSettings})
        EXPECT_TRUE(IsAlwaysGreyed(c)) << c;
    // Live recording exists here: its settings are reached from the menu.
    for (int c : {kCmdFindInternet, kCmdLiveRecordSettings, kCmdGlobalSettings, kCmdAudioSettings,
                  kCmdAnswerSettings})
        EXPECT_FALSE(IsAlwaysGreyed(c)) << c;
}

// With the library panel shown, File Play stays enabled in every state listed, and the item
// buttons vary by state and selection. With the panel hidden in states 50 and 58, File Play is
// greyed and none of its items are set. Next item is left unset in states 21, 58, 22 and 59.
TEST(MenuEnablingTest, FilePlayMenuByStateAndLibraryPanel) {
    // {state, panel shown, item selected} -> File Play, Show, Play, Pause, Stop, Next
    struct Case {
        int32_t state;
        bool shown;
        bool selected;
        std::optional<bool> menu, show, play, pause, stop, next;
    } cases[] = {
        {16, true, true, true, true, true, false, false, true},
        {16, true, false, true, true, false, false, false, false},
        {50, true, true, true, false, true, false, false, true},
        {21, true, true, true, false, false, true, true, std::nullopt},
        {58, true, true, true, false, false, true, true, std::nullopt},
        {22, true, true, true, false, true, true, true, std::nullopt},
        {59, true, false, true, false, true, true, true, std::nullopt},
        {16, false, true, true, true, false, false, false, false},
        {50, false, true, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {58, false, true, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        MenuInputs in;
        in.state = c.state;
        in.libraryShown = c.shown;
        in.itemSelected = c.selected;
        const MenuEnabling m = ComputeMenuEnabling(in);
        const std::string where = std::to_string(c.state) + (c.shown ? " shown" : " hidden");
        EXPECT_EQ(Menu(m, TopMenu::kFilePlay), c.menu) << where;
        EXPECT_EQ(Command(m, kCmdShowLibrary), c.show) << where;
        EXPECT_EQ(Command(m, kCmdPlay), c.play) << where;
        EXPECT_EQ(Command(m, kCmdPause), c.pause) << where;
        EXPECT_EQ(Command(m, kCmdStop), c.stop) << where;
        EXPECT_EQ(Command(m, kCmdNextItem), c.next) << where;
    }
}

// In mini ISDN only File and Help stay enabled. The phonebook commands and the Help command are
// still greyed, even though the Help menu itself is enabled.
TEST(MenuEnablingTest, MiniIsdnGreysViewDirectorySettingsAndFilePlay) {
    MenuInputs in;
    in.miniIsdn = true;
    const MenuEnabling m = ComputeMenuEnabling(in);
    EXPECT_EQ(Menu(m, TopMenu::kFile), true);
    EXPECT_EQ(Menu(m, TopMenu::kHelp), true);
    EXPECT_EQ(Menu(m, TopMenu::kView), false);
    EXPECT_EQ(Menu(m, TopMenu::kDirectory), false);
    EXPECT_EQ(Menu(m, TopMenu::kSettings), false);
    EXPECT_EQ(Menu(m, TopMenu::kFilePlay), false);
    EXPECT_EQ(Command(m, kCmdOpenPhonebook), false);
    EXPECT_EQ(Command(m, kCmdSavePhonebookAs), false);
    EXPECT_EQ(Command(m, kCmdHelp), false);
}

// Starting from count 1, 320 ticks would reach 321. With the wrap after 300 the count ends at 21,
// which the check below confirms.
TEST(MenuEnablingTest, DirectoryMenuFlashesFrom51To99AndStopsForGood) {
    int count = 1;
    std::string lit;  // the ticks (by their count) with the title highlighted
    for (int tick = 0; tick < 320; ++tick)
        if (NextMenuFlash(count, false)) lit += std::to_string(count) + " ";
    // Bit 2 set between 51 and 99: 52-55, 60-63, ... 92-95; then the count
    // restarts after 300 and the first 20 ticks of the next round are dark.
    EXPECT_EQ(lit, "52 53 54 55 60 61 62 63 68 69 70 71 76 77 78 79 84 85 86 87 92 93 94 95 ");
    EXPECT_EQ(count, 21);

    // A true second argument returns false and sets the count to 0. After that, 400 plain ticks
    // never light the title and never move the count from 0.
    count = 60;
    EXPECT_FALSE(NextMenuFlash(count, true));
    EXPECT_EQ(count, 0);
    for (int tick = 0; tick < 400; ++tick) EXPECT_FALSE(NextMenuFlash(count, false));
    EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace kestrel
