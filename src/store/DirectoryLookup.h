// IDirectoryLookup: what the phonebook needs of the Shared Directory client.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kestrel {

// One directory contact: field name to text. A field counts as set when its
// text is non-empty and not "0".
using DirectoryFields = std::map<std::string, std::string>;

// Implemented by the directory client. Called on the user-interface thread.
class IDirectoryLookup {
public:
    virtual ~IDirectoryLookup() = default;

    // True while connected to a directory server.
    virtual bool IsOnline() const = 0;
    // Fetches contact `id` into `fields`, from the client's cache unless
    // `force`. False when it cannot be fetched.
    virtual bool GetEntry(int32_t id, DirectoryFields& fields, bool force) = 0;
    // Asks the client to fetch this contact with the others it collects.
    virtual void AddCacheId(int32_t id) = 0;
};

// True when the field is present, non-empty and not "0".
inline bool IsFieldSet(const DirectoryFields& fields, const std::string& name) {
    auto it = fields.find(name);
    return it != fields.end() && !it->second.empty() && it->second != "0";
}

}  // namespace kestrel
