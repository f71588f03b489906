// Tests of the destination dialog's rules (coding combos, -1 values, the
// validation messages, the fixed delay in half-second steps, auto-reconnect
// enabling) and of the bandwidth warning's countdown.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "QtTestApp.h"
#include "codec/CodingParams.h"
#include "store/DestinationKind.h"
#include "store/LanguageTable.h"
#include "store/Phonebook.h"
#include "store/Settings.h"
#include "ui/BandwidthDialog.h"
#include "ui/DirEntryDetailsDialog.h"
#include "ui/InetDestDialog.h"
#include "ui/SkinButton.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

std::vector<int> ItemData(const QComboBox& combo) {
    std::vector<int> data;
    for (int i = 0; i < combo.count(); ++i) data.push_back(combo.itemData(i).toInt());
    return data;
}

// Each test gets its own temporary folder, named from the process id and the test name, so
// concurrent runs and the tests of one run never share an INI or phonebook file.
class InetDestDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::QtApp();
        dir_ = fs::temp_directory_path() / ("kestrel-ui-dialog-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        // The settings object is made only after dir_ is known, so it lives in a unique_ptr and is
        // written to the test's own folder.
        settings_ = std::make_unique<CSettings>((dir_ / "KestrelFree.Ini").string());
        // The phonebook is only pointed at a file here; it holds no entries until a test calls
        // Add.
        book_.SetFile((dir_ / "book.Pb").string());
    }
    // Removes the folder with everything the test wrote, so no settings or phonebook survive into
    // the next test.
    void TearDown() override { fs::remove_all(dir_); }

    // Builds an internet entry named Studio B with directory id 77 and the given rate, sample rate
    // and mode; tests change fields of the returned copy before handing its address to a dialog.
    static PhonebookEntry Opus(int rate, int samplerate, int mode) {
        PhonebookEntry e = PhonebookEntry::Blank();
        PhonebookEntry::SetText(e.Name, "Studio B");
        e.Kind = DK_INTERNET;
        e.DirectoryId = 77;
        e.Coding.CodingType = CT_OPUS_MUSIC;
        e.Coding.CodingRate = rate;
        e.Coding.Samplerate = samplerate;
        e.Coding.DeviceMode = mode;
        return e;
    }
    // Selects the item holding data and emits activated by hand, as a user's pick would, because
    // setCurrentIndex alone does not emit activated; the ASSERT ends only this helper, not the
    // calling test.
    static void Choose(QComboBox& combo, int data) {
        const int index = combo.findData(data);
        ASSERT_GE(index, 0) << data;
        combo.setCurrentIndex(index);
        emit combo.activated(index);
    }

    fs::path dir_;
    std::unique_ptr<CSettings> settings_;
    CPhonebook book_;
};

TEST_F(InetDestDialogTest, CombosOfferWhatEachCodingAllows) {
    PhonebookEntry e = Opus(128000, 48000, 10);
    CInetDestDialog dialog(book_, *settings_, nullptr, false, &e);
    // Three coding types in this order; the entry's coding selects data 97, the item shown as
    // OPUS-M in the language test.
    EXPECT_EQ(ItemData(dialog.CodingCombo()), (std::vector<int>{80, 1, 97}));
    EXPECT_EQ(dialog.CodingCombo().currentData().toInt(), 97);
    // Eighteen bit rates, the first labelled 32 kbps, with the entry's 128000 current.
    EXPECT_EQ(dialog.RateCombo().count(), 18);
    EXPECT_EQ(dialog.RateCombo().currentData().toInt(), 128000);
    EXPECT_EQ(dialog.RateCombo().itemText(0), "32 kbps");
    EXPECT_EQ(ItemData(dialog.SampleRateCombo()), (std::vector<int>{48000, 24000, 16000, 12000, 8000}));
    EXPECT_EQ(ItemData(dialog.ModeCombo()), (std::vector<int>{10, 20}));
    EXPECT_EQ(dialog.ModeCombo().currentData().toInt(), 10);

    // 320 kbps takes mono away, and the mono entry's mode becomes -1.
    Choose(dialog.RateCombo(), 320000);
    // A pick is written straight into Entry(); no OK is needed to see it.
    EXPECT_EQ(dialog.Entry().Coding.CodingRate, 320000);
    EXPECT_EQ(ItemData(dialog.ModeCombo()), (std::vector<int>{20}));
    // The stored mono mode is no longer offered, so no item is current and the entry records -1
    // rather than taking stereo.
    EXPECT_EQ(dialog.ModeCombo().currentIndex(), -1);
    EXPECT_EQ(dialog.Entry().Coding.DeviceMode, -1);
    // OK does not check the mode.
    EXPECT_EQ(dialog.Validate(), "");

    // PCM: no bit rates, the PCM sample rates; 48 kHz is kept.
    Choose(dialog.CodingCombo(), 1);
    // Choosing data 1 (PCM) disables and empties the rate combo.
    EXPECT_FALSE(dialog.RateCombo().isEnabled());
    EXPECT_EQ(dialog.RateCombo().count(), 0);
    EXPECT_EQ(ItemData(dialog.SampleRateCombo()),
              (std::vector<int>{48000, 44100, 32000, 24000, 22050, 16000}));
    // 48000 is in both the Opus and the PCM lists, so it survives the switch; a rate missing from
    // the new list would become -1, as the next test shows.
    EXPECT_EQ(dialog.Entry().Coding.Samplerate, 48000);
    EXPECT_EQ(ItemData(dialog.ModeCombo()), (std::vector<int>{10, 20}));
}

