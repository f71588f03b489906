// CLibraryPanel: the audio library's list and controls beside the destination page.
#include "ui/LibraryPanel.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressDialog>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>
#include <vector>

#include "media/LibraryImport.h"
#include "store/LanguageTable.h"
#include "store/Settings.h"
#include "ui/TabStopDelegate.h"

namespace kestrel {
namespace {

constexpr ColourRef kButtonText = 0x112211;
constexpr ColourRef kLightFill = 0xD0E0D0;
constexpr ColourRef kDarkFill = 0xAABBAA;
// This is the language table section for the import progress title.
constexpr int kPanelSection = 2;
// The list's tab stops, in dialog units.
constexpr int kFirstTabStop = 12;
constexpr int kSecondTabStop = 22;

// The section, the entry and the given text go to Lookup, and the result is read as UTF-8.
QString Tr(int section, int entry, const char* text) {
    return QString::fromUtf8(Lookup(section, entry, text));
}

CSkinButton* Button(QWidget* parent, const QString& text, bool toggle = false) {
    auto* b = new CSkinButton(text, kButtonText, kDarkFill, kLightFill, 700, toggle, parent);
    b->setMinimumSize(56, 24);
    return b;
}

// The number is right-aligned in two characters and followed by a tab and the name, so item 7
// named Intro becomes " 7\tIntro".
QString EntryText(const LibraryItem& item) {
    char number[8];
    std::snprintf(number, sizeof number, "%2d", item.number);
    return QString::fromLatin1(number) + '\t' + QString::fromStdString(item.name);
}

}  // namespace

CLibraryPanel::CLibraryPanel(CSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings), library_(settings.GetLibraryLocation()) {
    list_ = new QListWidget(this);
    list_->setMinimumWidth(160);
    // "%2d\tname": the names line up at the first tab stop; the list
    // scrolls sideways to its widest entry.
    list_->setItemDelegate(new CTabStopDelegate({kFirstTabStop, kSecondTabStop}, list_));
    list_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    add_ = Button(this, Tr(0, 2, "Add"));
    remove_ = Button(this, Tr(0, 6, "Remove"));
    voiceOver_ = Button(this, Tr(0, 18, "Voiceover"), true);
    play_ = Button(this, Tr(0, 7, "Play"));
    play_->SetPictures(QStringLiteral(":/kestrel/play.svg"), QString());
    pause_ = Button(this, Tr(0, 8, "Pause"));
    pause_->SetPictures(QStringLiteral(":/kestrel/pause.svg"), QString());
    stop_ = Button(this, Tr(0, 9, "Stop"));
    stop_->SetPictures(QStringLiteral(":/kestrel/stop.svg"), QString());
    // Picture above, caption in a strip below, as the Connect button.
    for (CSkinButton* b : {play_, pause_, stop_}) {
        b->SetCaption(b->text(), 13);
        b->setMinimumSize(48, 40);
    }
    close_ = Button(this, QStringLiteral("\u00D7"));
    close_->setFixedSize(20, 20);
    close_->setToolTip(QStringLiteral("Hide the audio library"));
    level_ = new QSlider(Qt::Vertical, this);
    level_->setRange(0, kLevelSteps);
    level_->setPageStep(6);
    // The top is the full level, as the label reads downwards.
    level_->setInvertedAppearance(true);
    // The stored level is negated and clamped to 0..kLevelSteps: a stored -12 puts the slider at
    // 12, and any positive value puts it at 0.
    level_->setValue(std::clamp(-settings_.GetLibraryLevel(), 0, kLevelSteps));
    voiceOver_->SetCheck(settings_.GetLibraryMicOn() != 0);
    // selected_ holds a library item number, not a row; 0 stands for no selection (see
    // SelectedPath).
    selected_ = settings_.GetLibrarySelection();

    auto* head = new QHBoxLayout;
    auto* title = new CColourLabel(this, 0x666666, CColourLabel::kNoBackground, 700);
    title->SetText(QStringLiteral("Audio Library"));
    title->SetFontHeight(12);
    title->setMinimumHeight(16);
    head->addWidget(title, 1);
    head->addWidget(close_);
    auto* levelColumn = new QVBoxLayout;
    auto* levelLabel = new CColourLabel(this, 0x666666, CColourLabel::kNoBackground, 400);
    levelLabel->SetText(Tr(11, 0, "File Level"));
    levelLabel->SetFontHeight(11);
    levelLabel->setMinimumHeight(14);
    levelColumn->addWidget(levelLabel);
    levelColumn->addWidget(level_, 1, Qt::AlignHCenter);
    auto* middle = new QHBoxLayout;
    middle->addWidget(list_, 1);
    middle->addLayout(levelColumn);
    auto* edit = new QHBoxLayout;
    for (CSkinButton* b : {add_, remove_, voiceOver_}) edit->addWidget(b);
    auto* transport = new QHBoxLayout;
    for (CSkinButton* b : {play_, pause_, stop_}) transport->addWidget(b);
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(6, 4, 6, 4);
    all->addLayout(head);
    all->addLayout(middle, 1);
    all->addLayout(edit);
    all->addLayout(transport);

    if (!HasLanguageTable()) {
        voiceOver_->setToolTip(QStringLiteral("Leave the microphone on while an item plays (F4)"));
        play_->setToolTip(QStringLiteral("Play the selected item (F5)"));
        pause_->setToolTip(QStringLiteral("Pause (F6)"));
        stop_->setToolTip(QStringLiteral("Stop (F7)"));
    }

    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Refresh clears and refills the list, which fires this signal with intermediate rows.
        // While filling_ is set those are ignored, so Refresh alone decides the selection; row -1
        // comes from a cleared list.
        if (filling_ || row < 0) return;
        selected_ = list_->item(row)->data(Qt::UserRole).toInt();
        emit Changed();
    });
    connect(add_, &QAbstractButton::clicked, this, &CLibraryPanel::OnAdd);
    connect(remove_, &QAbstractButton::clicked, this, &CLibraryPanel::RemoveSelected);
    connect(voiceOver_, &QAbstractButton::clicked, this, [this] {
        // The voiceover button is a toggle, and its state is stored as 1 or 0 on every click.
        settings_.SetLibraryMicOn(VoiceOver() ? 1 : 0);
        emit VoiceOverChanged(VoiceOver());
    });
    connect(play_, &QAbstractButton::clicked, this, &CLibraryPanel::PlayRequested);
    connect(pause_, &QAbstractButton::clicked, this, &CLibraryPanel::PauseRequested);
    connect(stop_, &QAbstractButton::clicked, this, &CLibraryPanel::StopRequested);
    connect(close_, &QAbstractButton::clicked, this, &CLibraryPanel::CloseRequested);
    connect(level_, &QSlider::valueChanged, this, [this] {
        settings_.SetLibraryLevel(Level());
        emit LevelChanged(Level());
    });
    connect(&importTimer_, &QTimer::timeout, this, &CLibraryPanel::OnImportTick);

    // The filter watches the viewport's mouse events to reorder entries by dragging.
    list_->viewport()->installEventFilter(this);
    setAcceptDrops(true);
    library_.CreateFolder();
    Refresh();
}

