// CFolderField: a folder's path in an edit box, with a button that browses for it.
#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

namespace kestrel {

// The edit box takes at most maxLength characters; the button opens a folder
// chooser at the folder typed and puts the chosen one into the box. UI thread.
class CFolderField : public QWidget {
    Q_OBJECT
public:
    CFolderField(const QString& path, int maxLength, const QString& title, QWidget* parent = nullptr);

    QLineEdit& Edit() { return *edit_; }
    QToolButton& Browse() { return *browse_; }
    QString Path() const { return edit_->text(); }

private:
    QLineEdit* edit_;
    QToolButton* browse_;
};

}  // namespace kestrel