// Construction alone normalizes the entry; each case gives the stored values and what Entry()
// holds right after the dialog is built.
TEST_F(InetDestDialogTest, ValuesNotOfferedBecomeDefaultsOrMinusOne) {
    struct Case {
        int type, rate, samplerate, mode;
        int wantType, wantRate, wantSamplerate, wantMode;
    } cases[] = {
        // An unknown rate becomes 128 kbps; 44.1 kHz is no Opus rate.
        {97, 100000, 44100, 20, 97, 128000, -1, 20},
        // Joint stereo and dual mono become stereo.
        {97, 192000, 48000, 21, 97, 192000, 48000, 20},
        {1, 0, 22050, 22, 1, 0, 22050, 20},
        // Another coding type becomes OPUS-M.
        {32, 256000, 48000, 10, 97, 256000, 48000, 10},
        {80, 0, 8000, 10, 80, 0, -1, 10},
    };
    for (const Case& c : cases) {
        PhonebookEntry e = Opus(c.rate, c.samplerate, c.mode);
        // The type is overwritten after Opus(), so types other than the Opus one are tried; 32 and
        // 80 show that an unlisted type becomes 97 while 80 is kept.
        e.Coding.CodingType = c.type;
        CInetDestDialog dialog(book_, *settings_, nullptr, false, &e);
        const CodingParams& got = dialog.Entry().Coding;
        EXPECT_EQ(got.CodingType, c.wantType) << c.type;
        EXPECT_EQ(got.CodingRate, c.wantRate) << c.type;
        EXPECT_EQ(got.Samplerate, c.wantSamplerate) << c.type;
        EXPECT_EQ(got.DeviceMode, c.wantMode) << c.type;
    }
}

