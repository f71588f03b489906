// Tests of the global settings dialog: what it shows, the destination combo
// and its enabling, and what OK stores.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QtTestApp.h"
#include "store/DestinationKind.h"
#include "store/Phonebook.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"
#include "store/TempDir.h"
#include "ui/FolderField.h"
#include "ui/GlobalSettingsDialog.h"

namespace kestrel {
namespace {

class GlobalSettingsDialogTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        test::QtApp();
        settings_ = std::make_unique<CSettings>(PathOf("KestrelFree.Ini"));
        registry_ = std::make_unique<CRegistryKey>(PathOf("registry.ini"));
        ASSERT_TRUE(registry_->Open());
        book_.SetFile(PathOf("book.Pb"));
        studio_ = Add("Studio B", DK_INTERNET);
        Add("Old line", DK_ISDN);  // not an Internet destination: not offered
        newsroom_ = Add("Newsroom", DK_INTERNET);
    }
    uint32_t Add(const char* name, int32_t kind) {
        PhonebookEntry e = PhonebookEntry::Blank();
        PhonebookEntry::SetText(e.Name, name);
        e.Kind = kind;
        return book_.Add(e);
    }
    std::unique_ptr<CSettings> settings_;
    std::unique_ptr<CRegistryKey> registry_;
    CPhonebook book_;
    uint32_t studio_ = 0, newsroom_ = 0;
};

