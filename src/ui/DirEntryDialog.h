// CDirEntryDialog: edits the user's own Shared Directory entry or the second one.
#pragma once

#include <QDialog>
#include <QString>

#include <string_view>

#include "net/proto/DirectoryEntry.h"
#include "ui/DialogColours.h"

namespace kestrel {

// The eight texts other users see: name, company, location, description
// (several lines), phone, mobile, e-mail and website, each limited to its
// length. A TAB in a stored text is a line break on the screen and a line
// break typed is stored as a TAB, as directory values hold no line feeds.
// An entry marked "readonly" is shown with every field disabled.
// OK needs a name and an e-mail address of more than 5 characters; it marks
// the entry active and open for Internet calls, with the call port 5007
// unless it has one. The caller stores the entry. UI thread.
class CDirEntryDialog : public QDialog {
    Q_OBJECT
public:
    struct Field {
        const char* name;  // the entry's field
        const char* label;
        int limit;  // characters
    };
    static const Field kFields[8];
    static constexpr const char* kCaption = "Shared Directory";
    static constexpr const char* kNoName = "Please provide your name so that other users can find you";
    static constexpr const char* kNoEmail =
        "Please provide your email address so that other users can contact you";
    static constexpr const char* kDefaultPort = "5007";

    // secondEntry: the dialog edits the user's second entry.
    CDirEntryDialog(DirectoryEntry entry, bool secondEntry, const DialogColours& colours,
                    QWidget* parent = nullptr);

    // The entry as given, and after OK with the new values.
    const DirectoryEntry& Entry() const { return entry_; }
    // The control of a field ("name" ... "website"); null for other names.
    QWidget* Control(std::string_view field) const;
    // The text a field's control holds, line breaks as typed.
    QString ControlText(std::string_view field) const;
    void SetControlText(std::string_view field, const QString& text);

    // Runs the OK checks and, when they pass, completes the entry; returns
    // the message of the first check that fails, empty when all pass.
    QString Validate();
    // Shows the message of a failed check and stays open.
    void accept() override;

private:
    DirectoryEntry entry_;
    QWidget* controls_[8] = {};
};

}  // namespace kestrel
