// CDialogButtons: the OK and Cancel buttons of a settings dialog.
#pragma once

#include <QDialog>
#include <QWidget>

#include "ui/DialogColours.h"

namespace kestrel {

class CSkinButton;

// A row of OK and Cancel, right-aligned, in the dialog's colours; OK
// calls the dialog's accept (which may refuse to close), Cancel its reject.
// UI thread.
class CDialogButtons : public QWidget {
    Q_OBJECT
public:
    CDialogButtons(QDialog& dialog, const DialogColours& colours);

    CSkinButton& Ok() { return *ok_; }
    CSkinButton& Cancel() { return *cancel_; }

private:
    CSkinButton* ok_;
    CSkinButton* cancel_;
};

}  // namespace kestrel