CLibraryPanel::~CLibraryPanel() {
    // The timer is stopped before the import is cancelled, so no tick steps an import that is
    // ending; the selected number is saved for the next start.
    importTimer_.stop();
    if (import_) import_->Cancel();
    settings_.SetLibrarySelection(selected_);
}

void CLibraryPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(kLightFill));
}

void CLibraryPanel::Refresh() {
    filling_ = true;
    list_->clear();
    int row = -1;
    for (const LibraryItem& item : library_.Items()) {
        auto* entry = new QListWidgetItem(EntryText(item), list_);
        entry->setData(Qt::UserRole, item.number);
        // The row < 0 test keeps the first row that carries the selected number.
        if (item.number == selected_ && row < 0) row = list_->count() - 1;
    }
    // If the selected number is no longer present, the first row is taken. An empty list leaves
    // row -1, which clears the current row and sets selected_ to 0. Changed is emitted once at the
    // end, after the per-row signals were suppressed.
    if (row < 0 && list_->count() > 0) row = 0;
    selected_ = row < 0 ? 0 : list_->item(row)->data(Qt::UserRole).toInt();
    list_->setCurrentRow(row);
    filling_ = false;
    remove_->setEnabled(changesAllowed_ && row >= 0);
    emit Changed();
}

std::string CLibraryPanel::SelectedPath() const {
    return selected_ == 0 ? std::string() : library_.ItemPath(selected_);
}

