// Tests of the answer settings dialog: the port combo and its edit box, the
// combos each compression offers, the enabling rules of the same-settings
// box, the validation messages and what OK stores.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QtTestApp.h"
#include "store/DestinationKind.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"
#include "store/TempDir.h"
#include "ui/AnswerSettingsDialog.h"
#include "ui/ConnectionSettingsPage.h"

namespace kestrel {
namespace {

using Dialog = CAnswerSettingsDialog;

// Each item's data as int, in combo order, so a whole combo can be compared at once.
std::vector<int> ItemData(const QComboBox& combo) {
    std::vector<int> data;
    for (int i = 0; i < combo.count(); ++i) data.push_back(combo.itemData(i).toInt());
    return data;
}

// The expected item data of the rate and sample rate combos, in display order.
const std::vector<int> kOpusRates = {32000,  40000,  48000,  56000,  64000,  80000,  96000,
                                     112000, 128000, 144000, 160000, 192000, 224000, 256000};
const std::vector<int> kPcmSampleRates = {48000, 44100, 32000, 24000, 22050, 16000};
const std::vector<int> kOpusSampleRates = {48000, 24000, 16000, 12000, 8000};

class AnswerSettingsDialogTest : public test::TempDirTest {
protected:
    // Each test has its own temporary directory, so the settings and registry files start empty;
    // QtApp provides the application the widgets need.
    void SetUp() override {
        TempDirTest::SetUp();
        test::QtApp();
        settings_ = std::make_unique<CSettings>(PathOf("KestrelFree.Ini"));
        registry_ = std::make_unique<CRegistryKey>(PathOf("registry.ini"));
        ASSERT_TRUE(registry_->Open());
    }
    // The dialog reads the stored answer coding when it is built, so tests call this before
    // building each dialog.
    void Answer(int type, int rate, int samplerate, int mode, int same) {
        settings_->SetAnswerCodingType(DK_INTERNET, type);
        settings_->SetAnswerCodingRate(DK_INTERNET, rate);
        settings_->SetAnswerSamplerate(DK_INTERNET, samplerate);
        settings_->SetAnswerDeviceMode(DK_INTERNET, mode);
        settings_->SetAnswerSameSettings(DK_INTERNET, same);
    }
    // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so it
    // is emitted here to run the dialog's handlers as a click would.
    static void Choose(QComboBox& combo, int data) {
        const int index = combo.findData(data);
        ASSERT_GE(index, 0) << data;
        combo.setCurrentIndex(index);
        emit combo.activated(index);
    }
    std::unique_ptr<CSettings> settings_;
    std::unique_ptr<CRegistryKey> registry_;
};

TEST_F(AnswerSettingsDialogTest, PortComboSelectsTheStoredPortOrOther) {
    struct Case {
        int stored;
        const char* selected;
        const char* edit;  // the edit box's text
        bool editEnabled;
    } cases[] = {
        {0, "Auto", "", false},
        {5107, "5107", "", false},
        {8207, "8207", "", false},
        {6000, "Other->", "6000", true},
        // -1 is the data of "Other->", not a port.
        {-1, "Other->", "-1", true},
    };
    // A stored port in the list is selected directly; any other value selects "Other->" and shows
    // it in the enabled edit box.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        registry_->SetINetPortNumber(c.stored);
        Dialog dialog(*settings_, *registry_);
        EXPECT_EQ(dialog.Tabs().count(), 2);
        EXPECT_EQ(dialog.Tabs().tabText(0), "Internet Network");
        EXPECT_EQ(dialog.Tabs().tabText(1), "Connection");
        // The data is 0 for Auto, six fixed ports, then -1 for "Other->".
        EXPECT_EQ(ItemData(dialog.PortCombo()),
                  (std::vector<int>{0, 5007, 5107, 5207, 8007, 8107, 8207, -1}));
        EXPECT_EQ(dialog.PortCombo().currentText(), c.selected);
        EXPECT_EQ(dialog.PortEdit().text(), c.edit);
        EXPECT_EQ(dialog.PortEdit().isEnabled(), c.editEnabled);
    }
    // The edit box follows the combo at once.
    registry_->SetINetPortNumber(0);
    Dialog dialog(*settings_, *registry_);
    // setCurrentIndex without activated already enables and disables the edit box.
    dialog.PortCombo().setCurrentIndex(dialog.PortCombo().findData(-1));
    EXPECT_TRUE(dialog.PortEdit().isEnabled());
    dialog.PortCombo().setCurrentIndex(1);
    EXPECT_FALSE(dialog.PortEdit().isEnabled());
}

TEST_F(AnswerSettingsDialogTest, OpeningShowsTheStoredCoding) {
    struct Case {
        const char* name;
        int type, rate, samplerate, mode;
        int compression;  // data of the selection, 0 for none
        std::vector<int> rates;
        int rate_;
        std::vector<int> sampleRates;
        int samplerate_;  // -1: none selected
        int checkedMode;
    } cases[] = {
        {"OPUS-M", 97, 96000, 24000, 21, 97, kOpusRates, 96000, kOpusSampleRates, 24000, 21},
        // A rate not offered selects 128 kbps.
        {"OPUS-M, odd values", 97, 100000, 16000, 22, 97, kOpusRates, 128000, kOpusSampleRates, 16000, 22},
        {"OPUS-M, 96 kHz stored", 97, 64000, 96000, 20, 97, kOpusRates, 64000, kOpusSampleRates, 48000, 20},
        {"OPUS-M, 44.1 kHz stored", 97, 64000, 44100, 20, 97, kOpusRates, 64000, kOpusSampleRates, -1, 20},
        {"PCM", 1, 0, 22050, 20, 1, {}, -1, kPcmSampleRates, 22050, 20},
        // Half of 96 kHz.
        {"PCM, 96 kHz stored", 1, 0, 96000, 10, 1, {}, -1, kPcmSampleRates, 48000, 10},
        // Another coding selects no compression; any other mode is mono.
        {"lossless", 80, 0, 48000, 11, 0, {}, -1, {}, -1, 10},
    };
    // Compression data is 97 for OPUS-M and 1 for PCM. A stored 96 kHz shows as 48 kHz, while 44.1
    // kHz, having no half in the Opus list, selects nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer(c.type, c.rate, c.samplerate, c.mode, 0);
        Dialog dialog(*settings_, *registry_);
        // Index -1 means no compression selected, shown as 0.
        EXPECT_EQ(dialog.CompressionCombo().currentIndex() < 0
                      ? 0
                      : dialog.CompressionCombo().currentData().toInt(),
                  c.compression);
        EXPECT_EQ(ItemData(dialog.RateCombo()), c.rates);
        if (c.rate_ > 0) {
            EXPECT_EQ(dialog.RateCombo().currentData().toInt(), c.rate_);
        }
        EXPECT_EQ(ItemData(dialog.SampleRateCombo()), c.sampleRates);
        EXPECT_EQ(
            dialog.SampleRateCombo().currentIndex() < 0 ? -1 : dialog.SampleRateCombo().currentData().toInt(),
            c.samplerate_);
        // ModeRadio is looked up by mode value: 10, 20, 21 or 22.
        EXPECT_TRUE(dialog.ModeRadio(c.checkedMode).isChecked());
    }
}

