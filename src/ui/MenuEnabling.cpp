// Which of the main window's menus and commands are enabled in each state.
#include "ui/MenuEnabling.h"

namespace kestrel {

// Decides the menu-bar titles and commands from a MenuInputs snapshot. IsAlwaysGreyed lists the
// commands nothing enables. ComputeMenuEnabling returns only the entries that the state decides,
// so the caller leaves the others unchanged. NextMenuFlash advances the flashing counter of the
// directory title by one tick.
bool IsAlwaysGreyed(int command) {
    switch (command) {
        case kCmdViewIsdn:
        case kCmdViewMulticast:
        case kCmdViewLegacy:
        case kCmdFindIsdn:
        case kCmdIsdnCardSettings:
        case kCmdSocksSettings:
            return true;
        default:
            return false;
    }
}

MenuEnabling ComputeMenuEnabling(const MenuInputs& in) {
    MenuEnabling out;
    const int32_t s = in.state;
    // States 0 and 16 are idle, and 32, 48 and 50 are in a call. In both groups every main title
    // is set, but enabled only when idle. Any other state leaves the titles as they were.
    const bool idle = s == 0 || s == 16;
    const bool inCall = s == 32 || s == 48 || s == 50;
    if (idle || inCall) {
        for (TopMenu m :
             {TopMenu::kFile, TopMenu::kView, TopMenu::kDirectory, TopMenu::kSettings, TopMenu::kHelp})
            out.menus[m] = idle;
    }
    if (idle) {
        out.yourEntryText = in.directoryActive ? "Your &Entry..." : "Create Your &Entry...";
        out.commands[kCmdFindInternet] = in.directoryActive;
        out.otherEntryShown = in.directoryActive && in.hasOtherEntry;
        // Over the idle settings, miniIsdn greys three more titles and three commands.
        if (in.miniIsdn) {
            out.menus[TopMenu::kView] = false;
            out.menus[TopMenu::kDirectory] = false;
            out.menus[TopMenu::kSettings] = false;
            out.commands[kCmdOpenPhonebook] = false;
            out.commands[kCmdSavePhonebookAs] = false;
            out.commands[kCmdHelp] = false;
        } else {
            out.commands[kCmdOpenPhonebook] = true;
            out.commands[kCmdSavePhonebookAs] = true;
            out.commands[kCmdHelp] = true;
        }
    }

    // File Play.
    if (in.miniIsdn) {
        out.menus[TopMenu::kFilePlay] = false;
    } else if (in.libraryShown) {
        out.menus[TopMenu::kFilePlay] = true;
        // With the library shown: 16 and 50 enable the item commands only for a selection; 21 and
        // 58 allow Pause and Stop; 22 and 59 also allow Play. Other states change no commands.
        if (s == 16 || s == 50) {
            out.commands[kCmdShowLibrary] = s == 16;
            out.commands[kCmdPlay] = in.itemSelected;
            out.commands[kCmdPreviousItem] = in.itemSelected;
            out.commands[kCmdNextItem] = in.itemSelected;
            out.commands[kCmdPause] = false;
            out.commands[kCmdStop] = false;
        } else if (s == 21 || s == 58) {
            out.commands[kCmdShowLibrary] = false;
            out.commands[kCmdPlay] = false;
            out.commands[kCmdPause] = true;
            out.commands[kCmdStop] = true;
        } else if (s == 22 || s == 59) {
            out.commands[kCmdShowLibrary] = false;
            out.commands[kCmdPlay] = true;
            out.commands[kCmdPause] = true;
            out.commands[kCmdStop] = true;
        }
    } else if (s == 50 || s == 58 || s == 59) {
        out.menus[TopMenu::kFilePlay] = false;
    } else {
        out.menus[TopMenu::kFilePlay] = true;
        out.commands[kCmdShowLibrary] = true;
        for (int c : {kCmdPlay, kCmdPause, kCmdStop, kCmdPreviousItem, kCmdNextItem}) out.commands[c] = false;
    }
    return out;
}

bool NextMenuFlash(int& count, bool stop) {
    if (count == 0) return false;
    if (stop) {
        count = 0;
        return false;
    }
    // Example: 55 is binary 110111, so bit 2 is set and the title is lit; 56 is 111000, so it is
    // not. Within 51 to 99 the title is lit four ticks in eight.
    count = count >= 300 ? 1 : count + 1;
    return count >= 51 && count <= 99 && (count & 4) != 0;
}

}  // namespace kestrel
