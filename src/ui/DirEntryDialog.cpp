// CDirEntryDialog: edits the user's own Shared Directory entry or the second one.
#include "ui/DirEntryDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>

#include <iterator>

#include "ui/SkinButton.h"

namespace kestrel {
namespace {

// Index in kFields of the "description" field, the only one edited in a QPlainTextEdit, as its
// value may hold several lines; kFields and kTips must keep it at this position.
constexpr int kDescription = 3;  // the field of several lines

// Uses find rather than operator[] so that reading a missing field leaves the entry unchanged and
// yields an empty string.
std::string FieldText(const DirectoryEntry& entry, const char* name) {
    const auto it = entry.find(name);
    return it == entry.end() ? std::string() : it->second;
}

// A stored value on the screen: each TAB a line break.
QString Shown(const std::string& value) {
    // For example, a stored "Line one\tLine two" is shown as two lines.
    return QString::fromStdString(value).replace('\t', '\n');
}

// A text as typed, stored: each line break a TAB.
std::string Stored(QString text) {
    // Carriage returns go first, so a typed "a\r\nb" is stored as "a\tb" with one TAB, not a CR
    // followed by a TAB.
    text.remove('\r');
    return text.replace('\n', '\t').toStdString();
}

// Parallel to kFields: tip i is set on the control of field i.
const char* const kTips[8] = {
    "The name other users search for",
    "Your company or station",
    "Where you are (town, country)",
    "What other users should know about you; several lines are kept",
    "Your telephone number",
    "Your mobile number",
    "Other users reach you at this address",
    "Your web site",
};

}  // namespace

// The order gives the rows from top to bottom and the index of each control in controls_; each
// limit is a count of characters.
const CDirEntryDialog::Field CDirEntryDialog::kFields[8] = {
    {"name", "Name:", 80},         {"company", "Company:", 80},
    {"location", "Location:", 30}, {"description", "Description:", 250},
    {"phone", "Phone:", 40},       {"mobile", "Mobile:", 40},
    {"email", "E-mail:", 50},      {"website", "Web site:", 50},
};

CDirEntryDialog::CDirEntryDialog(DirectoryEntry entry, bool secondEntry, const DialogColours& colours,
                                 QWidget* parent)
    : QDialog(parent), entry_(std::move(entry)) {
    setWindowTitle(QString::fromUtf8(kCaption));
    ApplyDialogColours(*this, colours);
    auto* grid = new QGridLayout(this);
    int row = 0;
    auto* heading = new QLabel(secondEntry ? QStringLiteral("Your other entry in the Shared Directory")
                                           : QStringLiteral("Your entry in the Shared Directory"),
                               this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    grid->addWidget(heading, row++, 0, 1, 2);
    // A read-only entry has every control disabled, but OK still runs Validate, which then stores
    // the unchanged texts.
    const bool readOnly = IsDirectoryFieldSet(entry_, "readonly");
    for (int i = 0; i < static_cast<int>(std::size(kFields)); ++i) {
        const Field& field = kFields[i];
        QWidget* control;
        if (i == kDescription) {
            auto* edit = new QPlainTextEdit(this);
            // A stored value longer than the limit is cut when shown; each stored TAB becomes one
            // '\n' and so counts as one character.
            edit->setPlainText(Shown(FieldText(entry_, field.name)).left(field.limit));
            edit->setTabChangesFocus(true);
            // Four lines of the control's font plus 12 pixels of margin.
            edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 4 + 12);
            // The limit counts the line breaks, as they are stored as TABs.
            connect(edit, &QPlainTextEdit::textChanged, this, [edit, limit = field.limit] {
                const QString text = edit->toPlainText();
                // setPlainText below emits textChanged again, but the text then fits, so that
                // second call ends here.
                if (text.size() <= limit) return;
                QTextCursor cursor = edit->textCursor();
                const int at = cursor.position();
                edit->setPlainText(text.left(limit));
                // The cursor goes back to where it was, or to the end of the cut text; for
                // example, with a limit of 250, a paste that leaves 260 characters and the cursor
                // at 260 ends with 250 characters and the cursor at 250.
                cursor.setPosition(std::min(at, static_cast<int>(limit)));
                edit->setTextCursor(cursor);
            });
            control = edit;
        } else {
            auto* edit = new QLineEdit(this);
            // The maximum length is set before the text, so the text set on the next line is also
            // cut to the limit.
            edit->setMaxLength(field.limit);
            edit->setText(Shown(FieldText(entry_, field.name)));
            control = edit;
        }
        control->setToolTip(QString::fromUtf8(kTips[i]));
        control->setEnabled(!readOnly);
        // Stored at the field's index so that Control can map a field name to its widget.
        controls_[i] = control;
        grid->addWidget(new QLabel(QString::fromUtf8(field.label), this), row, 0,
                        i == kDescription ? Qt::AlignTop : Qt::Alignment());
        grid->addWidget(control, row++, 1);
    }
    auto* buttons = new QHBoxLayout;
    auto* ok = DialogButton(QStringLiteral("OK"), colours, this);
    auto* cancel = DialogButton(QStringLiteral("Cancel"), colours, this);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, row, 0, 1, 2);
    grid->setColumnMinimumWidth(1, 320);
    // OK goes to this class's accept override so that the checks run; Cancel closes directly with
    // Rejected.
    connect(ok, &QAbstractButton::clicked, this, &CDirEntryDialog::accept);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
}

QWidget* CDirEntryDialog::Control(std::string_view field) const {
    // Compares the name with each of the 8 field names in turn; any other name gives null.
    for (int i = 0; i < static_cast<int>(std::size(kFields)); ++i)
        if (field == kFields[i].name) return controls_[i];
    return nullptr;
}

QString CDirEntryDialog::ControlText(std::string_view field) const {
    QWidget* control = Control(field);
    // qobject_cast of a null control gives null, so an unknown field name falls through to an
    // empty QString.
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(control)) return edit->toPlainText();
    return {};
}

void CDirEntryDialog::SetControlText(std::string_view field, const QString& text) {
    QWidget* control = Control(field);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->setText(text);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(control)) edit->setPlainText(text);
}

QString CDirEntryDialog::Validate() {
    // The checks run in order and return on the first failure; entry_ is changed only after both
    // checks pass.
    if (ControlText("name").isEmpty()) return QString::fromUtf8(kNoName);
    if (ControlText("email").size() <= 5) return QString::fromUtf8(kNoEmail);
    entry_["active"] = "1";
    entry_["useinet"] = "1";
    // Overwrites all eight fields with the controls' texts, line breaks turned into TABs; keys
    // outside kFields are kept.
    for (const Field& field : kFields) entry_[field.name] = Stored(ControlText(field.name));
    // Only a missing key is filled, so a port the entry already has, whatever its value, is left
    // as it is.
    if (entry_.find("portnumber") == entry_.end()) entry_["portnumber"] = kDefaultPort;
    return {};
}

void CDirEntryDialog::accept() {
    const QString problem = Validate();
    // On a failed check the dialog stays open and entry_ keeps its earlier values.
    if (!problem.isEmpty()) {
        QMessageBox::critical(this, QString::fromUtf8(kCaption), problem);
        return;
    }
    QDialog::accept();
}

}  // namespace kestrel