TEST_F(AnswerSettingsDialogTest, SameSettingsBoxDecidesWhatCanBeChosen) {
    struct Case {
        int same;
        int type;
        bool forceMono, compression, rate, sampleRate, mono, stereo, joint, dual;
    } cases[] = {
        {1, 97, true, false, false, false, false, false, false, false},
        {1, 1, true, false, false, false, false, false, false, false},
        {0, 97, false, true, true, true, true, true, true, true},
        {0, 1, false, true, false, true, true, true, false, false},
    };
    // With the same-settings box checked, only force-mono is enabled and every coding control is
    // off; unchecked, the reverse holds. PCM also disables the rate combo and the joint and dual
    // modes.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.same) + " " + std::to_string(c.type));
        Answer(c.type, 128000, 48000, 20, c.same);
        Dialog dialog(*settings_, *registry_);
        EXPECT_TRUE(dialog.SameSettingsBox().isEnabled());
        EXPECT_EQ(dialog.ForceMonoBox().isEnabled(), c.forceMono);
        EXPECT_EQ(dialog.CompressionCombo().isEnabled(), c.compression);
        EXPECT_EQ(dialog.RateCombo().isEnabled(), c.rate);
        EXPECT_EQ(dialog.SampleRateCombo().isEnabled(), c.sampleRate);
        EXPECT_EQ(dialog.ModeRadio(10).isEnabled(), c.mono);
        EXPECT_EQ(dialog.ModeRadio(20).isEnabled(), c.stereo);
        EXPECT_EQ(dialog.ModeRadio(21).isEnabled(), c.joint);
        EXPECT_EQ(dialog.ModeRadio(22).isEnabled(), c.dual);
    }
    // Toggling the box applies the rules at once.
    Answer(97, 128000, 48000, 20, 0);
    Dialog dialog(*settings_, *registry_);
    // Checking the box runs the enabling rules at once, with no reopen.
    dialog.SameSettingsBox().setChecked(true);
    EXPECT_FALSE(dialog.CompressionCombo().isEnabled());
    EXPECT_TRUE(dialog.ForceMonoBox().isEnabled());
    dialog.SameSettingsBox().setChecked(false);
    EXPECT_TRUE(dialog.RateCombo().isEnabled());
    EXPECT_FALSE(dialog.ForceMonoBox().isEnabled());
}

