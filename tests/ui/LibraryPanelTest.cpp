// Tests of the library panel: the list of the folder's items and the
// remembered selection, moving through it, removing with its question,
// imports (good and refused files), and the settings the panel keeps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "QtTestApp.h"
#include "codec/CodingParams.h"
#include "media/WaveFile.h"
#include "store/Settings.h"
#include "ui/LibraryPanel.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

bool Until(const std::function<bool()>& condition, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Answers the next message box with button, once it shows; returns its text
// through text.
void AnswerNextBox(QMessageBox::StandardButton button, QString* text = nullptr) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, button, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (text) *text = box->text();
        if (QAbstractButton* b = box->button(button)) {
            b->click();
        } else {
            box->reject();
        }
        poll->stop();
        poll->deleteLater();
    });
    poll->start(10);
}

class LibraryPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::QtApp();
        dir_ = fs::temp_directory_path() / ("kestrel-ui-library-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "Library");
        settings_ = std::make_unique<CSettings>((dir_ / "KestrelFree.Ini").string());
        settings_->SetLibraryLocation((dir_ / "Library").string());
        settings_->SetMainFastCPU(1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void Item(const char* fileName) { std::ofstream(dir_ / "Library" / fileName) << std::string(400, '\0'); }
    static std::vector<std::string> Texts(const QListWidget& list) {
        std::vector<std::string> texts;
        for (int i = 0; i < list.count(); ++i) texts.push_back(list.item(i)->text().toStdString());
        return texts;
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / "Library")) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    std::unique_ptr<CSettings> settings_;
};

TEST_F(LibraryPanelTest, ListsTheItemsAndSelectsTheRememberedOne) {
    Item("0001 Jingle.spcm");
    Item("0002 Ident.mpcm");
    Item("0004 News bed.spcm");
    Item("notes.txt");
    struct Case {
        int stored;
        int selected;
        int row;
    } cases[] = {{2, 2, 1}, {4, 4, 2}, {3, 1, 0}, {0, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        settings_->SetLibrarySelection(c.stored);
        {
            CLibraryPanel panel(*settings_);
            EXPECT_EQ(Texts(panel.List()),
                      (std::vector<std::string>{" 1\tJingle", " 2\tIdent", " 4\tNews bed"}));
            EXPECT_EQ(panel.SelectedNumber(), c.selected);
            EXPECT_EQ(panel.List().currentRow(), c.row);
            EXPECT_TRUE(panel.HasSelection());
            EXPECT_EQ(panel.SelectedPath(), panel.Library().ItemPath(c.selected));
        }
        // The selection is written when the panel goes.
        EXPECT_EQ(settings_->GetLibrarySelection(), c.selected);
    }
}

TEST_F(LibraryPanelTest, AnEmptyOrMissingFolderHasNoSelection) {
    settings_->SetLibraryLocation((dir_ / "new" / "Library").string());
    settings_->SetLibrarySelection(3);
    CLibraryPanel panel(*settings_);
    EXPECT_TRUE(fs::is_directory(dir_ / "new" / "Library"));  // made for the library
    EXPECT_EQ(panel.List().count(), 0);
    EXPECT_FALSE(panel.HasSelection());
    EXPECT_EQ(panel.SelectedPath(), "");
    panel.SelectNext();
    panel.SelectNth(1);
    EXPECT_FALSE(panel.HasSelection());
    EXPECT_FALSE(panel.RemoveButton().isEnabled());
}

TEST_F(LibraryPanelTest, PreviousNextAndNthStopAtTheEnds) {
    for (const char* name : {"0001 A.spcm", "0002 B.spcm", "0003 C.spcm"}) Item(name);
    settings_->SetLibrarySelection(1);
    CLibraryPanel panel(*settings_);
    QSignalSpy changed(&panel, &CLibraryPanel::Changed);
    struct Step {
        std::function<void()> act;
        int number;
    } steps[] = {
        {[&] { panel.SelectPrevious(); }, 1},  // nothing before the first
        {[&] { panel.SelectNext(); }, 2},     {[&] { panel.SelectNext(); }, 3},
        {[&] { panel.SelectNext(); }, 3},                    // nothing after the last
        {[&] { panel.SelectNth(1); }, 1},     {[&] { panel.SelectNth(4); }, 1},  // no 4th entry
        {[&] { panel.SelectNth(3); }, 3},     {[&] { panel.SelectPrevious(); }, 2},
    };
    int i = 0;
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(panel.SelectedNumber(), s.number) << "step " << i++;
    }
    EXPECT_EQ(changed.count(), 5);  // one for each move that moved
    // The remembered item survives a refresh.
    panel.Refresh();
    EXPECT_EQ(panel.SelectedNumber(), 2);
}