void CLibraryPanel::SelectRow(int row) {
    // Out-of-range rows are ignored, so SelectPrevious on the first row and SelectNext on the last
    // do nothing. A valid row updates selected_ through the currentRowChanged handler.
    if (row < 0 || row >= list_->count()) return;
    list_->setCurrentRow(row);
    list_->scrollToItem(list_->item(row));
}

void CLibraryPanel::SelectPrevious() {
    SelectRow(list_->currentRow() - 1);
}

void CLibraryPanel::SelectNext() {
    SelectRow(list_->currentRow() + 1);
}

void CLibraryPanel::SelectNth(int n) {
    // n counts from 1, so SelectNth(1) selects the first row.
    SelectRow(n - 1);
}

void CLibraryPanel::SetChangesAllowed(bool allowed) {
    changesAllowed_ = allowed;
    add_->setEnabled(allowed);
    // Remove stays disabled without a current row, even when changes are allowed.
    remove_->setEnabled(allowed && list_->currentRow() >= 0);
}

void CLibraryPanel::SetPlayControls(bool play, bool pause, bool stop) {
    play_->setEnabled(play);
    pause_->setEnabled(pause);
    stop_->setEnabled(stop);
}

void CLibraryPanel::RemoveSelected() {
    if (!changesAllowed_ || !HasSelection()) return;
    if (QMessageBox::question(
            this, Tr(17, 1, "Confirm?"),
            QStringLiteral("Are you sure you want to remove this entry from the library?")) !=
        QMessageBox::Yes)
        return;
    // On failure the error is shown, and the list is still refilled to match the library.
    if (!library_.Remove(selected_))
        ShowError(QStringLiteral("The entry cannot be removed from the library."));
    Refresh();
}

void CLibraryPanel::MoveItem(int from, int to) {
    // A target of 0 is how DropPlace reports "no place", so the to < 1 test rejects drops outside
    // any usable spot.
    if (!changesAllowed_ || to == from || to < 1) return;
    const int place = library_.Move(from, to);
    // Move returns the item's new number, or 0 on failure; on success the selection follows the
    // moved item.
    if (place == 0) {
        ShowError(QStringLiteral("The entry cannot be moved."));
    } else {
        selected_ = place;
    }
    Refresh();
}

int CLibraryPanel::DropPlace(const QPoint& pos) const {
    // Over an entry, the drop goes to that entry's number. Outside the viewport, in an empty list,
    // or in space above the bottom of the last row that is not on an entry, the result is 0.
    if (const QListWidgetItem* item = list_->itemAt(pos)) return item->data(Qt::UserRole).toInt();
    if (list_->count() == 0 || !list_->viewport()->rect().contains(pos)) return 0;
    const QRect last = list_->visualItemRect(list_->item(list_->count() - 1));
    if (pos.y() < last.bottom()) return 0;
    // Below the last entry: the place before the first free number.
    const int free = library_.FindFreeNumber();
    // Below the last entry, the place is one less than the first free number, so a free 6 gives 5.
    // With no free number, the place is kMaxNumber.
    return free == 0 ? CAudioLibrary::kMaxNumber : free - 1;
}

