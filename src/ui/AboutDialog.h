// CAboutDialog: the program's name, version and web site.
#pragma once

#include <QDialog>
#include <QString>

#include "ui/DialogColours.h"

class QLabel;

namespace kestrel {

class CLinkLabel;
class CSkinButton;

// Caption "Kestrel Marlin FREE", the version with its date, the maker's web
// site as a link that opens in the browser, and OK. UI thread.
class CAboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDialog(const DialogColours& colours, QWidget* parent = nullptr);

    // "V1.8f. (11-Jan-2021)"
    static QString VersionText();
    const QLabel& Version() const { return *version_; }
    const CLinkLabel& Link() const { return *link_; }
    CSkinButton& OkButton() { return *ok_; }

private:
    QLabel* version_;
    CLinkLabel* link_;
    CSkinButton* ok_;
};

}  // namespace kestrel