// Validate returns the message of the first check that fails and "" when OK would be taken.
TEST_F(InetDestDialogTest, OkChecksInOrderWithTheirMessages) {
    // A sample rate of -1.
    PhonebookEntry e = Opus(128000, 44100, 20);
    {
        CInetDestDialog dialog(book_, *settings_, nullptr, false, &e);
        // 44100 is not an Opus rate, so the sample rate became -1 and that check fails first.
        EXPECT_EQ(dialog.Validate(), "Please select a samplerate");
    }
    // Auto-reconnect to another destination with none chosen.
    e = Opus(128000, 48000, 20);
    e.AutoReconnect = 1;
    PhonebookEntry::SetText(e.RedialName, "Elsewhere");
    {
        CInetDestDialog dialog(book_, *settings_, nullptr, false, &e);
        // A redial name other than the entry's own puts the choice on Other destination and
        // enables the names combo.
        EXPECT_TRUE(dialog.OtherDestination().isChecked());
        EXPECT_TRUE(dialog.RedialNames().isEnabled());
        // Only the local e changes here, after the dialog has read it; the name is set again
        // before the next dialog.
        PhonebookEntry::SetText(e.RedialName, "");
    }
    e.AutoReconnect = 1;
    e.RedialKind = DK_INTERNET;
    PhonebookEntry::SetText(e.RedialName, "Other");
    {
        CInetDestDialog dialog(book_, *settings_, nullptr, false, &e);
        // The names combo has nothing chosen: the target id becomes -1; the
        // stored name still names a target.
        EXPECT_EQ(dialog.Validate(), "");
        // The phonebook is still empty, so no name is chosen and the id becomes -1, that is all
        // bits set as a uint32_t.
        EXPECT_EQ(dialog.Entry().RedialEntryId, static_cast<uint32_t>(-1));
    }
    // Same destination: the entry names itself.
    PhonebookEntry::SetText(e.RedialName, "");
    {
        // An empty redial name with auto-reconnect on selects Same destination, and Validate fills
        // in the entry's own name.
        CInetDestDialog dialog(book_, *settings_, nullptr, false, &e);
        EXPECT_TRUE(dialog.SameDestination().isChecked());
        EXPECT_FALSE(dialog.RedialNames().isEnabled());
        EXPECT_EQ(dialog.Validate(), "");
        EXPECT_EQ(PhonebookEntry::Text(dialog.Entry().RedialName), "Studio B");
        // Unchecking auto-reconnect disables the destination choice as well.
        dialog.AutoReconnectBox().setChecked(false);
        EXPECT_FALSE(dialog.SameDestination().isEnabled());
    }
    // A new entry for a contact already in the phonebook, even under another name.
    book_.Add(Opus(128000, 48000, 20));
    {
        CInetDestDialog dialog(book_, *settings_, nullptr, false, nullptr);
        // The contact's id 77 equals the DirectoryId of the entry just added, so it is found as a
        // duplicate although its name differs.
        dialog.SetContact({{"id", "77"}, {"ip", "192.0.2.9"}, {"name", "Renamed"}});
        EXPECT_EQ(dialog.Validate(), "This entry is already in your phonebook.");
    }
    // Editing the existing entry is never refused for that.
    PhonebookEntry stored = book_.Entries().front();
    CInetDestDialog edit(book_, *settings_, nullptr, false, &stored);
    // The edited entry carries the same directory id as its own phonebook entry, which is not
    // counted as a duplicate.
    EXPECT_EQ(edit.Validate(), "");
}

TEST_F(InetDestDialogTest, FixedDelayIsEditedInHalfSecondSteps) {
    struct Case {
        int stored, steps, afterOk;
    } cases[] = {{0, 1, 500}, {45000, 60, 30000}, {1500, 3, 1500}, {1700, 3, 1500}};
    for (const Case& c : cases) {
        PhonebookEntry e = Opus(128000, 48000, 20);
        e.FixedDelayMs = c.stored;
        CInetDestDialog dialog(book_, *settings_, nullptr, false, &e);
        EXPECT_EQ(dialog.FixedDelaySteps(), c.steps) << c.stored;
        // accept() writes the steps back as milliseconds; the entry is checked only after the
        // dialog reports Accepted.
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Entry().FixedDelayMs, c.afterOk) << c.stored;
    }
    // OK keeps the coding as the next new entry's default.
    EXPECT_EQ(settings_->GetLastCodingType(DK_INTERNET), 97);
    // The settings hold what the last accepted dialog had: type 97 at 128000.
    EXPECT_EQ(settings_->GetLastCodingRate(DK_INTERNET), 128000);
}

