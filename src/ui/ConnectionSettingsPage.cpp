// CConnectionSettingsPage: the pass phrase of the calls, the Shared Directory server, port mapping and remote
// control.
#include "ui/ConnectionSettingsPage.h"

#include <QFormLayout>
#include <QLabel>

#include "store/LanguageTable.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

// The language-table section that holds this page's texts, which are looked up by entry number.
constexpr int kSection = 9;
constexpr int kMaxPort = 65535;

QString Tr(int entry, const char* text) {
    return QString::fromUtf8(Lookup(kSection, entry, text));
}

// Both port boxes stop at 65535; a stored value outside the range is pulled to its nearer end by
// the spin box.
QSpinBox* PortBox(int value, int minimum, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setRange(minimum, kMaxPort);
    box->setValue(value);
    return box;
}

}  // namespace

CConnectionSettingsPage::CConnectionSettingsPage(CSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    auto* form = new QFormLayout(this);
    passPhrase_ = new QLineEdit(this);
    // Limits typing to kMaxPassPhrase characters and masks them.
    passPhrase_->setMaxLength(kMaxPassPhrase);
    passPhrase_->setEchoMode(QLineEdit::Password);
    passPhrase_->setText(QString::fromStdString(settings_.GetINetStreamPassPhrase()));
    form->addRow(Tr(48, "Pass phrase of the calls (the same at both ends):"), passPhrase_);
    server_ = new QLineEdit(this);
    server_->setMaxLength(kMaxHost);
    server_->setText(QString::fromStdString(settings_.GetServersDirectoryServer()));
    form->addRow(Tr(49, "Shared Directory server:"), server_);
    // The directory port starts at 1, while the remote-control port below may be 0.
    serverPort_ = PortBox(settings_.GetServersDirectoryPort(), 1, this);
    form->addRow(Tr(50, "Shared Directory port:"), serverPort_);
    portMapping_ = new QCheckBox(Tr(51, "Map the listening port on the router (UPnP)."), this);
    // The settings keep these switches as integers, and any non-zero value counts as on.
    portMapping_->setChecked(settings_.GetINetPortMapping() != 0);
    form->addRow(portMapping_);
    rip_ = new QCheckBox(Tr(52, "Accept remote control (RIP) on this machine, on port:"), this);
    rip_->setChecked(settings_.GetRipEnable() != 0);
    ripPort_ = PortBox(settings_.GetRipPortNumber(), 0, this);
    // Sets the port box's starting state to match the checkbox; the connection below keeps them in
    // step on each toggle.
    ripPort_->setEnabled(rip_->isChecked());
    connect(rip_, &QCheckBox::toggled, ripPort_, &QWidget::setEnabled);
    form->addRow(rip_, ripPort_);
    auto* note = new QLabel(
        Tr(53, "The directory server, port mapping and remote control change at the next start."), this);
    note->setWordWrap(true);
    form->addRow(note);
}

QString CConnectionSettingsPage::Validate() const {
    // The pass phrase is checked first, so only the first missing value is reported. A server of
    // only spaces counts as empty. The ports need no check, because their boxes cannot leave their
    // ranges.
    if (passPhrase_->text().isEmpty()) return Tr(54, "Please enter the pass phrase of the calls");
    if (server_->text().trimmed().isEmpty()) return Tr(55, "Please enter the Shared Directory server");
    return QString();
}

bool CConnectionSettingsPage::Store(std::string& error) {
    // The && chain stops at the first failed write, and values written before it stay written. The
    // server is stored trimmed, as Validate judged it.
    const bool written = settings_.SetINetStreamPassPhrase(passPhrase_->text().toStdString()) &&
                         settings_.SetServersDirectoryServer(server_->text().trimmed().toStdString()) &&
                         settings_.SetServersDirectoryPort(serverPort_->value()) &&
                         settings_.SetINetPortMapping(portMapping_->isChecked() ? 1 : 0) &&
                         settings_.SetRipEnable(rip_->isChecked() ? 1 : 0) &&
                         settings_.SetRipPortNumber(ripPort_->value());
    // error is left untouched on success.
    if (!written) error = settings_.LastError();
    return written;
}

}  // namespace kestrel
