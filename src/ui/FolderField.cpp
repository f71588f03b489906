// CFolderField: a folder's path in an edit box, with a button that browses for it.
#include "ui/FolderField.h"

#include <QFileDialog>
#include <QHBoxLayout>

namespace kestrel {

CFolderField::CFolderField(const QString& path, int maxLength, const QString& title, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    edit_ = new QLineEdit(this);
    edit_->setMaxLength(maxLength);
    edit_->setText(path);
    browse_ = new QToolButton(this);
    browse_->setIcon(QIcon(QStringLiteral(":/kestrel/folder.svg")));
    browse_->setToolTip(title);
    row->addWidget(edit_, 1);
    row->addWidget(browse_);
    connect(browse_, &QToolButton::clicked, this, [this, title] {
        const QString chosen = QFileDialog::getExistingDirectory(this, title, edit_->text());
        if (!chosen.isEmpty()) edit_->setText(chosen.left(edit_->maxLength()));
    });
}

}  // namespace kestrel
