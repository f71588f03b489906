// CDirEntryDetailsDialog: a read-only view of one Shared Directory entry.
#include "ui/DirEntryDetailsDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>

#include <iterator>

#include "ui/DirEntryDialog.h"
#include "ui/SkinButton.h"

namespace kestrel {
namespace {

// The index in kFields of the multi-line field; every other field gets a one-line edit.
constexpr int kDescription = 3;

}  // namespace

// One grid row per field of kFields, in its order; controls_ keeps each control at its field's
// index for Shown.
CDirEntryDetailsDialog::CDirEntryDetailsDialog(const DirectoryEntry& entry, bool forChoosing,
                                               const DialogColours& colours, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(kCaption));
    ApplyDialogColours(*this, colours);
    auto* grid = new QGridLayout(this);
    int row = 0;
    const auto& fields = CDirEntryDialog::kFields;
    for (int i = 0; i < static_cast<int>(std::size(fields)); ++i) {
        const auto it = entry.find(fields[i].name);
        const QString text =
            it == entry.end() ? QString() : QString::fromStdString(it->second).replace('\t', '\n');
        QWidget* control;
        if (i == kDescription) {
            auto* edit = new QPlainTextEdit(text, this);
            edit->setReadOnly(true);
            edit->setTabChangesFocus(true);
            // Four text lines plus 12 pixels for the frame and margins.
            edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 4 + 12);
            control = edit;
        } else {
            auto* edit = new QLineEdit(text, this);
            edit->setReadOnly(true);
            // Starts the view at the text's beginning, so a long value shows its start.
            edit->setCursorPosition(0);
            control = edit;
        }
        // Read-only fields on the dialog's light fill, so that they do not
        // look editable.
        QPalette palette = control->palette();
        palette.setColor(QPalette::Base, ToQColor(colours.light));
        control->setPalette(palette);
        controls_[i] = control;
        // The description's label is top-aligned so it sits level with the first line of its
        // taller box.
        grid->addWidget(new QLabel(QString::fromUtf8(fields[i].label), this), row, 0,
                        i == kDescription ? Qt::AlignTop : Qt::Alignment());
        grid->addWidget(control, row++, 1);
    }
    grid->setColumnMinimumWidth(1, 320);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Use accepts and Cancel rejects. The plain view's Close also rejects, so the caller always
    // sees a rejection there.
    if (forChoosing) {
        use_ = DialogButton(QStringLiteral("Use"), colours, this);
        cancel_ = DialogButton(QStringLiteral("Cancel"), colours, this);
        buttons->addWidget(use_);
        buttons->addWidget(cancel_);
        connect(use_, &QAbstractButton::clicked, this, &QDialog::accept);
        connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
    } else {
        close_ = DialogButton(QStringLiteral("Close"), colours, this);
        buttons->addWidget(close_);
        connect(close_, &QAbstractButton::clicked, this, &QDialog::reject);
    }
    // The button row spans both the label and the control columns, below the last field.
    grid->addLayout(buttons, row, 0, 1, 2);
}

// The field name is matched against kFields. The text is then read from whichever of the two
// control types it got; an unknown name gives an empty string.
QString CDirEntryDetailsDialog::Shown(std::string_view field) const {
    const auto& fields = CDirEntryDialog::kFields;
    for (int i = 0; i < static_cast<int>(std::size(fields)); ++i) {
        if (field != fields[i].name) continue;
        if (auto* edit = qobject_cast<QLineEdit*>(controls_[i])) return edit->text();
        if (auto* edit = qobject_cast<QPlainTextEdit*>(controls_[i])) return edit->toPlainText();
    }
    return {};
}

}  // namespace kestrel
