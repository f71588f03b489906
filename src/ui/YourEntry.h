// CYourEntry: the user's own Shared Directory entry (or the second one), loaded, edited and stored.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "net/proto/DirectoryEntry.h"
#include "ui/DirEntryDialog.h"

namespace kestrel {

class CDirectoryService;
class CRegistryKey;

// One run of the Your Entry or Your Other Entry command: under a wait cursor
// the entry is loaded on the directory service's thread; a disabled entry
// is not edited (a reason of more than 10 characters is shown); otherwise
// the entry dialog opens and, on OK, the entry is stored. A failure to load
// while the directory is active, or to store, says "Unable to connect with
// the Kestrel Shared Directory". Registering the own entry clears "DirGone".
// UI thread; one run at a time.
class CYourEntry : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kNoConnection = "Unable to connect with the Kestrel Shared Directory";
    static constexpr const char* kCaption = "Shared Directory";

    // parent: the window the dialog and the messages belong to.
    CYourEntry(CDirectoryService& directory, CRegistryKey& registry, QWidget* parent);
    ~CYourEntry() override;

    // otherEntry: the second entry instead of the own one. active: the
    // directory is active for the user and enabled. False when a run is
    // under way already.
    bool Run(bool otherEntry, bool active);
    bool Running() const { return running_; }
    // The entry dialog while it is open (tests); null otherwise.
    CDirEntryDialog* Dialog() const { return dialog_; }

signals:
    // The entry was stored; active: the directory is now active for the user.
    void Stored(bool active);
    // The run has ended (stored, cancelled or failed).
    void Finished();

private:
    void Edit(DirectoryEntry entry);
    void Store(const DirectoryEntry& before, const DirectoryEntry& entry);
    void Fail();
    void End();

    CDirectoryService& directory_;
    CRegistryKey& registry_;
    QPointer<QWidget> parent_;
    bool otherEntry_ = false;
    bool active_ = false;
    bool running_ = false;
    bool waiting_ = false;  // the wait cursor is shown
    QPointer<CDirEntryDialog> dialog_;
};

}  // namespace kestrel
