// CDirectorySnapshot: the directory contacts as last fetched, for the phonebook on the host's thread.
#include "app/DirectorySnapshot.h"

namespace kestrel {

bool CDirectorySnapshot::GetEntry(int32_t id, DirectoryFields& fields, bool /*force*/) {
    const auto it = entries_.find(static_cast<uint32_t>(id));
    if (id <= 0 || it == entries_.end()) return false;
    fields = it->second;
    return true;
}

void CDirectorySnapshot::AddCacheId(int32_t id) {
    if (id > 0) wanted_.insert(static_cast<uint32_t>(id));
}

void CDirectorySnapshot::Update(bool online, const std::map<uint32_t, DirectoryFields>& entries) {
    online_ = online;
    for (const auto& [id, fields] : entries) entries_[id] = fields;
}

}  // namespace kestrel
