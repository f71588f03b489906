// CHeadlessDirectory: the headless host's use of the Shared Directory.
#include "app/HeadlessDirectory.h"

#include "store/AppState.h"
#include "store/Phonebook.h"
#include "store/PhonebookEntry.h"

namespace kestrel {

// Registration runs at once when asked for; Poll repeats it once kRefreshMs has passed.
void CHeadlessDirectory::Start(bool registerEntry, int port, std::function<void(uint32_t)> registered) {
    registered_ = std::move(registered);
    register_ = registerEntry;
    port_ = port;
    if (register_) PostRegistration();
}

// Does nothing when registration was not asked for in Start.
void CHeadlessDirectory::Poll() {
    if (register_ && refresh_.Expired()) PostRegistration();
}

void CHeadlessDirectory::PostRegistration() {
    // The timer restarts before posting, so Poll will not post again until kRefreshMs has passed,
    // even while this request is still pending.
    refresh_.Start(kRefreshMs);
    const int port = port_;
    // The first lambda does the directory work with the client; the lambda it returns is the
    // completion, which prints and calls back.
    service_->Post([this, port](CDirectoryClient& client) -> CDirectoryService::Completion {
        DirectoryEntry own;
        client.LoadOwnEntry(own);
        const bool hadId = client.MyId() != 0;
        bool stored = true;
        // The own entry is stored only when there is no id or the stored entry is invalid. Its
        // existing fields are kept, an empty name becomes "Kestrel", and a port of 0 leaves
        // portnumber as it was.
        if (client.MyId() == 0 || !IsDirectoryEntryValid(own)) {
            DirectoryEntry entry = own;
            entry["name"] = entry["name"].empty() ? "Kestrel" : entry["name"];
            entry["active"] = "1";
            entry["useinet"] = "1";
            if (port != 0) entry["portnumber"] = std::to_string(port);
            stored = client.StoreOwnEntry(entry, false);
        }
        // The address is reported only after a successful store; either failure gives the warning.
        const bool reported = stored && client.UpdateIp(port);
        const uint32_t id = client.MyId();
        return [this, reported, id, hadId] {
            if (reported) {
                out_("directory-registered " + std::to_string(id));
                // The callback fires only when this request produced the first id; later refreshes
                // just print the line.
                if (!hadId && id != 0 && registered_) registered_(id);
            } else {
                err_(" WARNING: Unable to contact Shared Directory");
            }
        };
    });
}

// A text that parses as a directory id skips the phonebook. Only Internet entries are searched by
// name, and an entry port of 0 becomes kDefaultContactPort.
void CHeadlessDirectory::LookUpContact(const std::string& entry, CPhonebook& phonebook,
                                       std::function<void(const std::string&, int)> found,
                                       std::function<void()> failed) {
    // A number is a directory id; anything else names a phonebook entry.
    uint32_t id = 0;
    uint32_t entryId = 0;  // the phonebook entry, when one is called
    std::string storedHost;
    int storedPort = 0;
    if (!ParseDirectoryId(entry, id)) {
        const PhonebookEntry* destination = phonebook.FindByName(entry, DK_INTERNET);
        if (destination == nullptr) {
            err_("no Internet destination named \"" + entry + "\" in the phonebook");
            failed();
            return;
        }
        id = static_cast<uint32_t>(destination->DirectoryId);
        entryId = destination->EntryId;
        storedHost = PhonebookEntry::Text(destination->InetAddress);
        storedPort = destination->InetPort != 0 ? destination->InetPort : kDefaultContactPort;
        // A hand-made entry has no directory id, so its stored address is passed on without asking
        // the directory.
        if (id == 0) {
            // Made by hand: its own address is all there is.
            found(storedHost, storedPort);
            return;
        }
    }
    // phonebook is captured by reference, so it must outlive the completion. entryId is captured
    // so the completion can find the entry again with FindById.
    service_->Post([this, id, entryId, &phonebook, storedHost, storedPort, found,
                    failed](CDirectoryClient& client) -> CDirectoryService::Completion {
        DirectoryEntry contact;
        const bool fetched = client.GetEntry(id, contact, 1);
        return [this, fetched, contact, entryId, &phonebook, storedHost, storedPort, found, failed] {
            if (!fetched) {
                // Only a phonebook entry can fall back to a stored address. A bare directory id
                // has an empty storedHost, so a failed fetch fails the lookup.
                if (storedHost.empty()) {
                    err_("Unable to connect to the Shared Directory, please check your Internet connection.");
                    failed();
                    return;
                }
                err_(
                    "Unable to connect to the Shared Directory, using locally stored (old) connection "
                    "information instead.");
                found(storedHost, storedPort);
                return;
            }
            std::string host;
            int port = 0;
            if (contact.empty()) {
                err_(
                    "This contact is no longer available in the Shared Directory and can no longer be "
                    "contacted.");
            } else if (!IsDirectoryFieldSet(contact, "useinet")) {
                err_(
                    "This contact has unselected Internet access in the Shared Directory and can no longer "
                    "be "
                    "contacted via the Internet.");
            } else if (ContactCallAddress(contact, GetAppState().publicAddress.Get(), host, port)) {
                // The phonebook entry keeps what the directory gave, for
                // when it cannot be reached next time.
                if (PhonebookEntry* destination = entryId != 0 ? phonebook.FindById(entryId) : nullptr) {
                    // The entry is updated only when it was found by name and the directory gave
                    // an address. A failed save is reported, but the call still goes ahead with
                    // the fresh address.
                    PhonebookEntry::SetText(destination->InetAddress, host);
                    destination->InetPort = port;
                    destination->DirTemp = IsDirectoryFieldSet(contact, "temp") ? 1 : 0;
                    if (!phonebook.Save()) err_("cannot save the phonebook: " + phonebook.LastError());
                }
                found(host, port);
                return;
            } else {
                err_("The Shared Directory does not store Internet connection information for this contact.");
            }
            // Reached after each of the three errors above: a vanished contact, Internet access
            // unselected, or no usable address.
            failed();
        };
    });
}

}  // namespace kestrel