TEST_F(AnswerSettingsDialogTest, ChangingTheCompressionRefillsTheCombos) {
    // Starts at OPUS-M, 192000, 24 kHz, joint stereo.
    Answer(97, 192000, 24000, 21, 0);
    Dialog dialog(*settings_, *registry_);
    // PCM: no rates, the PCM sample rates (24 kHz kept), and joint stereo
    // becomes stereo.
    Choose(dialog.CompressionCombo(), 1);
    EXPECT_EQ(dialog.RateCombo().count(), 0);
    EXPECT_FALSE(dialog.RateCombo().isEnabled());
    EXPECT_EQ(ItemData(dialog.SampleRateCombo()), kPcmSampleRates);
    EXPECT_EQ(dialog.SampleRateCombo().currentData().toInt(), 24000);
    EXPECT_TRUE(dialog.ModeRadio(20).isChecked());
    // The joint radio is also disabled under PCM, not only unchecked.
    EXPECT_FALSE(dialog.ModeRadio(21).isEnabled());

    // Back to OPUS-M: the rate chosen before comes back.
    Choose(dialog.SampleRateCombo(), 22050);
    Choose(dialog.CompressionCombo(), 97);
    // The rate survives the stretch under PCM, when the rate combo was empty.
    EXPECT_EQ(dialog.RateCombo().currentData().toInt(), 192000);
    // 22.05 kHz is no Opus rate, nor 44.1 kHz; half of it neither.
    EXPECT_EQ(dialog.SampleRateCombo().currentIndex(), -1);
    // Validate gives the first problem as text, or empty text when all is well.
    EXPECT_EQ(dialog.Validate(), "Please select a samplerate");

    // Dual mono is no PCM mode either.
    dialog.ModeRadio(22).setChecked(true);
    Choose(dialog.CompressionCombo(), 1);
    // Switching to PCM turns dual mono into stereo as it does joint.
    EXPECT_TRUE(dialog.ModeRadio(20).isChecked());
}

