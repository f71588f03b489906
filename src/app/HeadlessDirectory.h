// CHeadlessDirectory: the headless host's use of the Shared Directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/DirectoryService.h"
#include "platform/Timeout.h"

namespace kestrel {

class CPhonebook;

// Keeps this codec's own entry current (--register): registers it when it
// has no id yet, and reports the listening port at start and every 540 s.
// Looks up the contact of --call-entry (a directory id, or the name of a
// phonebook entry that links to one) the way the window's Connect button
// does: the contact's current address and port, fetched past the cache;
// a phonebook entry falls back on its stored address when the directory
// cannot be reached. Lines for standard output and error go through the
// given printers. Host thread.
class CHeadlessDirectory {
public:
    using Printer = std::function<void(const std::string&)>;
    static constexpr uint32_t kRefreshMs = 540000;

    CHeadlessDirectory(Printer out, Printer err) : out_(std::move(out)), err_(std::move(err)) {}

    // The service thread that runs the requests; the owner runs their
    // completions. Before Start and LookUpContact.
    void Attach(CDirectoryService& service) { service_ = &service; }
    // Registers now and then every kRefreshMs when registerEntry;
    // registered(id) runs when this codec has just been given its id.
    void Start(bool registerEntry, int port, std::function<void(uint32_t)> registered = {});
    // Repeats the registration when due.
    void Poll();

    // Looks up where to call `entry`; found(host, port) runs on success,
    // failed(reason) otherwise, both from a later Poll.
    void LookUpContact(const std::string& entry, CPhonebook& phonebook,
                       std::function<void(const std::string&, int)> found, std::function<void()> failed);

private:
    void PostRegistration();

    Printer out_, err_;
    CDirectoryService* service_ = nullptr;
    bool register_ = false;
    std::function<void(uint32_t)> registered_;
    int port_ = 0;
    CTimeout refresh_;
};

}  // namespace kestrel
