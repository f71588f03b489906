// CAboutDialog: the program's name, version and web site.
#include "ui/AboutDialog.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

#include "base/BuildIdentity.h"
#include "ui/LinkLabel.h"
#include "ui/SkinButton.h"

namespace kestrel {

// Builds a fixed-size About box: the icon sits top-aligned on the left of a column holding the
// product name (bold, 1.3 times the label font's point size), the version with its date, and the
// web address as a link label. Below, a stretch pushes the OK button to the right, and clicking it
// accepts the dialog. The widgets are created with this dialog as their parent, and the outer
// layout is installed on it by its constructor.
CAboutDialog::CAboutDialog(const DialogColours& colours, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(kProductText));
    ApplyDialogColours(*this, colours);
    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral(":/kestrel/kestrel.svg")).pixmap(48, 48));
    auto* product = new QLabel(QString::fromUtf8(kProductText), this);
    QFont bold = product->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    product->setFont(bold);
    version_ = new QLabel(VersionText(), this);
    link_ = new CLinkLabel(QString::fromUtf8(kWebAddress), this);
    link_->setToolTip(QStringLiteral("Open the web site in the browser"));
    ok_ = DialogButton(QStringLiteral("OK"), colours, this);

    auto* texts = new QVBoxLayout;
    texts->addWidget(product);
    texts->addWidget(version_);
    texts->addWidget(link_);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(16, 16, 16, 12);
    all->addLayout(top);
    all->addSpacing(12);
    all->addLayout(buttons);
    connect(ok_, &QAbstractButton::clicked, this, &QDialog::accept);
    // Uses the layout's preferred size but at least 320 pixels wide, then fixes it so the dialog
    // cannot be resized.
    setFixedSize(sizeHint().expandedTo(QSize(320, 0)));
}

// The version followed by the build date in brackets, e.g. version "V2" and date "D" give "V2
// (D)".
QString CAboutDialog::VersionText() {
    return QString::fromUtf8(kVersionText) + QStringLiteral(" (") + QString::fromUtf8(kVersionDate) +
           QStringLiteral(")");
}

}  // namespace kestrel
