// CDirEntryDetailsDialog: a read-only view of one Shared Directory entry.
#pragma once

#include <QDialog>
#include <QString>

#include <string_view>

#include "net/proto/DirectoryEntry.h"
#include "ui/DialogColours.h"

class QAbstractButton;

namespace kestrel {

class CSkinButton;

// The entry's eight texts, read-only (a TAB shown as a line break; a field
// the entry lacks shows nothing). Shown for choosing it offers Use (OK) and
// Cancel, otherwise only Close. UI thread.
class CDirEntryDetailsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Shared Directory Entry Information";

    CDirEntryDetailsDialog(const DirectoryEntry& entry, bool forChoosing, const DialogColours& colours,
                           QWidget* parent = nullptr);

    // The text shown for a field ("name" ... "website"); empty for others.
    QString Shown(std::string_view field) const;
    CSkinButton* UseButton() const { return use_; }
    CSkinButton* CancelButton() const { return cancel_; }
    CSkinButton* CloseButton() const { return close_; }

private:
    QWidget* controls_[8] = {};
    CSkinButton* use_ = nullptr;
    CSkinButton* cancel_ = nullptr;
    CSkinButton* close_ = nullptr;
};

}  // namespace kestrel
