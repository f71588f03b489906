// Tests of the library panel: the list of the folder's items and the
// remembered selection, moving through it, removing with its question,
// imports (good and refused files), and the settings the panel keeps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "QtTestApp.h"
#include "codec/CodingParams.h"
#include "media/OutsideTool.h"
#include "media/WaveFile.h"
#include "store/Settings.h"
#include "ui/LibraryPanel.h"
#include "ui/TabStopDelegate.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

using test::AnswerNextBox;
using test::Until;

// Each test works in its own directory under the system temp path, named by process ID and test
// name, so runs and tests never share files. The settings file lives there, and the library points
// at its Library subfolder.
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
    // Removes the whole test directory, library items and settings file included.
    void TearDown() override { fs::remove_all(dir_); }

    // Creates a 400-byte file of zeros with the given name in the library folder.
    void Item(const char* fileName) { std::ofstream(dir_ / "Library" / fileName) << std::string(400, '\0'); }
    static std::vector<std::string> Texts(const QListWidget& list) {
        std::vector<std::string> texts;
        for (int i = 0; i < list.count(); ++i) texts.push_back(list.item(i)->text().toStdString());
        return texts;
    }
    // The folder's file names are sorted so that comparisons do not depend on the order of
    // directory iteration.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / "Library")) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    std::unique_ptr<CSettings> settings_;
};

// Numbers 1, 2 and 4 exist, and notes.txt is not listed. Rows show the number right-aligned in two
// characters, a tab, then the name without its number or extension. A stored 2 selects row 1. A
// stored 3 (a gap) and a stored 0 both fall back to number 1 at row 0.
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

// The first column of the row's text pixels (darker than mid-grey) at or
// right of x, in the list's viewport; -1 when none.
int FirstTextColumn(const QImage& image, const QRect& row, int x) {
    // Columns are scanned left to right, each one top to bottom within the row. A pixel with grey
    // below 96 counts as text. The scan stops before row.right() or the image width, whichever
    // comes first.
    for (; x < std::min(row.right(), image.width()); ++x)
        for (int y = row.top(); y <= row.bottom() && y < image.height(); ++y)
            if (qGray(image.pixel(x, y)) < 96) return x;
    return -1;
}

// Number 1 (" 1") and number 12 ("12") are the narrowest and widest numbers. Both names must start
// at the first tab stop. Selecting 5 keeps rows 0 and 9 unhighlighted, so their pixels are plain
// text on the background.
TEST_F(LibraryPanelTest, NamesLineUpAtTheFirstTabStop) {
    Item("0001 WWW.spcm");
    for (int n = 2; n <= 9; ++n) Item(("000" + std::to_string(n) + " W.spcm").c_str());
    Item("0012 WWW.spcm");
    settings_->SetLibrarySelection(5);  // the rows looked at are not selected
    CLibraryPanel panel(*settings_);
    panel.resize(320, 500);
    panel.show();
    QListWidget& list = panel.List();
    const auto* delegate = qobject_cast<CTabStopDelegate*>(list.itemDelegate());
    ASSERT_NE(delegate, nullptr);
    // The stop is the delegate's text margin plus its first tab stop in pixels for the list's
    // font, measured from the row's left edge.
    const int stop =
        CTabStopDelegate::kTextMargin + static_cast<int>(delegate->StopsInPixels(list.font())[0]);
    const QImage image = list.viewport()->grab().toImage();
    EXPECT_TRUE(test::Snapshot(panel, "library-panel.png"));
    ASSERT_EQ(list.count(), 10);
    const QFontMetrics metrics(list.font());
    for (int row : {0, 9}) {  // " 1" and "12"
        const QString text = list.item(row)->text();
        SCOPED_TRACE(text.toStdString());
        const QRect rect = list.visualItemRect(list.item(row));
        // The number, then the name from the tab stop on.
        const int numberEnd =
            rect.left() + CTabStopDelegate::kTextMargin + metrics.horizontalAdvance(text.section('\t', 0, 0));
        ASSERT_GE(FirstTextColumn(image, rect, rect.left()), 0);
        EXPECT_LT(numberEnd, rect.left() + stop);
        const int name = FirstTextColumn(image, rect, numberEnd + 1);
        EXPECT_GE(name, rect.left() + stop - 1);
        EXPECT_LE(name, rect.left() + stop + 2);
    }
}

