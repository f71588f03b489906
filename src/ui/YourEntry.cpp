// CYourEntry: the user's own Shared Directory entry (or the second one), loaded, edited and stored.
#include "ui/YourEntry.h"

#include <QApplication>
#include <QMessageBox>

#include "app/DirectoryService.h"
#include "store/RegistryKey.h"
#include "ui/DirEntryDialog.h"

namespace kestrel {
namespace {

// A disabled entry's reason is shown when it says more than this.
constexpr size_t kShownReason = 10;

}  // namespace

CYourEntry::CYourEntry(CDirectoryService& directory, CRegistryKey& registry, QWidget* parent)
    : QObject(parent), directory_(directory), registry_(registry), parent_(parent) {}

CYourEntry::~CYourEntry() {
    // Without this, a run destroyed while directory work is pending would leave the wait cursor
    // set; the pending completion itself returns early through the null QPointer.
    if (waiting_) QApplication::restoreOverrideCursor();
}

bool CYourEntry::Run(bool otherEntry, bool active) {
    // A second Run while one is under way returns false and changes nothing.
    if (running_) return false;
    running_ = true;
    otherEntry_ = otherEntry;
    active_ = active;
    waiting_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QPointer<CYourEntry> self(this);
    // The job captures only a QPointer and the flag. It returns a completion that captures the
    // loaded entry by value and checks the pointer first, so a deleted CYourEntry is never
    // touched.
    directory_.Post([self, otherEntry](CDirectoryClient& client) -> CDirectoryService::Completion {
        DirectoryEntry entry;
        const bool loaded = otherEntry ? client.GetOtherEntry(entry) : client.LoadOwnEntry(entry);
        return [self, loaded, entry] {
            if (!self) return;
            self->waiting_ = false;
            QApplication::restoreOverrideCursor();
            // A failed load counts as a failure only when active. Otherwise the entry goes on to
            // the disabled check and the editor.
            if (!loaded && self->active_) {
                self->Fail();
                return;
            }
            const auto disabled = entry.find("disabled");
            // The "disabled" text is shown only when it is longer than kShownReason: 11 characters
            // are shown, 10 are not. The run ends either way without editing.
            if (disabled != entry.end() && IsDirectoryEntryDisabled(entry)) {
                if (disabled->second.size() > kShownReason)
                    QMessageBox::information(self->parent_, QString::fromUtf8(kCaption),
                                             QString::fromStdString(disabled->second));
                self->End();
                return;
            }
            self->Edit(entry);
        };
    });
    return true;
}

void CYourEntry::Edit(DirectoryEntry entry) {
    // The loaded entry is kept so that Store can tell whether the own entry went from empty to
    // filled or back.
    const DirectoryEntry before = entry;
    auto* dialog = new CDirEntryDialog(std::move(entry), otherEntry_, DialogColours::Menu(), parent_);
    // The dialog deletes itself on close, and dialog_ is a QPointer, so Dialog() returns null
    // afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog_ = dialog;
    // this is the connection's context, so the slot is dropped if CYourEntry is destroyed first.
    connect(dialog, &QDialog::finished, this, [this, dialog, before](int result) {
        if (result == QDialog::Accepted) {
            Store(before, dialog->Entry());
        } else {
            End();
        }
    });
    dialog->open();
}

void CYourEntry::Store(const DirectoryEntry& before, const DirectoryEntry& entry) {
    waiting_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QPointer<CYourEntry> self(this);
    // otherEntry_ is copied into the capture because the job runs on the directory service's
    // thread rather than through this object.
    directory_.Post([self, before, entry,
                     other = otherEntry_](CDirectoryClient& client) -> CDirectoryService::Completion {
        const bool stored = other ? client.StoreOtherEntry(entry, false) : client.StoreOwnEntry(entry, false);
        const bool active = client.DirectoryActive();
        return [self, stored, active, before, entry] {
            if (!self) return;
            self->waiting_ = false;
            QApplication::restoreOverrideCursor();
            if (!stored) {
                self->Fail();
                return;
            }
            // The own entry made or emptied: whether the account is gone.
            if (!self->otherEntry_ && before.empty() != entry.empty())
                self->registry_.SetDirGone(entry.empty());
            // Stored reports the active state read right after the store; End then emits Finished.
            emit self->Stored(active);
            self->End();
        };
    });
}

void CYourEntry::Fail() {
    QMessageBox::critical(parent_, QString::fromUtf8(kCaption), QString::fromUtf8(kNoConnection));
    End();
}

void CYourEntry::End() {
    // running_ is cleared before Finished, so a slot connected to Finished can start a new run.
    running_ = false;
    emit Finished();
}

}  // namespace kestrel