TEST_F(LibraryPanelTest, RemoveAsksThenClosesTheGap) {
    for (const char* name : {"0001 A.spcm", "0002 B.spcm", "0003 C.mpcm", "0004 D.spcm"}) Item(name);
    settings_->SetLibrarySelection(2);
    CLibraryPanel panel(*settings_);

    QString question;
    AnswerNextBox(QMessageBox::No, &question);
    panel.RemoveButton().click();
    EXPECT_EQ(question, "Are you sure you want to remove this entry from the library?");
    EXPECT_EQ(Files().size(), 4u);

    AnswerNextBox(QMessageBox::Yes);
    panel.RemoveButton().click();
    EXPECT_EQ(Files(), (std::vector<std::string>{"0001 A.spcm", "0002 C.mpcm", "0003 D.spcm"}));
    EXPECT_EQ(Texts(panel.List()), (std::vector<std::string>{" 1\tA", " 2\tC", " 3\tD"}));
    // The number stays selected: now the next item.
    EXPECT_EQ(panel.SelectedNumber(), 2);

    // While the library may not change, nothing is removed.
    panel.SetChangesAllowed(false);
    EXPECT_FALSE(panel.RemoveButton().isEnabled());
    EXPECT_FALSE(panel.AddButton().isEnabled());
    panel.RemoveSelected();
    EXPECT_EQ(Files().size(), 3u);
}

TEST_F(LibraryPanelTest, ImportsIntoTheFirstFreeNumberAndRefusesUnknownFiles) {
    Item("0001 A.spcm");
    Item("0002 B.spcm");
    Item("0004 D.spcm");
    // Half a second of a 44.1 kHz mono tone.
    std::vector<int16_t> tone(22050);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(0.06 * i));
    CWaveFile wav;
    CodingParams p = CodingParams::Cleared();
    p.CodingType = CT_PCM;
    p.Samplerate = 44100;
    p.DeviceMode = DM_MONO;
    wav.SetParams(p);
    wav.WriteHeader = 1;
    const std::string source = (dir_ / "Station ident.wav").string();
    ASSERT_TRUE(wav.Open(source, CWaveFile::kModeWrite));
    ASSERT_TRUE(wav.Write(tone.data(), static_cast<uint32_t>(tone.size() * 2)));
    ASSERT_TRUE(wav.Close());
    const std::string text = (dir_ / "readme.wav").string();
    std::ofstream(text) << "not audio at all\n";

    settings_->SetLibrarySelection(1);
    CLibraryPanel panel(*settings_);
    QString refusal;
    AnswerNextBox(QMessageBox::Ok, &refusal);
    panel.Import({QString::fromStdString(text), QString::fromStdString(source)});
    ASSERT_TRUE(Until([&] { return !panel.Importing() && panel.List().count() == 4; }));
    EXPECT_TRUE(refusal.contains("is unrecognised or unsupported.")) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QString::fromStdString(text))) << refusal.toStdString();
    EXPECT_EQ(Files(), (std::vector<std::string>{"0001 A.spcm", "0002 B.spcm", "0003 Station ident.mpcm",
                                                 "0004 D.spcm"}));
    // 48 kHz after the conversion: about 0.5 s of mono samples.
    const auto bytes = fs::file_size(dir_ / "Library" / "0003 Station ident.mpcm");
    EXPECT_NEAR(static_cast<double>(bytes), 48000.0, 2000.0);
    EXPECT_EQ(panel.SelectedNumber(), 1);
}

TEST_F(LibraryPanelTest, LevelAndVoiceOverAreKept) {
    settings_->SetLibraryLevel(-12);
    settings_->SetLibraryMicOn(1);
    CLibraryPanel panel(*settings_);
    EXPECT_EQ(panel.Level(), -12);
    EXPECT_TRUE(panel.VoiceOver());
    QSignalSpy level(&panel, &CLibraryPanel::LevelChanged);
    QSignalSpy voiceOver(&panel, &CLibraryPanel::VoiceOverChanged);
    panel.LevelSlider().setValue(CLibraryPanel::kLevelSteps);
    EXPECT_EQ(settings_->GetLibraryLevel(), -30);
    ASSERT_EQ(level.count(), 1);
    EXPECT_EQ(level.at(0).at(0).toInt(), -30);
    panel.VoiceOverButton().click();
    EXPECT_FALSE(panel.VoiceOver());
    EXPECT_EQ(settings_->GetLibraryMicOn(), 0);
    ASSERT_EQ(voiceOver.count(), 1);
    EXPECT_FALSE(voiceOver.at(0).at(0).toBool());
}

}  // namespace
}  // namespace kestrel
