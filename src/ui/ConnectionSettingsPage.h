// CConnectionSettingsPage: the pass phrase of the calls, the Shared Directory server, port mapping and remote
// control.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QString>
#include <QWidget>

#include <string>

namespace kestrel {

class CSettings;

// A page of the answer settings' sheet: the stream pass phrase (hidden as it
// is typed), the directory server's host and port, whether the listening
// port is mapped on UPnP gateways, and whether the remote-control listener
// runs and on which port. Validate, then Store, when the sheet's OK is
// pressed. UI thread.
class CConnectionSettingsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxPassPhrase = 127;
    static constexpr int kMaxHost = 255;

    CConnectionSettingsPage(CSettings& settings, QWidget* parent = nullptr);

    QLineEdit& PassPhrase() { return *passPhrase_; }
    QLineEdit& DirectoryServer() { return *server_; }
    QSpinBox& DirectoryPort() { return *serverPort_; }
    QCheckBox& PortMapping() { return *portMapping_; }
    QCheckBox& RemoteControl() { return *rip_; }
    QSpinBox& RemoteControlPort() { return *ripPort_; }

    // "" when the page can be stored, else what is missing.
    QString Validate() const;
    // False, with the settings' error, when a value cannot be written.
    bool Store(std::string& error);

private:
    CSettings& settings_;
    QLineEdit* passPhrase_;
    QLineEdit* server_;
    QSpinBox* serverPort_;
    QCheckBox* portMapping_;
    QCheckBox* rip_;
    QSpinBox* ripPort_;
};

}  // namespace kestrel
