// CDeviceDialog: the choice of the input or the output device among the devices of every interface kind.
#include "ui/DeviceDialog.h"

#include <QApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QVBoxLayout>

#include "audio/AudioDevices.h"
#include "platform/Launch.h"
#include "store/LanguageTable.h"
#include "ui/DialogButtons.h"
#include "ui/SkinButton.h"

namespace kestrel {
namespace {

// Column 0 holds the unsplit entry text under this role, since the three columns show only its
// parts.
constexpr int kEntryRole = Qt::UserRole;

// Texts of this dialog come from its kSection of the language table.
QString Tr(int entry, const char* text) {
    return QString::fromUtf8(Lookup(CDeviceDialog::kSection, entry, text));
}

// A string_view need not end in a null, so its size is passed explicitly.
QString FromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CDeviceDialog::CDeviceDialog(DeviceSource devices, bool output, QWidget* parent, ProgramFinder finder,
                             ProgramLauncher launcher, const DialogColours& colours)
    : QDialog(parent),
      devices_(std::move(devices)),
      output_(output),
      finder_(std::move(finder)),
      launcher_(std::move(launcher)) {
    // The default finder searches PATH for the programs FindControlProgram knows.
    if (!finder_) finder_ = [](int kind) { return FindControlProgram(kind, ProgramOnPath); };
    if (!launcher_) {
        launcher_ = [](const ControlProgram& program, std::string& error) {
            return LaunchProgram(program.name, program.args, error);
        };
    }
    // Applied before any child exists, so the buttons and list start from the dialog's palette.
    ApplyDialogColours(*this, colours);
    setWindowTitle(Tr(0, "Audio Device Selection"));
    auto* column = new QVBoxLayout(this);
    prompt_ = new QLabel(
        output_ ? Tr(2, "Please select the output device") : Tr(1, "Please select the input device"), this);
    column->addWidget(prompt_);
    list_ = new QTreeWidget(this);
    // Columns: kind word, index, description.
    list_->setColumnCount(3);
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setMinimumSize(460, 220);
    column->addWidget(list_, 1);
    auto* row = new QHBoxLayout;
    properties_ = DialogButton(Tr(3, "Properties"), colours, this);
    row->addWidget(properties_);
    row->addWidget(new CDialogButtons(*this, colours), 1);
    column->addLayout(row);

    // The first fill reuses the device lists already read.
    Fill(false);
    // On opening: for an input any kind but WAVE, for an output only ASIO.
    const int kind = devices_(false).ReadInterfaceKind();
    // The opening state follows the interface kind in use, not the row selected. Once the
    // selection changes, UpdateProperties applies its own rule: ASIO or shared.
    const bool allowed = output_ ? kind == AIK_ASIO : kind != AIK_WAVE;
    properties_->setEnabled(allowed && finder_(kind).has_value());
    // Connected after Fill, which also blocks signals while it fills.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &CDeviceDialog::UpdateProperties);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(properties_, &QAbstractButton::clicked, this, &CDeviceDialog::OpenProperties);
}

void CDeviceDialog::Fill(bool reread) {
    // reread makes the source read the devices again before the list is rebuilt.
    CAudioDevices& devices = devices_(reread);
    const AudioDeviceList entries = output_ ? devices.FillOutputList() : devices.FillInputList();
    // Blocking signals keeps clearing and refilling from calling UpdateProperties midway; callers
    // update the button themselves.
    const QSignalBlocker block(list_);
    list_->clear();
    for (const std::string& entry : entries.entries) {
        const AudioDeviceEntryParts parts = SplitDeviceEntry(entry);
        auto* item = new QTreeWidgetItem(
            list_, {FromView(parts.word), FromView(parts.index), FromView(parts.description)});
        item->setData(0, kEntryRole, QString::fromStdString(entry));
    }
    for (int c = 0; c < list_->columnCount(); ++c) list_->resizeColumnToContents(c);
    // A negative selected index leaves no row selected.
    if (entries.selected >= 0) {
        QTreeWidgetItem* selected = list_->topLevelItem(entries.selected);
        list_->setCurrentItem(selected);
        list_->scrollToItem(selected, QAbstractItemView::PositionAtTop);
    }
}

std::string CDeviceDialog::EntryAt(int row) const {
    const QTreeWidgetItem* item = list_->topLevelItem(row);
    return item ? item->data(0, kEntryRole).toString().toStdString() : std::string();
}

int CDeviceDialog::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    // With single selection, the first selected item is the only one.
    return selected.isEmpty() ? -1 : list_->indexOfTopLevelItem(selected.front());
}

void CDeviceDialog::SelectRow(int row) {
    list_->setCurrentItem(list_->topLevelItem(row));
}

int CDeviceDialog::SelectedKind() const {
    const int row = SelectedRow();
    // 0 stands for "no row", and OpenProperties falls back on the interface kind in use when it
    // sees it.
    return row < 0 ? 0 : DeviceEntryKind(EntryAt(row));
}

void CDeviceDialog::UpdateProperties() {
    const int kind = SelectedKind();
    // WAVE rows and kinds without an installed program leave the button disabled.
    properties_->setEnabled((kind == AIK_ASIO || kind == AIK_SHARED) && finder_(kind).has_value());
}

void CDeviceDialog::OpenProperties() {
    // With no row selected, the kind in use picks the program.
    const int kind = SelectedKind() != 0 ? SelectedKind() : devices_(false).ReadInterfaceKind();
    const std::optional<ControlProgram> program = finder_(kind);
    if (!program) return;
    const bool asio = kind == AIK_ASIO;
    // Only ASIO shows a wait cursor and refills the list, since its driver's settings can change
    // the channels.
    if (asio) QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string error;
    const bool started = launcher_(*program, error);
    // The driver's settings may change its channels.
    if (asio) {
        // The refill re-selects the settings' entry with signals blocked, so the button is
        // recomputed next, then the cursor restored.
        Fill(true);
        UpdateProperties();
        QApplication::restoreOverrideCursor();
    }
    // A start failure is reported after any refill, with the launcher's text.
    if (!started)
        QMessageBox::critical(this, QString::fromUtf8(Lookup(17, 0, "Error...")),
                              QString::fromStdString(error));
}

void CDeviceDialog::accept() {
    // With no row selected, the dialog closes without writing anything.
    const int row = SelectedRow();
    if (row >= 0) {
        CAudioDevices& devices = devices_(false);
        const std::string entry = EntryAt(row);
        // The entry is written through the direction this dialog was opened for; a failure keeps
        // the dialog open.
        if (!(output_ ? devices.ApplyOutputEntry(entry) : devices.ApplyInputEntry(entry))) {
            QMessageBox::critical(
                this, QString::fromUtf8(Lookup(17, 0, "Error...")),
                QStringLiteral("The device choice cannot be written to the settings file."));
            return;
        }
    }
    QDialog::accept();
}

}  // namespace kestrel
