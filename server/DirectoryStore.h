// CDirectoryStore: the Shared Directory's entries and debug uploads in an SQLite database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/proto/DirectoryEntry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrel {

// The database holds, per entry, its fields and the digest of its secret
// (never the secret itself), and the debug uploads. Every statement is
// prepared with bound parameters. Its schema carries a version number
// (user_version): a new file is created with the current one, an older one
// is brought up to date, a newer one is refused.
//
// One thread uses an object.
class CDirectoryStore {
public:
    static constexpr int kSchemaVersion = 1;

    CDirectoryStore() = default;
    ~CDirectoryStore();
    CDirectoryStore(const CDirectoryStore&) = delete;
    CDirectoryStore& operator=(const CDirectoryStore&) = delete;

    // Opens (creating when missing) the database file; ":memory:" keeps it
    // in memory. False with a reason in error.
    bool Open(const std::string& path, std::string& error);

    // A new entry with these fields; gives its id and its secret (random,
    // 32 hexadecimal digits), which is returned once and kept only as a digest.
    bool CreateEntry(const DirectoryEntry& fields, uint32_t& id, std::string& secret);
    bool Exists(uint32_t id);
    // True when the entry exists and secret is its secret.
    bool CheckSecret(uint32_t id, std::string_view secret);
    // Sets these fields of an existing entry (an empty value removes the
    // field); the others stay. False when the entry does not exist.
    bool SetFields(uint32_t id, const DirectoryEntry& fields);
    // The entry's fields with its "id". False when it does not exist.
    bool GetEntry(uint32_t id, DirectoryEntry& entry);
    // Ids of entries whose field contains text (ASCII letters matched in
    // either case), without invisible entries; with inet_only only those
    // that accept Internet calls. At most limit ids, in id order.
    std::vector<uint32_t> Search(std::string_view field, std::string_view text, bool inet_only, size_t limit);
    size_t EntryCount();

    // One piece of a debug upload. False when the entry already holds
    // kMaxDebugParts pieces not yet closed.
    bool AddDebugPart(uint32_t id, int partId, std::string_view text);
    // Closes an upload: its pieces become one stored text with these facts.
    // The newest kMaxDebugUploads uploads per entry are kept.
    bool CloseDebug(uint32_t id, int partId, const DirectoryEntry& facts);
    // The stored debug texts of an entry, oldest first (for tests and the operator).
    std::vector<std::string> DebugTexts(uint32_t id);

    static constexpr int kMaxDebugParts = 256;
    static constexpr int kMaxDebugUploads = 20;

    const std::string& LastError() const { return error_; }

private:
    class Statement;
    void Close();
    sqlite3_stmt* Prepare(const char* sql);
    bool Exec(const char* sql);
    bool Migrate();
    bool Fail(const char* what);

    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;  // by their SQL text
    std::string error_;
};

}  // namespace kestrel