// The library folder does not exist yet. The panel creates it, finds nothing, and so has no
// selection even though 3 is stored. Moves do nothing and Remove is disabled.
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
    // Changed is counted only for the moves that moved: Next to 2, Next to 3, Nth to 1, Nth to 3
    // and Previous to 2 make five.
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

// The first click is answered No: the question text is captured and nothing is removed. The second
// is answered Yes: item 2 goes and the later files are renumbered down by one, each keeping its
// extension, so 0003 C.mpcm becomes 0002 C.mpcm.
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

// Numbers 1, 2 and 4 are taken, so the first free number is 3. The text file named .wav is refused
// with a box that names its path. The tone becomes 0003 Station ident.mpcm.
TEST_F(LibraryPanelTest, ImportsIntoTheFirstFreeNumberAndRefusesUnknownFiles) {
    Item("0001 A.spcm");
    Item("0002 B.spcm");
    Item("0004 D.spcm");
    // Half a second of a 44.1 kHz mono tone.
    std::vector<int16_t> tone(22050);
    // The tone is 22050 samples of a sine with amplitude 8000, advancing 0.06 radians per sample:
    // 0.5 s at 44100 Hz.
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
    // The length passed to Write is in bytes: 22050 samples × 2 bytes = 44100 bytes.
    ASSERT_TRUE(wav.Write(tone.data(), static_cast<uint32_t>(tone.size() * 2)));
    ASSERT_TRUE(wav.Close());
    const std::string text = (dir_ / "readme.wav").string();
    std::ofstream(text) << "not audio at all\n";

    settings_->SetLibrarySelection(1);
    CLibraryPanel panel(*settings_);
    QString refusal;
    AnswerNextBox(QMessageBox::Ok, &refusal);
    panel.Import({QString::fromStdString(text), QString::fromStdString(source)});
    // Import runs while events are pumped. Until polls the condition until the import is done and
    // the list holds four rows.
    ASSERT_TRUE(Until([&] { return !panel.Importing() && panel.List().count() == 4; }));
    EXPECT_TRUE(refusal.contains("is unrecognised or unsupported.")) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QString::fromStdString(text))) << refusal.toStdString();
    EXPECT_EQ(Files(), (std::vector<std::string>{"0001 A.spcm", "0002 B.spcm", "0003 Station ident.mpcm",
                                                 "0004 D.spcm"}));
    // 48 kHz after the conversion: about 0.5 s of mono samples.
    const auto bytes = fs::file_size(dir_ / "Library" / "0003 Station ident.mpcm");
    // At 48 kHz mono, 0.5 s is 24000 samples, which is 48000 bytes at 2 bytes each. The tolerance
    // of 2000 bytes allows for the ends of the conversion.
    EXPECT_NEAR(static_cast<double>(bytes), 48000.0, 2000.0);
    // Importing leaves the selection where it was.
    EXPECT_EQ(panel.SelectedNumber(), 1);
}

// The level and voice-over state are read from the settings when the panel is built. Moving the
// slider to its last step, kLevelSteps, stores -30 and emits LevelChanged once with -30. Clicking
// the voice-over button turns it off, stores 0 and signals false once.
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

// ---- moving entries --------------------------------------------------------

// Presses on the entry at row `from`, moves the pointer well away and lets
// go at `at` in the list's viewport; whether the drag label showed.
bool DragEntry(CLibraryPanel& panel, int from, QPoint at) {
    // sendEvent delivers each event synchronously to the viewport. The press is at the centre of
    // the row `from`. The first move, 30 px down with the button held, is where the drag label is
    // checked. Then the pointer moves to `at` and the button is released.
    QWidget* viewport = panel.List().viewport();
    const QPoint start = panel.List().visualItemRect(panel.List().item(from)).center();
    // Each event carries the viewport-local position and its global mapping, so both coordinate
    // systems agree.
    auto send = [viewport](QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(pos), QPointF(viewport->mapToGlobal(pos)), button, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(viewport, &e);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPoint(0, 30), Qt::NoButton, Qt::LeftButton);
    const bool labelShown = panel.DragLabel() != nullptr && panel.DragLabel()->isVisible();
    send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    return labelShown;
}

