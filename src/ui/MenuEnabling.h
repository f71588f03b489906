// Which of the main window's menus and commands are enabled in each state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace kestrel {

// The main window's command identifiers.
enum MenuCommand : int {
    kCmdExit = 2,
    kCmdAlwaysOnTop = 100,
    kCmdPlay = 1816,
    kCmdStop = 1817,
    kCmdPause = 1818,
    kCmdNextItem = 1819,
    kCmdPreviousItem = 1820,
    kCmdSelectItemFirst = 1827,  // Ctrl+1 ... Ctrl+9, Ctrl+0: select library item 1 ... 10
    kCmdSelectItemLast = 1836,
    kCmdVoiceOver = 1837,  // F4
    kCmdAbout = 40001,
    kCmdHelp = 40003,
    kCmdViewIsdn = 40004,
    kCmdViewLegacy = 40005,
    kCmdViewMulticast = 40006,
    kCmdOpenPhonebook = 40008,
    kCmdSavePhonebookAs = 40009,
    kCmdGlobalSettings = 40010,
    kCmdAudioSettings = 40012,
    kCmdAnswerSettings = 40013,
    kCmdShowLibrary = 40014,
    kCmdSocksSettings = 40022,
    kCmdLiveRecordSettings = 40029,
    kCmdCheckUpdates = 40032,
    kCmdViewInternet = 40033,
    kCmdYourEntry = 40034,
    kCmdFindInternet = 40035,
    kCmdFindIsdn = 40036,
    kCmdEnableLegacy = 40037,
    kCmdEnableMulticast = 40039,
    kCmdOtherEntry = 40040,
    kCmdIsdnCardSettings = 40041,
};

// The menu-bar titles.
enum class TopMenu { kFile, kView, kFilePlay, kDirectory, kSettings, kHelp };

struct MenuInputs {
    int32_t state = 16;
    bool miniIsdn = false;
    bool libraryShown = false;
    bool itemSelected = false;     // a library item is selected
    bool directoryActive = false;  // the Shared Directory is active for the user and enabled
    bool hasOtherEntry = false;    // the user has a second directory entry
};

// What the rules decide; a title or command they leave alone is absent.
struct MenuEnabling {
    std::map<TopMenu, bool> menus;
    std::map<int, bool> commands;
    // The text of kCmdYourEntry, and whether kCmdOtherEntry is in the menu
    // (both decided only in states 0 and 16).
    std::optional<const char*> yourEntryText;
    std::optional<bool> otherEntryShown;
};

// The commands that are greyed for good: nothing enables them.
bool IsAlwaysGreyed(int command);

MenuEnabling ComputeMenuEnabling(const MenuInputs& in);

// One 30 ms tick of the Shared Directory menu title's flashing; returns
// whether the title is highlighted. count starts at 1 and 0 ends the
// flashing for good, which stop does (the directory is active, or flashing
// is switched off). Otherwise the count goes up by one each tick and back to
// 1 after 300; from 51 to 99 the title is highlighted on the ticks whose
// count has bit 2 set.
bool NextMenuFlash(int& count, bool stop);

}  // namespace kestrel