TEST_F(AnswerSettingsDialogTest, ValidationMessages) {
    struct Case {
        const char* name;
        int type;
        int same;
        bool clearRate, clearSampleRate;
        const char* port;  // typed with "Other->"; nullptr keeps "Auto"
        const char* message;
    } cases[] = {
        {"all chosen", 97, 0, false, false, nullptr, ""},
        {"no rate", 97, 0, true, false, nullptr, "Please select a coding rate"},
        {"no sample rate", 97, 0, false, true, nullptr, "Please select a samplerate"},
        {"PCM needs no rate", 1, 0, true, false, nullptr, ""},
        {"same settings need neither", 97, 1, true, true, nullptr, ""},
        {"an empty port is automatic", 97, 0, false, false, "", ""},
        {"the largest port", 97, 0, false, false, "65535", ""},
        {"a port too large", 97, 0, false, false, "65536",
         "Please enter a port number up to 65535 (0: automatic)"},
    };
    // Clearing a combo means index -1; ports are typed after selecting "Other->". An empty port
    // counts as automatic, 65535 is accepted and 65536 is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode 10 (mono) is valid for both codings, so only the case's own change matters.
        Answer(c.type, 128000, 48000, 10, c.same);
        Dialog dialog(*settings_, *registry_);
        if (c.clearRate) dialog.RateCombo().setCurrentIndex(-1);
        if (c.clearSampleRate) dialog.SampleRateCombo().setCurrentIndex(-1);
        if (c.port) {
            dialog.PortCombo().setCurrentIndex(dialog.PortCombo().findData(-1));
            dialog.PortEdit().setText(c.port);
        }
        EXPECT_EQ(dialog.Validate(), c.message);
    }
}

TEST_F(AnswerSettingsDialogTest, OkStoresThePage) {
    Answer(97, 128000, 48000, 20, 1);
    registry_->SetINetPortNumber(5007);
    {
        // Cancel stores nothing.
        Dialog dialog(*settings_, *registry_);
        dialog.PortCombo().setCurrentIndex(0);
        dialog.SameSettingsBox().setChecked(false);
        // reject throws the edits away; the stored values are checked right after.
        dialog.reject();
        EXPECT_EQ(registry_->GetINetPortNumber(), 5007);
        EXPECT_EQ(settings_->GetAnswerSameSettings(DK_INTERNET), 1);
    }
    Dialog dialog(*settings_, *registry_);
    // A port outside the list is typed with "Other->" and stored as typed.
    dialog.PortCombo().setCurrentIndex(dialog.PortCombo().findData(-1));
    dialog.PortEdit().setText("6010");
    dialog.NotifyBox().setChecked(true);
    dialog.SameSettingsBox().setChecked(false);
    // Choose runs the combo handlers, as a user's choice would.
    Choose(dialog.RateCombo(), 64000);
    Choose(dialog.SampleRateCombo(), 24000);
    dialog.ModeRadio(22).setChecked(true);
    // accept stores the page; result() shows that the dialog closed as accepted.
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(registry_->GetINetPortNumber(), 6010);
    EXPECT_EQ(settings_->GetAnswerNotifyAcceptCalls(DK_INTERNET), 1);
    EXPECT_EQ(settings_->GetAnswerSameSettings(DK_INTERNET), 0);
    EXPECT_EQ(settings_->GetAnswerCodingType(DK_INTERNET), 97);
    EXPECT_EQ(settings_->GetAnswerCodingRate(DK_INTERNET), 64000);
    EXPECT_EQ(settings_->GetAnswerSamplerate(DK_INTERNET), 24000);
    EXPECT_EQ(settings_->GetAnswerDeviceMode(DK_INTERNET), 22);

    // PCM keeps the stored rate; "Other->" with an empty box is automatic;
    // the force-mono box counts with the same settings.
    Dialog pcm(*settings_, *registry_);
    // The stored 6010 is not in the list, so this dialog opens on "Other->" with 6010 in the box;
    // clearing the box stores 0.
    pcm.PortEdit().clear();
    // PCM offers no rate, so the stored 64000 stays.
    Choose(pcm.CompressionCombo(), 1);
    pcm.SameSettingsBox().setChecked(true);
    // The stored dual mode opens as dual, and choosing PCM turned it into stereo, so mode 20 is
    // stored.
    pcm.ForceMonoBox().setChecked(true);
    pcm.accept();
    EXPECT_EQ(registry_->GetINetPortNumber(), 0);
    EXPECT_EQ(settings_->GetAnswerCodingType(DK_INTERNET), 1);
    EXPECT_EQ(settings_->GetAnswerCodingRate(DK_INTERNET), 64000);
    EXPECT_EQ(settings_->GetINetAnswerForceMono(), 1);
    EXPECT_EQ(settings_->GetAnswerDeviceMode(DK_INTERNET), 20);

    // A coding this page does not offer stays stored.
    Answer(80, 0, 48000, 20, 1);
    Dialog other(*settings_, *registry_);
    // Coding type 80 is not in the compression combo; accept leaves the stored type alone.
    other.accept();
    EXPECT_EQ(settings_->GetAnswerCodingType(DK_INTERNET), 80);
}