TEST_F(InetDestDialogTest, NewEntryTakesTheStoredDefaultsAndTheContact) {
    settings_->SetLastCodingType(DK_INTERNET, 1);
    settings_->SetLastSamplerate(DK_INTERNET, 32000);
    settings_->SetLastDeviceMode(DK_INTERNET, 20);
    CInetDestDialog dialog(book_, *settings_, nullptr, false, nullptr);
    // Details cannot be shown before a contact has been set.
    EXPECT_FALSE(dialog.DetailsButton().isEnabled());  // no contact yet
    dialog.SetContact({{"id", "12"}, {"ip", "198.51.100.4"}, {"name", "Reporter 1"}, {"location", "Field"}});
    // "Show all Details" shows the contact, for reading only.
    ASSERT_TRUE(dialog.DetailsButton().isEnabled());
    QString shown;
    // The details dialog opens modally inside click(), which does not return until it closes; this
    // 10 ms timer runs in that nested loop, reads the shown fields, closes the dialog and deletes
    // itself once it has found it.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, &shown] {
        auto* details = qobject_cast<CDirEntryDetailsDialog*>(QApplication::activeModalWidget());
        // Until the modal details dialog is active, each tick does nothing and the timer keeps
        // running.
        if (!details) return;
        shown = details->Shown("name") + "|" + details->Shown("location");
        // An ASSERT here leaves only the lambda, not the test.
        ASSERT_NE(details->CloseButton(), nullptr);
        details->CloseButton()->click();
        poll->deleteLater();
    });
    poll->start(10);
    dialog.DetailsButton().click();
    // shown is already set when click() returns, because the timer ran inside the modal loop.
    EXPECT_EQ(shown, "Reporter 1|Field");
    const PhonebookEntry& e = dialog.Entry();
    EXPECT_EQ(e.Kind, DK_INTERNET);
    EXPECT_EQ(e.Coding.CodingType, 1);
    EXPECT_EQ(e.Coding.Samplerate, 32000);
    EXPECT_EQ(e.DirectoryId, 12);
    EXPECT_EQ(PhonebookEntry::Text(e.InetAddress), "198.51.100.4");
    // The contact gave no port, so the entry has 5007.
    EXPECT_EQ(e.InetPort, 5007);
    EXPECT_EQ(e.NameText(), "Reporter 1");
    EXPECT_TRUE(dialog.Type1().isChecked());
    // Validate fills in the PCM rate from its parameters: 32000 × 16 × 2 = 1024000, checked next.
    EXPECT_EQ(dialog.Validate(), "");
    // PCM's rate follows from its parameters.
    EXPECT_EQ(dialog.Entry().Coding.CodingRate, 32000 * 16 * 2);
}

TEST_F(InetDestDialogTest, ALoadedLanguageTranslatesTheTextsAndSwitchesTooltipsOff) {
    PhonebookEntry e = Opus(128000, 48000, 10);
    {
        CInetDestDialog english(book_, *settings_, nullptr, false, &e);
        EXPECT_EQ(english.Type1().text(), "Type 1: very low delay (fine in most cases).");
        // Without a loaded language the radio button has a tooltip.
        EXPECT_FALSE(english.Type1().toolTip().isEmpty());
    }
    // The language file comes from the directory the build defines as KESTREL_LANG_DIR.
    ASSERT_TRUE(LoadLanguage(KESTREL_LANG_DIR "/Deutsch.lng", false, nullptr));
    {
        CInetDestDialog german(book_, *settings_, nullptr, false, &e);
        EXPECT_EQ(german.Type1().text(), "Typ 1: sehr geringe Verzögerung (meist richtig).");
        // A loaded language empties the tooltips.
        EXPECT_TRUE(german.Type1().toolTip().isEmpty());
        EXPECT_EQ(german.ModeCombo().itemText(0), "Mono - nur Sprache");
        // Never translated.
        EXPECT_EQ(german.CodingCombo().itemText(2), "OPUS-M");
        // Changing e after german was built affects only the dialog built next.
        e.Coding.Samplerate = 44100;
        CInetDestDialog invalid(book_, *settings_, nullptr, false, &e);
        EXPECT_EQ(invalid.Validate(), "Bitte eine Abtastrate wählen");
    }
    // The language stays loaded for dialogs built later until it is unloaded, so it is dropped
    // before other tests run.
    UnloadLanguage();
}

TEST(BandwidthDialogTest, ShowsTheRatesAndHangsUpAfterThirtySeconds) {
    test::QtApp();
    CBandwidthDialog dialog(211200, 150000, 98000);
    // Rates are shown in whole kbps: 211200 → 211, 150000 → 150, 98000 → 98.
    EXPECT_EQ(dialog.NeededText(), "211 kbps (incl protocol overhead)");
    EXPECT_EQ(dialog.MeasuredText(), "RX: 150 kbps, TX: 98 kbps");
    // Each Tick counts one second down; after kAnswerSeconds − 1 ticks no result is set and one
    // second is left, and the last tick sets kDisconnect.
    for (int i = 0; i < CBandwidthDialog::kAnswerSeconds - 1; ++i) dialog.Tick();
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(dialog.SecondsLeft(), 1);
    dialog.Tick();
    EXPECT_EQ(dialog.result(), CBandwidthDialog::kDisconnect);
}

}  // namespace
}  // namespace kestrel
