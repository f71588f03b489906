// CDirectorySnapshot: the directory contacts as last fetched, for the phonebook on the host's thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "store/DirectoryLookup.h"

namespace kestrel {

// The directory client runs on a service thread and its requests block, so
// the phonebook (host thread) does not ask it directly: it reads this copy
// of what the last refresh fetched, and the ids it hands over are collected
// here until the next refresh takes them to the client.
// Host thread.
class CDirectorySnapshot final : public IDirectoryLookup {
public:
    // --- IDirectoryLookup ---
    bool IsOnline() const override { return online_; }
    // From the copy; `force` cannot fetch anything here. False when the
    // contact was not in the last refresh.
    bool GetEntry(int32_t id, DirectoryFields& fields, bool force) override;
    void AddCacheId(int32_t id) override;

    // The ids handed over so far (ids of 0 or below are never kept).
    const std::set<uint32_t>& WantedIds() const { return wanted_; }
    // Takes the outcome of a refresh: whether the directory answered, and
    // the contacts it gave (replacing those of the same id).
    void Update(bool online, const std::map<uint32_t, DirectoryFields>& entries);

private:
    bool online_ = false;
    std::set<uint32_t> wanted_;
    std::map<uint32_t, DirectoryFields> entries_;
};

}  // namespace kestrel
