// CLibraryPanel: the audio library's list and controls beside the destination page.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "media/AudioLibrary.h"
#include "ui/ColourLabel.h"
#include "ui/SkinButton.h"

class QMimeData;
class QProgressDialog;

namespace kestrel {

class CLibraryImport;
class CSettings;

// The items of the library folder ("%2d\t%s": number and name) with Add,
// Remove, Voice-over, Play, Pause, Stop, a close button and the file level
// slider. The panel keeps the selected item's number (the one Play loads)
// across refreshes and runs; it asks its owner to play, pause and stop, and
// tells it when the list changed so that the play controls follow. Imports
// (Add, or files dropped on the panel or the window) run one file at a time
// on a timer, with a progress dialog whose Cancel leaves the library as it
// was. An entry dragged within the list (a label with its name follows the
// pointer) moves to the place where it is let go. UI thread.
class CLibraryPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLevelSteps = 30;
    static constexpr int kStepsPerTick = 8;
    static constexpr int kFastTickMs = 10;
    static constexpr int kSlowTickMs = 50;

    // Reads "Location" and "Selection", creates the folder and fills the list.
    explicit CLibraryPanel(CSettings& settings, QWidget* parent = nullptr);
    // Writes "Selection"; a running import is cancelled.
    ~CLibraryPanel() override;

    // Fills the list again and selects the remembered item, or else the first.
    void Refresh();
    // The remembered item's number (0: the list is empty) and its file.
    int SelectedNumber() const { return selected_; }
    std::string SelectedPath() const;
    bool HasSelection() const { return selected_ != 0 && List().currentRow() >= 0; }
    // Select the previous / next entry (nothing at either end), or the n-th
    // (1-based; nothing when there is none).
    void SelectPrevious();
    void SelectNext();
    void SelectNth(int n);

    bool VoiceOver() const { return voiceOver_->GetCheck(); }
    // The library level: 0 (unchanged) down to -kLevelSteps.
    int Level() const { return -level_->value(); }
    // Add and Remove, and dropping files, only while the library may change
    // (no call is being placed or held).
    void SetChangesAllowed(bool allowed);
    // The play buttons as the File Play menu has them.
    void SetPlayControls(bool play, bool pause, bool stop);

    // Imports the files in order (one at a time, behind any queued already).
    void Import(const QStringList& paths);
    bool Importing() const { return import_ != nullptr; }
    // Asks, then deletes the selected item and closes the gap.
    void RemoveSelected();
    // Moves item `from` to place `to` (the items between shift by one) and
    // selects it there.
    void MoveItem(int from, int to);
    // Files dragged from the desktop: whether they would be taken, and
    // taking them into the import queue.
    bool AcceptsDrop(const QMimeData* data) const;
    void Drop(const QMimeData* data);

    // The controls, for the window's tests.
    const QListWidget& List() const { return *list_; }
    QListWidget& List() { return *list_; }
    CSkinButton& AddButton() { return *add_; }
    CSkinButton& RemoveButton() { return *remove_; }
    CSkinButton& VoiceOverButton() { return *voiceOver_; }
    CSkinButton& PlayButton() { return *play_; }
    CSkinButton& PauseButton() { return *pause_; }
    CSkinButton& StopButton() { return *stop_; }
    QSlider& LevelSlider() { return *level_; }
    const CAudioLibrary& Library() const { return library_; }
    // The running import's progress dialog; null between imports.
    QProgressDialog* Progress() const { return progress_; }
    // The label that follows the pointer while an entry is dragged.
    const QLabel* DragLabel() const { return dragLabel_; }

signals:
    void PlayRequested();
    void PauseRequested();
    void StopRequested();
    void VoiceOverChanged(bool on);
    void LevelChanged(int level);
    void CloseRequested();
    // The list or its selection changed: the play controls follow.
    void Changed();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The list's mouse gestures for moving an entry.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SelectRow(int row);
    // Where an entry let go at pos (in the list's viewport) goes: the
    // number of the entry there, or below the last entry the last place;
    // 0 outside the entries.
    int DropPlace(const QPoint& pos) const;
    void EndDrag();
    void OnAdd();
    void StartNextImport();
    void OnImportTick();
    void EndImport();
    void ShowError(const QString& text);

    CSettings& settings_;
    CAudioLibrary library_;
    int selected_ = 0;
    bool changesAllowed_ = true;
    bool filling_ = false;

    QListWidget* list_;
    CSkinButton *add_, *remove_, *voiceOver_, *play_, *pause_, *stop_, *close_;
    QSlider* level_;

    QStringList queue_;
    std::unique_ptr<CLibraryImport> import_;
    QProgressDialog* progress_ = nullptr;
    QTimer importTimer_;

    int dragNumber_ = 0;  // the entry pressed on; 0 when none
    QPoint dragStart_;
    QLabel* dragLabel_ = nullptr;
};

}  // namespace kestrel
