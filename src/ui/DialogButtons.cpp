// CDialogButtons: the OK and Cancel buttons of a settings dialog.
#include "ui/DialogButtons.h"

#include <QHBoxLayout>

#include "ui/SkinButton.h"

namespace kestrel {

// The dialog is the parent. Zero margins let the row line up in the host's layout, and the stretch
// inserted at 0 pushes both buttons right. OK calls the dialog's accept, so an override such as
// CDeviceDialog's can keep it open.
CDialogButtons::CDialogButtons(QDialog& dialog, const DialogColours& colours) : QWidget(&dialog) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    ok_ = DialogButton(QStringLiteral("OK"), colours, this);
    cancel_ = DialogButton(QStringLiteral("Cancel"), colours, this);
    row->addWidget(ok_);
    row->addWidget(cancel_);
    row->insertStretch(0, 1);
    connect(ok_, &QAbstractButton::clicked, &dialog, &QDialog::accept);
    connect(cancel_, &QAbstractButton::clicked, &dialog, &QDialog::reject);
}

}  // namespace kestrel
