// Tests of the live recording settings: the enabling rules of the sources
// and the compression, the values shown, and what OK writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "QtTestApp.h"
#include "store/Settings.h"
#include "store/TempDir.h"
#include "ui/FolderField.h"
#include "ui/LiveRecordDialog.h"

namespace kestrel {
namespace {

class LiveRecordDialogTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        test::QtApp();
        settings_ = std::make_unique<CSettings>(PathOf("KestrelFree.Ini"));
    }
    std::unique_ptr<CSettings> settings_;
};

// Each row is one combination of the two source boxes and the coding type, followed by the
// expected enabled state of six controls, and the Always box is expected to match the location.
// The first row has no source, so everything is greyed. The other rows show that any one source
// enables the file choice, location and compression, but separate files need both sources. Rate
// and file type are enabled only when coding type 64 is picked, which the opening test shows is
// MP3.
TEST_F(LiveRecordDialogTest, SourcesAndCompressionDecideWhatIsEnabled) {
    struct Case {
        bool received, sent;
        int codingType;
        bool single, separate, location, compression, rate, fileType;
    } cases[] = {
        {false, false, 64, false, false, false, false, false, false},
        {true, false, 1, true, false, true, true, false, false},
        {false, true, 64, true, false, true, true, true, true},
        {true, true, 1, true, true, true, true, false, false},
        {true, true, 64, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.received) + std::to_string(c.sent) + " " +
                     std::to_string(c.codingType));
        // A fresh dialog on each row, so the checks made on one row do not carry over to the next.
        CLiveRecordDialog dialog(*settings_);
        dialog.ReceivedBox().setChecked(c.received);
        dialog.SentBox().setChecked(c.sent);
        // The compression is picked by its item data, the coding type, not by its position in the
        // list.
        dialog.CompressionCombo().setCurrentIndex(dialog.CompressionCombo().findData(c.codingType));
        EXPECT_EQ(dialog.SingleFile().isEnabled(), c.single);
        EXPECT_EQ(dialog.SeparateFiles().isEnabled(), c.separate);
        EXPECT_EQ(dialog.Location().isEnabled(), c.location);
        EXPECT_EQ(dialog.CompressionCombo().isEnabled(), c.compression);
        EXPECT_EQ(dialog.RateCombo().isEnabled(), c.rate);
        EXPECT_EQ(dialog.FileTypeCombo().isEnabled(), c.fileType);
        EXPECT_EQ(dialog.AlwaysBox().isEnabled(), c.location);
    }
}

// Sources 3 means both received and sent, as the OK test shows when both boxes are checked.
TEST_F(LiveRecordDialogTest, FewerThanTwoSourcesForceOneFile) {
    settings_->SetRecordingSources(3);
    settings_->SetRecordingNumFiles(2);
    CLiveRecordDialog dialog(*settings_);
    EXPECT_TRUE(dialog.SeparateFiles().isChecked());
    // Clearing one source while separate files is chosen moves the choice to a single file and
    // greys the other option.
    dialog.SentBox().setChecked(false);
    EXPECT_TRUE(dialog.SingleFile().isChecked());
    EXPECT_FALSE(dialog.SeparateFiles().isEnabled());

    // Opened with one source, two files stored: one file it is.
    settings_->SetRecordingSources(1);
    CLiveRecordDialog one(*settings_);
    EXPECT_TRUE(one.SingleFile().isChecked());
}

// Each row stores MP3 with a rate and a file type, then reads back what the combos show when the
// dialog opens.
TEST_F(LiveRecordDialogTest, OpeningShowsTheSettings) {
    struct Case {
        int rate;
        int fileType;
        const char* rateText;
        const char* fileText;
    } cases[] = {
        {320000, 1, "320 kbps", "Broadcast WAVE (.Wav)"},
        {8000, 0, "8 kbps", "Raw MP3 (.MP3)"},
        // A rate not offered shows 128 kbps; an unknown file type nothing.
        {100000, 5, "128 kbps", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        settings_->SetRecordingCodingType(64);
        settings_->SetRecordingCodingRate(c.rate);
        settings_->SetRecordingFileType(c.fileType);
        CLiveRecordDialog dialog(*settings_);
        // The rate list has 18 entries whatever rate is stored.
        EXPECT_EQ(dialog.RateCombo().count(), 18);
        EXPECT_EQ(dialog.CompressionCombo().currentText(), "MPEG Layer 3 (MP3)");
        EXPECT_EQ(dialog.RateCombo().currentText(), c.rateText);
        EXPECT_EQ(dialog.FileTypeCombo().currentText(), c.fileText);
        // The location shows Recordings when none has been stored.
        EXPECT_EQ(dialog.Location().Path(), "Recordings");
    }
}

// The settings file lives in the temporary folder from SetUp, so its absence after a cancelled
// dialog shows that nothing was written.
TEST_F(LiveRecordDialogTest, OkWritesEverySettingAndDefaultsForEmptyCombos) {
    {
        CLiveRecordDialog dialog(*settings_);
        dialog.ReceivedBox().setChecked(true);
        dialog.reject();
    }
    EXPECT_FALSE(std::filesystem::exists(PathOf("KestrelFree.Ini")));

    // Both sources with separate files are expected to store 3 sources and 2 files. The checked
    // Always box is expected to store 1.
    CLiveRecordDialog dialog(*settings_);
    dialog.ReceivedBox().setChecked(true);
    dialog.SentBox().setChecked(true);
    dialog.SeparateFiles().setChecked(true);
    dialog.Location().Edit().setText("/srv/recordings");
    dialog.CompressionCombo().setCurrentIndex(dialog.CompressionCombo().findData(64));
    dialog.RateCombo().setCurrentIndex(dialog.RateCombo().findData(192000));
    dialog.FileTypeCombo().setCurrentIndex(1);
    dialog.AlwaysBox().setChecked(true);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(settings_->GetRecordingSources(), 3);
    EXPECT_EQ(settings_->GetRecordingNumFiles(), 2);
    EXPECT_EQ(settings_->GetRecordingLocation(), "/srv/recordings");
    EXPECT_EQ(settings_->GetRecordingCodingType(), 64);
    EXPECT_EQ(settings_->GetRecordingCodingRate(), 192000);
    EXPECT_EQ(settings_->GetRecordingFileType(), 1);
    EXPECT_EQ(settings_->GetRecordingAlways(), 1);

    // Combos without a selection write 64, 128000 and 0.
    CLiveRecordDialog empty(*settings_);
    // This dialog opens on the values just written, so received is still checked. Unchecking sent
    // leaves one source, which is stored as 1 and forces a single file.
    empty.SentBox().setChecked(false);
    empty.CompressionCombo().setCurrentIndex(-1);
    empty.RateCombo().setCurrentIndex(-1);
    empty.FileTypeCombo().setCurrentIndex(-1);
    empty.accept();
    EXPECT_EQ(settings_->GetRecordingSources(), 1);
    EXPECT_EQ(settings_->GetRecordingNumFiles(), 1);
    EXPECT_EQ(settings_->GetRecordingCodingType(), 64);
    EXPECT_EQ(settings_->GetRecordingCodingRate(), 128000);
    EXPECT_EQ(settings_->GetRecordingFileType(), 0);
}

}  // namespace
}  // namespace kestrel