// Dropping gives the entry the number of the row it lands on, and the entries between shift by
// one. For example, moving the last entry (D, 4) onto the second row makes D 0002, while B and C
// move up to 3 and 4. The selection follows the moved entry.
TEST_F(LibraryPanelTest, DraggingAnEntryMovesItAndShiftsTheOthers) {
    struct Case {
        const char* label;
        int from;  // row pressed on
        int onto;  // row let go on; -1: below the last entry
        std::vector<std::string> files;
        int selected;
    } cases[] = {
        {"first below the last", 0, -1, {"0001 B.spcm", "0002 C.mpcm", "0003 D.spcm", "0004 A.spcm"}, 4},
        {"last onto the second", 3, 1, {"0001 A.spcm", "0002 D.spcm", "0003 B.spcm", "0004 C.mpcm"}, 2},
        {"second onto the third", 1, 2, {"0001 A.spcm", "0002 C.mpcm", "0003 B.spcm", "0004 D.spcm"}, 3},
        // Nothing moves; the entry pressed on is selected, as a click selects it.
        {"onto itself", 2, 2, {"0001 A.spcm", "0002 B.spcm", "0003 C.mpcm", "0004 D.spcm"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case empties the folder, recreates the same four items and resets the selection to
        // 1, so every case starts from the same state.
        for (const auto& e : fs::directory_iterator(dir_ / "Library")) fs::remove(e.path());
        for (const char* name : {"0001 A.spcm", "0002 B.spcm", "0003 C.mpcm", "0004 D.spcm"}) Item(name);
        settings_->SetLibrarySelection(1);
        CLibraryPanel panel(*settings_);
        panel.resize(300, 400);
        panel.show();
        const QRect last = panel.List().visualItemRect(panel.List().item(3));
        // 12 px below the last row's bottom is still inside the 400 px tall list, but under no
        // entry.
        const QPoint at = c.onto < 0 ? QPoint(last.center().x(), last.bottom() + 12)
                                     : panel.List().visualItemRect(panel.List().item(c.onto)).center();
        EXPECT_TRUE(DragEntry(panel, c.from, at));
        EXPECT_EQ(panel.DragLabel(), nullptr);  // gone once let go
        EXPECT_EQ(Files(), c.files);
        EXPECT_EQ(panel.SelectedNumber(), c.selected);
        EXPECT_EQ(panel.List().count(), 4);
    }
}

// A release at negative viewport coordinates lies outside the list, and the files stay as they
// were. With changes disallowed, pressing and moving shows no label and the drop moves nothing.
TEST_F(LibraryPanelTest, NoMoveWhileTheLibraryMayNotChangeOrOutsideTheList) {
    for (const char* name : {"0001 A.spcm", "0002 B.spcm", "0003 C.mpcm"}) Item(name);
    const std::vector<std::string> before = Files();
    CLibraryPanel panel(*settings_);
    panel.resize(300, 400);
    panel.show();
    // Let go outside the list.
    DragEntry(panel, 0, QPoint(-50, -50));
    EXPECT_EQ(Files(), before);
    // During a call nothing moves, and no label follows the pointer.
    panel.SetChangesAllowed(false);
    const QPoint onto = panel.List().visualItemRect(panel.List().item(2)).center();
    EXPECT_FALSE(DragEntry(panel, 0, onto));
    EXPECT_EQ(Files(), before);
}

// ---- imports with their progress -----------------------------------------

// Presses the progress dialog's Cancel button.
void PressCancel(QProgressDialog& progress) {
    // The first QPushButton found among the progress dialog's children is clicked as its Cancel
    // button.
    auto* button = progress.findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    button->click();
}

class LibraryImportPanelTest : public LibraryPanelTest {
protected:
    // The import tests need sox to make tones and lame and twolame to encode them, so they are
    // skipped when any of the three is missing.
    void SetUp() override {
        LibraryPanelTest::SetUp();
        if (!test::HaveTool("sox") || !test::HaveTool("lame") || !test::HaveTool("twolame"))
            GTEST_SKIP() << "sox, lame or twolame is not installed (scripts/deps.sh test)";
    }
    // A tone of `seconds` at 44.1 kHz stereo, as WAV, MP2 or MP3.
    std::string MakeSource(const std::string& name, double seconds) {
        // sox writes a 1 kHz sine at half volume, 44.1 kHz, two channels, 16 bit, to name.src.wav.
        // A .wav name is simply renamed into place. .mp3 is encoded by lame at 128 kbps stereo,
        // and any other extension by twolame at 192 kbps. The paths are wrapped in single quotes
        // for the shell.
        const std::string wav = (dir_ / (name + ".src.wav")).string();
        test::ToolResult r = test::RunTool("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth " +
                                           std::to_string(seconds) + " sine 1000 vol 0.5");
        EXPECT_EQ(r.status, 0) << r.output;
        const std::string path = (dir_ / name).string();
        const std::string ext = fs::path(name).extension().string();
        if (ext == ".wav") {
            fs::rename(wav, path);
            return path;
        }
        r = ext == ".mp3" ? test::RunTool("lame --quiet -b 128 -m s '" + wav + "' '" + path + "'")
                          : test::RunTool("twolame --quiet -b 192 -m s '" + wav + "' '" + path + "'");
        EXPECT_EQ(r.status, 0) << r.output;
        fs::remove(wav);
        return path;
    }
    // Pumps events until the panel's import queue is done, noting every
    // value its progress bar showed.
    bool RunImports(CLibraryPanel& panel, std::vector<int>& values, int ms = 60000) {
        // Each poll records the progress value only when it differs from the last one recorded.
        // Polling ends when Importing turns false, or fails after `ms` (60 s by default).
        return Until(
            [&] {
                if (QProgressDialog* p = panel.Progress())
                    if (values.empty() || values.back() != p->value()) values.push_back(p->value());
                return !panel.Importing();
            },
            ms);
    }
};

TEST_F(LibraryImportPanelTest, WavMp2AndMp3FilesBecomeItemsWithTheBarMoving) {
    const QStringList sources{QString::fromStdString(MakeSource("Jingle.wav", 6)),
                              QString::fromStdString(MakeSource("Ident.mp2", 6)),
                              QString::fromStdString(MakeSource("Bed.mp3", 6))};
    CLibraryPanel panel(*settings_);
    QSignalSpy changed(&panel, &CLibraryPanel::Changed);
    panel.Import(sources);
    // The import starts at once: right after Import returns, the queue is running and the progress
    // dialog exists, labelled with the first source's path.
    ASSERT_TRUE(panel.Importing());
    ASSERT_NE(panel.Progress(), nullptr);
    EXPECT_EQ(panel.Progress()->windowTitle(), "Importing into the audio library...");
    EXPECT_EQ(panel.Progress()->labelText(), sources[0]);
    std::vector<int> values;
    ASSERT_TRUE(RunImports(panel, values));
    EXPECT_EQ(panel.Progress(), nullptr);
    EXPECT_EQ(Files(), (std::vector<std::string>{"0001 Jingle.spcm", "0002 Ident.spcm", "0003 Bed.spcm"}));
    EXPECT_EQ(Texts(panel.List()), (std::vector<std::string>{" 1\tJingle", " 2\tIdent", " 3\tBed"}));
    // 6 s at 48 kHz stereo, 4 bytes per frame, is 1,152,000 bytes. The allowed difference of 48000
    // bytes is a quarter of a second.
    for (const char* name : {"0001 Jingle.spcm", "0002 Ident.spcm", "0003 Bed.spcm"}) {
        SCOPED_TRACE(name);
        // 6 s of 48 kHz stereo (decoders may add or drop a frame's worth).
        EXPECT_NEAR(static_cast<double>(fs::file_size(dir_ / "Library" / name)), 6 * 48000 * 4.0,
                    48000 * 4 / 4);
    }
    // The bar moved through values between its ends, upwards within each file.
    int between = 0;
    // Every value must lie in 0..100. A drop from the previous value means a new file has begun,
    // and it must start at 10 or below. `between` counts the values strictly inside the range.
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_GE(values[i], 0);
        EXPECT_LE(values[i], 100);
        if (values[i] > 0 && values[i] < 100) ++between;
        if (i > 0 && values[i] < values[i - 1]) {
            EXPECT_LE(values[i], 10) << "a new file starts low";
        }
    }
    EXPECT_GE(between, 3) << "the bar showed too few steps";
    EXPECT_GE(changed.count(), 3);  // the list was refreshed after each file
}

TEST_F(LibraryImportPanelTest, CancelInTheMiddleLeavesNoItemAndGoesOnWithTheNextFile) {
    // Item 1 already exists, so the short file is expected to take number 2 once the long one is
    // cancelled.
    Item("0001 A.spcm");
    const QString longFile = QString::fromStdString(MakeSource("Long report.wav", 60));
    const QString shortFile = QString::fromStdString(MakeSource("Short.mp3", 2));
    CLibraryPanel panel(*settings_);
    panel.Import({longFile, shortFile});
    ASSERT_NE(panel.Progress(), nullptr);
    // Wait until the bar has left 0, then press Cancel: first No, then Yes.
    ASSERT_TRUE(Until([&] { return panel.Progress() && panel.Progress()->value() > 0; }));
    QString question;
    // Answering No leaves the import running and shows the progress dialog again. Waiting for the
    // value to rise past `before` shows that it really goes on.
    AnswerNextBox(QMessageBox::No, &question);
    PressCancel(*panel.Progress());
    EXPECT_EQ(question, "Cancel the operation?");
    ASSERT_TRUE(panel.Importing());
    ASSERT_NE(panel.Progress(), nullptr);
    EXPECT_TRUE(panel.Progress()->isVisible());  // shown again, the import goes on
    const int before = panel.Progress()->value();
    ASSERT_TRUE(Until([&] { return panel.Progress() && panel.Progress()->value() > before; }));
    const int atCancel = panel.Progress()->value();
    EXPECT_TRUE(test::Snapshot(*panel.Progress(), "dialog-library-import.png"));
    // The value must still be below 100, so the Yes below lands in the middle of the long file,
    // not after it.
    ASSERT_LT(atCancel, 100) << "the file should still be running";
    EXPECT_EQ(panel.Progress()->labelText(), longFile);

    AnswerNextBox(QMessageBox::Yes);
    PressCancel(*panel.Progress());
    std::vector<int> values;
    ASSERT_TRUE(RunImports(panel, values));
    // No item, no half-written or hidden file of the long one; the short one
    // came next and took the free number.
    EXPECT_EQ(Files(), (std::vector<std::string>{"0001 A.spcm", "0002 Short.spcm"}));
    EXPECT_EQ(Texts(panel.List()), (std::vector<std::string>{" 1\tA", " 2\tShort"}));
}

// Cancel is pressed during the first file, but its question is answered Yes only once the second
// file is running. Both files must still become items, so that late Yes stops nothing.
TEST_F(LibraryImportPanelTest, AYesGivenAfterItsFileEndedDoesNotStopTheNextFile) {
    const QString first = QString::fromStdString(MakeSource("First.wav", 3));
    const QString second = QString::fromStdString(MakeSource("Second.wav", 10));
    CLibraryPanel panel(*settings_);
    panel.Import({first, second});
    ASSERT_NE(panel.Progress(), nullptr);
    // The question stays open until the first file has ended and the second
    // one runs; then the answer is Yes.
    bool answered = false;
    // The timer fires every 5 ms while the question box runs modally inside PressCancel. It waits
    // for the label to show the second file before clicking Yes. If the import finishes first, it
    // clicks No so the test fails instead of hanging. Either way the timer deletes itself.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [&panel, poll, second, &answered] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (!panel.Importing()) {  // missed the moment: fail, not hang
            box->button(QMessageBox::No)->click();
            poll->deleteLater();
            return;
        }
        if (!panel.Progress() || panel.Progress()->labelText() != second) return;
        box->button(QMessageBox::Yes)->click();
        answered = true;
        poll->deleteLater();
    });
    poll->start(5);
    // PressCancel returns only once the question has been answered, so `answered` already holds
    // the outcome when it is checked.
    PressCancel(*panel.Progress());
    EXPECT_TRUE(answered);
    std::vector<int> values;
    ASSERT_TRUE(RunImports(panel, values));
    EXPECT_EQ(Files(), (std::vector<std::string>{"0001 First.spcm", "0002 Second.spcm"}));
}

}  // namespace
}  // namespace kestrel
