// CGlobalSettingsDialog: the identification shown to peers, the library folder and the start-up call.
#include "ui/GlobalSettingsDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include <algorithm>

#include "store/DestinationKind.h"
#include "store/LanguageTable.h"
#include "store/Phonebook.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"
#include "ui/ComboTarget.h"
#include "ui/DialogButtons.h"
#include "ui/FolderField.h"

namespace kestrel {
namespace {

// Passed on as the auto-dial entry when the destination combo has no current item.
constexpr int kNoDestination = -1;

// Passes the dialog's section, the text number and the English text to Lookup.
QString Tr(int entry, const char* text) {
    return QString::fromUtf8(Lookup(CGlobalSettingsDialog::kSection, entry, text));
}

QLabel* Note(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// The controls are filled from the current settings; nothing is written until accept.
CGlobalSettingsDialog::CGlobalSettingsDialog(CSettings& settings, CRegistryKey& registry,
                                             CPhonebook& phonebook, QWidget* parent,
                                             const DialogColours& colours)
    : QDialog(parent), settings_(settings), registry_(registry) {
    ApplyDialogColours(*this, colours);
    setWindowTitle(Tr(0, "Global Settings"));
    auto* column = new QVBoxLayout(this);

    auto* identity = new QGroupBox(Tr(1, "My Identification string"), this);
    auto* identityColumn = new QVBoxLayout(identity);
    identityColumn->addWidget(
        Note(Tr(2,
                "When the person you connect to is also using Kestrel, the text entered "
                "here will be displayed on their machine to identify you."),
             identity));
    id_ = new QLineEdit(identity);
    id_->setMaxLength(kMaxIdLength);
    id_->setText(QString::fromStdString(settings_.GetMainIDString()));
    identityColumn->addWidget(id_);
    column->addWidget(identity);

    auto* library = new QGroupBox(Tr(14, "Audio library location"), this);
    auto* libraryColumn = new QVBoxLayout(library);
    libraryColumn->addWidget(Note(Tr(15, "Where should Kestrel create the audio library?"), library));
    location_ = new CFolderField(QString::fromStdString(settings_.GetLibraryLocation()), kMaxLocationLength,
                                 Tr(14, "Audio library location"), library);
    libraryColumn->addWidget(location_);
    column->addWidget(library);

    auto* start = new QGroupBox(Tr(17, "Auto connect on startup"), this);
    auto* startColumn = new QVBoxLayout(start);
    autoDial_ = new QCheckBox(Tr(19, "Auto connect after startup to the following destination:"), start);
    autoDial_->setChecked(settings_.GetMainAutoDial() != 0);
    destination_ = new QComboBox(start);
    CComboTarget target(*destination_);
    // The stored auto-dial entry number is passed with the DK_INTERNET kind when the combo is
    // filled.
    phonebook.FillCombo(target, DK_INTERNET, static_cast<uint32_t>(registry_.GetMainAutoDialEntry()));
    destination_->setEnabled(autoDial_->isChecked());
    // Keeps the destination enabled only while auto connect is checked.
    connect(autoDial_, &QCheckBox::toggled, destination_, &QWidget::setEnabled);
    startColumn->addWidget(autoDial_);
    startColumn->addWidget(destination_);
    column->addWidget(start);

    auto* language = new QGroupBox(Tr(20, "Language (from the next start)"), this);
    auto* languageColumn = new QVBoxLayout(language);
    language_ = new QComboBox(language);
    // Each item's data is what is saved: empty for English, "lang/" and the file name for the
    // others.
    language_->addItem(QStringLiteral("English"), QString());
    const QDir folder(QStringLiteral("lang"));
    for (const QString& name : folder.entryList({QStringLiteral("*.lng")}, QDir::Files, QDir::Name))
        language_->addItem(QFileInfo(name).completeBaseName(), QStringLiteral("lang/") + name);
    const QString current = QString::fromStdString(settings_.GetMainLanguage());
    // A stored language that matches no listed item gets an item of its own, so it stays selected
    // and is saved unchanged.
    if (language_->findData(current) < 0) language_->addItem(current, current);
    language_->setCurrentIndex(language_->findData(current));
    languageColumn->addWidget(language_);
    column->addWidget(language);

    auto* startUp = new QHBoxLayout;
    startDelay_ = new QSpinBox(this);
    startDelay_->setRange(0, kMaxStartDelay);
    startDelay_->setSuffix(QStringLiteral(" s"));
    // An out-of-range stored delay is shown clamped; for example, -5 appears as 0.
    startDelay_->setValue(std::clamp(settings_.GetMainStartDelay(), 0, kMaxStartDelay));
    splash_ = new QCheckBox(Tr(22, "Show the picture at start"), this);
    // The stored setting means no picture, so a checked box is stored as 0.
    splash_->setChecked(settings_.GetMainNoSplash() == 0);
    startUp->addWidget(new QLabel(Tr(21, "Wait at start:"), this));
    startUp->addWidget(startDelay_);
    startUp->addStretch(1);
    startUp->addWidget(splash_);
    column->addLayout(startUp);
    column->addWidget(new CDialogButtons(*this, colours));
    setMinimumWidth(420);
}

void CGlobalSettingsDialog::accept() {
    const int entry = destination_->currentIndex() < 0
                          ? kNoDestination
                          : static_cast<int>(destination_->currentData().toUInt());
    // The && chain stops at the first write that fails and the settings after it are not written.
    const bool written = settings_.SetMainIDString(id_->text().toStdString()) &&
                         settings_.SetLibraryLocation(location_->Path().toStdString()) &&
                         settings_.SetMainAutoDial(autoDial_->isChecked() ? 1 : 0) &&
                         settings_.SetMainLanguage(language_->currentData().toString().toStdString()) &&
                         settings_.SetMainStartDelay(startDelay_->value()) &&
                         settings_.SetMainNoSplash(splash_->isChecked() ? 0 : 1);
    // The registry write is tried only after all the settings were written; written tells which of
    // the two failed, so the right LastError is shown, and the dialog stays open.
    if (!written || !registry_.SetMainAutoDialEntry(entry)) {
        QMessageBox::critical(
            this, QString::fromUtf8(Lookup(17, 0, "Error...")),
            QStringLiteral("The settings cannot be written: %1")
                .arg(QString::fromStdString(written ? registry_.LastError() : settings_.LastError())));
        return;
    }
    QDialog::accept();
}

}  // namespace kestrel
