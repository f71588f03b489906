// CDialogButtons: the OK and Cancel buttons of a settings dialog.
#include "ui/DialogButtons.h"

#include <QHBoxLayout>

#include "ui/SkinButton.h"

namespace kestrel {

CDialogButtons::CDialogButtons(QDialog& dialog) : QWidget(&dialog) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    ok_ = new CSkinButton(QStringLiteral("OK"), 0x112211, 0xAABBAA, 0xDDEEDD, 700, false, this);
    cancel_ = new CSkinButton(QStringLiteral("Cancel"), 0x112211, 0xAABBAA, 0xDDEEDD, 700, false, this);
    for (CSkinButton* b : {ok_, cancel_}) {
        b->setMinimumSize(88, 26);
        row->addWidget(b);
    }
    row->insertStretch(0, 1);
    connect(ok_, &QAbstractButton::clicked, &dialog, &QDialog::accept);
    connect(cancel_, &QAbstractButton::clicked, &dialog, &QDialog::reject);
}

}  // namespace kestrel