// Each case stores the auto-dial flag and the stored entry ID, then builds a new dialog. The combo
// is enabled exactly when auto dial is on. Entry 999 matches no phonebook entry and -1 names none,
// so both show an empty current text while the combo still holds its two items.
TEST_F(GlobalSettingsDialogTest, OpeningShowsTheSettingsAndTheStartUpDestination) {
    settings_->SetMainIDString("Studio A");
    settings_->SetLibraryLocation("/srv/jingles");
    struct Case {
        int autoDial;
        int entry;  // Main-AutoDialEntry
        const char* selected;
        bool comboEnabled;
    } cases[] = {
        {1, static_cast<int>(newsroom_), "Newsroom", true},
        {0, static_cast<int>(studio_), "Studio B", false},
        // An entry that is gone, or none, selects nothing.
        {1, 999, "", true},
        {1, -1, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        settings_->SetMainAutoDial(c.autoDial);
        registry_->SetMainAutoDialEntry(c.entry);
        // The dialog is built only after the values are stored, so each pass checks what
        // construction reads in.
        CGlobalSettingsDialog dialog(*settings_, *registry_, book_);
        EXPECT_EQ(dialog.IdEdit().text(), "Studio A");
        EXPECT_EQ(dialog.Location().Path(), "/srv/jingles");
        EXPECT_EQ(dialog.AutoDialBox().isChecked(), c.autoDial != 0);
        // The count is two in every case: only the two Internet entries are offered, whatever
        // entry is stored, and the ISDN entry never is.
        EXPECT_EQ(dialog.DestinationCombo().count(), 2);
        EXPECT_EQ(dialog.DestinationCombo().currentText(), c.selected);
        EXPECT_EQ(dialog.DestinationCombo().isEnabled(), c.comboEnabled);
    }
}

// With the fixture's untouched settings, auto dial starts off, so the combo starts disabled.
// Toggling the box switches the combo's enabling straight away, with the dialog still open.
TEST_F(GlobalSettingsDialogTest, AutoConnectBoxEnablesTheComboAtOnce) {
    CGlobalSettingsDialog dialog(*settings_, *registry_, book_);
    EXPECT_FALSE(dialog.DestinationCombo().isEnabled());
    dialog.AutoDialBox().setChecked(true);
    EXPECT_TRUE(dialog.DestinationCombo().isEnabled());
    dialog.AutoDialBox().setChecked(false);
    EXPECT_FALSE(dialog.DestinationCombo().isEnabled());
}

// The inner scope destroys the rejected dialog before the check. The ID stays empty because reject
// writes nothing back to the fresh settings file.
TEST_F(GlobalSettingsDialogTest, OkStoresTheDialogAndCancelNothing) {
    {
        CGlobalSettingsDialog dialog(*settings_, *registry_, book_);
        dialog.IdEdit().setText("Changed");
        dialog.reject();
    }
    EXPECT_EQ(settings_->GetMainIDString(), "");

    CGlobalSettingsDialog dialog(*settings_, *registry_, book_);
    // The edit box cuts the text at 39 characters.
    dialog.IdEdit().setText(QString(45, 'x'));
    dialog.Location().Edit().setText("/srv/library");
    dialog.AutoDialBox().setChecked(true);
    // The combo is chosen by its text, but what gets stored is the phonebook ID returned by Add,
    // not the combo row.
    dialog.DestinationCombo().setCurrentIndex(dialog.DestinationCombo().findText("Studio B"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // 45 characters are typed and only 39 reach the settings.
    EXPECT_EQ(settings_->GetMainIDString(), std::string(39, 'x'));
    EXPECT_EQ(settings_->GetLibraryLocation(), "/srv/library");
    EXPECT_EQ(settings_->GetMainAutoDial(), 1);
    EXPECT_EQ(registry_->GetMainAutoDialEntry(), static_cast<int>(studio_));

    // No destination selected stores -1.
    CGlobalSettingsDialog none(*settings_, *registry_, book_);
    none.AutoDialBox().setChecked(false);
    // Index -1 clears the combo's selection, and accepting then stores -1 as the entry.
    none.DestinationCombo().setCurrentIndex(-1);
    none.accept();
    EXPECT_EQ(settings_->GetMainAutoDial(), 0);
    EXPECT_EQ(registry_->GetMainAutoDialEntry(), -1);
}

// Language files are looked for under lang relative to the current directory, so the test creates
// lang in the temp dir and changes into it. notes.txt is not a .lng file, so it is not offered.
// English is always the first item and is stored as an empty string.
TEST_F(GlobalSettingsDialogTest, LanguageComboOffersTheLanguageFilesAndStoresTheChoice) {
    std::filesystem::create_directories(PathOf("lang"));
    std::ofstream(PathOf("lang/Deutsch.lng")) << "x";
    std::ofstream(PathOf("lang/Svenska.lng")) << "x";
    std::ofstream(PathOf("lang/notes.txt")) << "x";
    // The old working directory is kept so it can be restored at the end, for the tests that run
    // after this one.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(PathOf(""));
    struct Case {
        const char* stored;
        std::vector<QString> items;
        const char* selected;
    } cases[] = {
        {"", {"English", "Deutsch", "Svenska"}, "English"},
        {"lang/Svenska.lng", {"English", "Deutsch", "Svenska"}, "Svenska"},
        // A file elsewhere stays offered.
        {"/opt/kestrel/Dansk.lng",
         {"English", "Deutsch", "Svenska", "/opt/kestrel/Dansk.lng"},
         "/opt/kestrel/Dansk.lng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        settings_->SetMainLanguage(c.stored);
        CGlobalSettingsDialog dialog(*settings_, *registry_, book_);
        std::vector<QString> items;
        for (int i = 0; i < dialog.LanguageCombo().count(); ++i)
            items.push_back(dialog.LanguageCombo().itemText(i));
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(dialog.LanguageCombo().currentText(), c.selected);
    }
    CGlobalSettingsDialog dialog(*settings_, *registry_, book_);
    // Picking Deutsch stores its path relative to the working directory. Picking row 0, English,
    // stores an empty string.
    dialog.LanguageCombo().setCurrentIndex(dialog.LanguageCombo().findText("Deutsch"));
    dialog.accept();
    EXPECT_EQ(settings_->GetMainLanguage(), "lang/Deutsch.lng");
    CGlobalSettingsDialog english(*settings_, *registry_, book_);
    english.LanguageCombo().setCurrentIndex(0);
    english.accept();
    EXPECT_EQ(settings_->GetMainLanguage(), "");
    std::filesystem::current_path(before);
}

// The splash box shows the inverse of NoSplash. Stored delays of -5 and 100000 are shown as 0 and
// 3600, the ends of the spin box's range.
TEST_F(GlobalSettingsDialogTest, StartDelayAndSplash) {
    struct Case {
        int stored;
        int noSplash;
        int shown;  // a delay outside the box's range stops at its end
        bool splash;
    } cases[] = {{0, 0, 0, true}, {45, 1, 45, false}, {-5, 0, 0, true}, {100000, 0, 3600, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        settings_->SetMainStartDelay(c.stored);
        settings_->SetMainNoSplash(c.noSplash);
        CGlobalSettingsDialog dialog(*settings_, *registry_, book_);
        EXPECT_EQ(dialog.StartDelay().value(), c.shown);
        EXPECT_EQ(dialog.SplashBox().isChecked(), c.splash);
    }
    CGlobalSettingsDialog dialog(*settings_, *registry_, book_);
    dialog.StartDelay().setValue(20);
    // Accepting with the splash box unchecked writes NoSplash as 1.
    dialog.SplashBox().setChecked(false);
    dialog.accept();
    EXPECT_EQ(settings_->GetMainStartDelay(), 20);
    EXPECT_EQ(settings_->GetMainNoSplash(), 1);
}

}  // namespace
}  // namespace kestrel