TEST_F(AnswerSettingsDialogTest, ConnectionPageShowsChecksAndStoresItsSettings) {
    // Stored values the connection page must show when opened.
    settings_->SetINetStreamPassPhrase("Studio secret");
    settings_->SetServersDirectoryServer("dir.example.org");
    settings_->SetServersDirectoryPort(4000);
    settings_->SetINetPortMapping(0);
    settings_->SetRipEnable(0);
    settings_->SetRipPortNumber(3500);
    {
        Dialog dialog(*settings_, *registry_);
        CConnectionSettingsPage& page = dialog.ConnectionPage();
        EXPECT_EQ(page.PassPhrase().text(), "Studio secret");
        // The pass phrase is a secret: not shown as it is typed.
        EXPECT_EQ(page.PassPhrase().echoMode(), QLineEdit::Password);
        EXPECT_EQ(page.DirectoryServer().text(), "dir.example.org");
        EXPECT_EQ(page.DirectoryPort().value(), 4000);
        EXPECT_FALSE(page.PortMapping().isChecked());
        EXPECT_FALSE(page.RemoteControl().isChecked());
        // The remote control port can be edited only while remote control is checked.
        EXPECT_FALSE(page.RemoteControlPort().isEnabled());
        page.RemoteControl().setChecked(true);
        EXPECT_TRUE(page.RemoteControlPort().isEnabled());
        EXPECT_EQ(page.RemoteControlPort().value(), 3500);
        page.PassPhrase().setText("changed");
        // Cancelling must leave the stored pass phrase unchanged, as checked below.
        dialog.reject();
    }
    EXPECT_EQ(settings_->GetINetStreamPassPhrase(), "Studio secret");

    struct Case {
        const char* passPhrase;
        const char* server;
        const char* message;
    } cases[] = {
        {"x", "dir.example.org", ""},
        {"", "dir.example.org", "Please enter the pass phrase of the calls"},
        {"x", "  ", "Please enter the Shared Directory server"},
    };
    // The dialog's Validate also checks the connection page: an empty pass phrase and a server of
    // spaces only are refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Dialog dialog(*settings_, *registry_);
        dialog.ConnectionPage().PassPhrase().setText(c.passPhrase);
        dialog.ConnectionPage().DirectoryServer().setText(c.server);
        EXPECT_EQ(dialog.Validate(), c.message);
    }

    Dialog dialog(*settings_, *registry_);
    CConnectionSettingsPage& page = dialog.ConnectionPage();
    page.PassPhrase().setText("New phrase");
    // Surrounding spaces are trimmed when the server is stored.
    page.DirectoryServer().setText(" 192.0.2.7 ");
    page.DirectoryPort().setValue(3435);
    page.PortMapping().setChecked(true);
    page.RemoteControl().setChecked(true);
    page.RemoteControlPort().setValue(3437);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(settings_->GetINetStreamPassPhrase(), "New phrase");
    EXPECT_EQ(settings_->GetServersDirectoryServer(), "192.0.2.7");
    EXPECT_EQ(settings_->GetServersDirectoryPort(), 3435);
    // Port mapping is stored as 1, and remote control and its port are stored as the RIP enable
    // flag and RIP port number.
    EXPECT_EQ(settings_->GetINetPortMapping(), 1);
    EXPECT_EQ(settings_->GetRipEnable(), 1);
    EXPECT_EQ(settings_->GetRipPortNumber(), 3437);
}

}  // namespace
}  // namespace kestrel