void CLibraryPanel::EndDrag() {
    dragNumber_ = 0;
    if (dragLabel_) {
        dragLabel_->hide();
        // deleteLater is used because EndDrag runs from within mouse event handling.
        dragLabel_->deleteLater();
        dragLabel_ = nullptr;
    }
}

bool CLibraryPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched != list_->viewport()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        // A press records the entry under the cursor as a drag candidate but does not consume the
        // event, so the list still selects the entry.
        case QEvent::MouseButtonPress: {
            const auto* e = static_cast<QMouseEvent*>(event);
            EndDrag();
            if (e->button() != Qt::LeftButton || !changesAllowed_) break;
            if (const QListWidgetItem* item = list_->itemAt(e->position().toPoint())) {
                dragNumber_ = item->data(Qt::UserRole).toInt();
                dragStart_ = e->position().toPoint();
            }
            break;  // the list selects the entry as usual
        }
        case QEvent::MouseMove: {
            const auto* e = static_cast<QMouseEvent*>(event);
            // Moves only count while the left button holds a candidate.
            if (dragNumber_ == 0 || !(e->buttons() & Qt::LeftButton)) break;
            if (!dragLabel_) {
                // The drag label appears only once the cursor has travelled the platform's drag
                // distance, so small jitter during a click does not start a drag.
                if ((e->position().toPoint() - dragStart_).manhattanLength() <
                    QApplication::startDragDistance())
                    break;
                const LibraryItem* dragged = nullptr;
                // The items are read again to find the name. The pointer into this local copy is
                // used only before the block ends. If the number is gone, the drag is abandoned.
                const std::vector<LibraryItem> items = library_.Items();
                for (const LibraryItem& item : items)
                    if (item.number == dragNumber_) dragged = &item;
                if (!dragged) {
                    dragNumber_ = 0;
                    break;
                }
                // The label is a frameless tooltip window that follows the cursor 8 pixels down
                // and right.
                dragLabel_ = new QLabel(QStringLiteral("   ") + QString::fromStdString(dragged->name), this,
                                        Qt::ToolTip | Qt::FramelessWindowHint);
                dragLabel_->adjustSize();
            }
            dragLabel_->move(e->globalPosition().toPoint() + QPoint(8, 8));
            dragLabel_->show();
            return true;  // the selection stays on the dragged entry
        }
        case QEvent::MouseButtonRelease: {
            const auto* e = static_cast<QMouseEvent*>(event);
            const int from = dragNumber_;
            const bool dragging = dragLabel_ != nullptr;
            EndDrag();
            // A release without a shown label is a plain click and falls through to the list.
            if (!dragging || e->button() != Qt::LeftButton) break;
            MoveItem(from, DropPlace(e->position().toPoint()));
            return true;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void CLibraryPanel::ShowError(const QString& text) {
    QMessageBox::critical(this, QStringLiteral("Error"), text);
}

// ---- import ---------------------------------------------------------------

void CLibraryPanel::OnAdd() {
    if (!changesAllowed_) return;
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setDefaultSuffix(QStringLiteral("Wav"));
    dialog.setNameFilters(
        {QStringLiteral("Audio file (*.Wav *.Mp2 *.Mp3 *.wav *.mp2 *.mp3 *.WAV *.MP2 *.MP3)"),
         QStringLiteral("All files (*)")});
    const QString start = QString::fromStdString(settings_.GetLibraryAudioLocation());
    // A stored location of ".\\" leaves the dialog at its own default folder.
    if (start != QStringLiteral(".\\")) dialog.setDirectory(start);
    if (dialog.exec() != QDialog::Accepted) return;
    // The chosen folder is stored so the next Add opens there.
    settings_.SetLibraryAudioLocation(dialog.directory().absolutePath().toStdString());
    Import(dialog.selectedFiles());
}

bool CLibraryPanel::AcceptsDrop(const QMimeData* data) const {
    // A drop is accepted when changes are allowed and at least one URL is a local file; other URLs
    // are dropped silently.
    if (!changesAllowed_ || !data || !data->hasUrls()) return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return true;
    return false;
}

void CLibraryPanel::Drop(const QMimeData* data) {
    if (!AcceptsDrop(data)) return;
    QStringList paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    Import(paths);
}

void CLibraryPanel::dragEnterEvent(QDragEnterEvent* event) {
    if (AcceptsDrop(event->mimeData())) event->acceptProposedAction();
}

void CLibraryPanel::dropEvent(QDropEvent* event) {
    if (!AcceptsDrop(event->mimeData())) return;
    Drop(event->mimeData());
    event->acceptProposedAction();
}

void CLibraryPanel::Import(const QStringList& paths) {
    // Paths are queued, and a new import starts only when none is running, so files are imported
    // one at a time in the order they arrived.
    queue_ << paths;
    if (!import_) StartNextImport();
}

void CLibraryPanel::StartNextImport() {
    // Files whose import cannot start are reported one by one and skipped until one starts or the
    // queue is empty. The rate quality is read again from the settings for each file.
    while (!queue_.isEmpty()) {
        const std::string path = queue_.takeFirst().toStdString();
        const RateQuality quality =
            settings_.GetAudioHighQualitySRC() != 0 ? RateQuality::kHigh : RateQuality::kStandard;
        auto import = std::make_unique<CLibraryImport>(library_, quality);
        if (!import->Start(path)) {
            ShowError(QString::fromStdString(import->ErrorText()));
            continue;
        }
        import_ = std::move(import);
        progress_ = new QProgressDialog(QString::fromStdString(path), QStringLiteral("Cancel"), 0, 100, this);
        progress_->setWindowTitle(Tr(kPanelSection, 2, CLibraryImport::kProgressTitle));
        // Without auto-close and auto-reset, reaching 100 neither hides nor resets the dialog;
        // EndImport deletes it.
        progress_->setAutoClose(false);
        progress_->setAutoReset(false);
        progress_->setMinimumDuration(0);
        progress_->setValue(0);
        // The import that was running when Cancel was pressed is captured, so the question's
        // answer applies to that import only.
        connect(progress_, &QProgressDialog::canceled, this, [this, asked = import_.get()] {
            // The dialog closes itself on Cancel; the import goes on while the
            // user is asked, and the answer is for this file only: when it
            // has ended meanwhile, the next one goes on.
            const bool stop = QMessageBox::question(this, Tr(17, 1, "Confirm?"),
                                                    Tr(2, 25, "Cancel the operation?")) == QMessageBox::Yes;
            if (import_.get() != asked) return;
            if (stop) {
                import_->Cancel();
            } else if (progress_) {
                progress_->show();
            }
        });
        // The tick interval depends on the fast-CPU setting.
        importTimer_.start(settings_.GetMainFastCPU() != 0 ? kFastTickMs : kSlowTickMs);
        return;
    }
}

void CLibraryPanel::OnImportTick() {
    if (!import_) return;
    // At most kStepsPerTick steps run per tick. kMore updates the percentage and goes on; any
    // other result ends the import, showing the error text only for kFailed.
    for (int i = 0; i < kStepsPerTick; ++i) {
        switch (import_->Step()) {
            case CLibraryImport::StepResult::kMore:
                if (progress_) progress_->setValue(import_->Percent());
                continue;
            case CLibraryImport::StepResult::kDone:
                break;
            case CLibraryImport::StepResult::kFailed:
                ShowError(QString::fromStdString(import_->ErrorText()));
                break;
            case CLibraryImport::StepResult::kCancelled:
                break;
        }
        EndImport();
        return;
    }
}

void CLibraryPanel::EndImport() {
    importTimer_.stop();
    // import_ is cleared before StartNextImport sets it again. The list is refilled first so that
    // a finished file appears before the next one begins.
    import_.reset();
    if (progress_) {
        progress_->deleteLater();
        progress_ = nullptr;
    }
    Refresh();
    StartNextImport();
}

}  // namespace kestrel
