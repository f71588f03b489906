// CHeadlessDirectory: the headless host's use of the Shared Directory.
#include "app/HeadlessDirectory.h"

#include <cstdlib>

#include "store/Phonebook.h"
#include "store/PhonebookEntry.h"

namespace kestrel {
namespace {

constexpr int kDefaultInetPort = 5007;

std::string FieldOf(const DirectoryEntry& entry, const char* key) {
    const auto it = entry.find(key);
    return it == entry.end() ? std::string() : it->second;
}

}  // namespace

void CHeadlessDirectory::Start(bool register_entry, int port) {
    if (!service_) service_ = std::make_unique<CDirectoryService>(DirectoryClientConfigFromSettings());
    register_ = register_entry;
    port_ = port;
    if (register_) PostRegistration();
}

void CHeadlessDirectory::Poll() {
    if (!service_) return;
    service_->RunCompletions();
    if (register_ && refresh_.Expired()) PostRegistration();
}

void CHeadlessDirectory::PostRegistration() {
    refresh_.Start(kRefreshMs);
    const int port = port_;
    service_->Post([this, port](CDirectoryClient& client) -> CDirectoryService::Completion {
        DirectoryEntry own;
        client.LoadOwnEntry(own);
        bool stored = true;
        if (client.MyId() == 0 || !IsDirectoryEntryValid(own)) {
            DirectoryEntry entry = own;
            entry["name"] = entry["name"].empty() ? "Kestrel" : entry["name"];
            entry["active"] = "1";
            entry["useinet"] = "1";
            if (port != 0) entry["portnumber"] = std::to_string(port);
            stored = client.StoreOwnEntry(entry, false);
        }
        const bool reported = stored && client.UpdateIp(port);
        const uint32_t id = client.MyId();
        return [this, reported, id] {
            if (reported) {
                out_("directory-registered " + std::to_string(id));
            } else {
                err_(" WARNING: Unable to contact Shared Directory");
            }
        };
    });
}

void CHeadlessDirectory::LookUpContact(const std::string& entry, CPhonebook& phonebook,
                                       std::function<void(const std::string&, int)> found,
                                       std::function<void()> failed) {
    // A number is a directory id; anything else names a phonebook entry.
    uint32_t id = 0;
    std::string stored_host;
    int stored_port = 0;
    if (!ParseDirectoryId(entry, id)) {
        const PhonebookEntry* destination = phonebook.FindByName(entry, DK_INTERNET);
        if (destination == nullptr) {
            err_("no Internet destination named \"" + entry + "\" in the phonebook");
            failed();
            return;
        }
        id = static_cast<uint32_t>(destination->DirectoryId);
        stored_host = PhonebookEntry::Text(destination->InetAddress);
        stored_port = destination->InetPort != 0 ? destination->InetPort : kDefaultInetPort;
        if (id == 0) {
            // Made by hand: its own address is all there is.
            found(stored_host, stored_port);
            return;
        }
    }
    if (!service_) service_ = std::make_unique<CDirectoryService>(DirectoryClientConfigFromSettings());
    service_->Post([this, id, stored_host, stored_port, found,
                    failed](CDirectoryClient& client) -> CDirectoryService::Completion {
        DirectoryEntry contact;
        const bool fetched = client.GetEntry(id, contact, 1);
        return [this, fetched, contact, stored_host, stored_port, found, failed] {
            if (!fetched) {
                if (stored_host.empty()) {
                    err_("Unable to connect to the Shared Directory, please check your Internet connection.");
                    failed();
                    return;
                }
                err_(
                    "Unable to connect to the Shared Directory, using locally stored (old) connection "
                    "information instead.");
                found(stored_host, stored_port);
                return;
            }
            if (contact.empty()) {
                err_(
                    "This contact is no longer available in the Shared Directory and can no longer be "
                    "contacted.");
            } else if (!IsDirectoryFieldSet(contact, "useinet")) {
                err_(
                    "This contact has unselected Internet access in the Shared Directory and can no longer "
                    "be "
                    "contacted via the Internet.");
            } else if (FieldOf(contact, "ipaddress").empty()) {
                err_("The Shared Directory does not store Internet connection information for this contact.");
            } else {
                const int port = std::atoi(FieldOf(contact, "portnumber").c_str());
                found(FieldOf(contact, "ipaddress").substr(0, 44),
                      port > 0 && port <= 65535 ? port : kDefaultInetPort);
                return;
            }
            failed();
        };
    });
}

}  // namespace kestrel
