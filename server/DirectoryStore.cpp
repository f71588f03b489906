// CDirectoryStore: the Shared Directory's entries and debug uploads in an SQLite database.
#include "DirectoryStore.h"

#include <sqlite3.h>

#include <random>

#include "net/crypto/Sha256Digest.h"

namespace kestrel {
namespace {

// AUTOINCREMENT keeps SQLite from reusing the id of a deleted entry. fields holds one value per
// (entry, key), and fields_by_key serves Search's lookup by key. debug_parts are put back together
// in seq order, and debug_uploads are trimmed by id, newest kept.
constexpr const char* kCreateSchema = R"sql(
CREATE TABLE entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    secret_digest BLOB NOT NULL,
    created TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE fields (
    entry INTEGER NOT NULL REFERENCES entries(id),
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (entry, key)
) WITHOUT ROWID;
CREATE INDEX fields_by_key ON fields (key, entry);
CREATE TABLE debug_parts (
    entry INTEGER NOT NULL,
    part_id INTEGER NOT NULL,
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    text TEXT NOT NULL
);
CREATE INDEX debug_parts_by_entry ON debug_parts (entry, part_id);
CREATE TABLE debug_uploads (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    entry INTEGER NOT NULL,
    received TEXT NOT NULL DEFAULT (datetime('now')),
    type TEXT NOT NULL,
    shortinfo TEXT NOT NULL,
    name TEXT NOT NULL,
    versionstr TEXT NOT NULL,
    text TEXT NOT NULL
);
CREATE INDEX debug_uploads_by_entry ON debug_uploads (entry, id);
)sql";

// The raw 32 bytes of the SHA-256 digest held in a string, stored as a blob; only this digest is
// kept, never the secret itself.
std::string SecretDigest(std::string_view secret) {
    const Key256 digest = Sha256Digest(secret);
    return std::string(digest.begin(), digest.end());
}

// 32 hex characters of 4 random bits each, 128 bits in all; the plain text is handed back once by
// CreateEntry.
std::string NewSecret() {
    std::random_device random;  // the kernel's random source
    static constexpr char kHex[] = "0123456789abcdef";
    std::string secret;
    for (int i = 0; i < 32; ++i) secret += kHex[random() & 15];
    return secret;
}

// A missing key gives an empty string, so a debug upload missing a fact stores "" in its NOT NULL
// column.
std::string Field(const DirectoryEntry& fields, const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

}  // namespace

// A cached statement bound for one use; reset when it goes out of scope.
class CDirectoryStore::Statement {
public:
    // Statements are cached per SQL text in statements_, so two Statement objects with the same
    // SQL alive at once would share one sqlite3_stmt; each use is therefore kept in its own scope.
    Statement(CDirectoryStore& store, const char* sql) : stmt_(store.Prepare(sql)) {}
    // Reset and cleared bindings hand the cached statement back ready for its next user and end
    // any read it held open.
    ~Statement() {
        if (stmt_ == nullptr) return;
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Valid() const { return stmt_ != nullptr; }
    Statement& Bind(int index, int64_t value) {
        if (stmt_ != nullptr) sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as Field's result may be
    // bound. Binding to a failed statement does nothing; the failure shows at Step as
    // SQLITE_MISUSE.
    Statement& Bind(int index, std::string_view text) {
        if (stmt_ != nullptr) {
            sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
        return *this;
    }
    Statement& BindBlob(int index, std::string_view bytes) {
        if (stmt_ != nullptr) {
            sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        }
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return stmt_ == nullptr ? SQLITE_MISUSE : sqlite3_step(stmt_); }
    bool Run() { return Step() == SQLITE_DONE; }
    int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string Text(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        // The length comes from sqlite3_column_bytes, so zero bytes inside are kept; CheckSecret
        // reads the digest blob this way.
        return text == nullptr ? std::string() : std::string(text, sqlite3_column_bytes(stmt_, column));
    }

private:
    sqlite3_stmt* stmt_;
};

CDirectoryStore::~CDirectoryStore() {
    Close();
}

void CDirectoryStore::Close() {
    // Every cached statement is finalized first, as sqlite3_close refuses to close a connection
    // with statements still open.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
}

// Always returns false, so it can end an expression such as Run() || Fail(...).
bool CDirectoryStore::Fail(const char* what) {
    error_ = std::string(what) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "no database");
    return false;
}

sqlite3_stmt* CDirectoryStore::Prepare(const char* sql) {
    const auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    // On failure nothing is cached, so a later call with the same SQL tries to prepare again.
    if (db_ == nullptr ||
        sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        Fail("prepare");
        return nullptr;
    }
    statements_.emplace(sql, stmt);
    return stmt;
}

bool CDirectoryStore::Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error_ = message != nullptr ? message : "unknown error";
    sqlite3_free(message);
    return false;
}

bool CDirectoryStore::Open(const std::string& path, std::string& error) {
    if (db_ != nullptr) {
        error = "already open";
        return false;
    }
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error =
            "cannot open the database " + path + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "no memory");
        // sqlite3_open_v2 can leave a handle even when it fails, and that handle must still be
        // closed.
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    // Waits up to 2000 ms for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(db_, 2000);
    // Write-ahead logging: a crash loses at most the last transactions,
    // never the file; readers of the file (backups) do not stop the server.
    if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;") || !Migrate()) {
        error = "database " + path + ": " + error_;
        Close();
        return false;
    }
    return true;
}

bool CDirectoryStore::Migrate() {
    int version = 0;
    {
        // user_version holds the schema version; a new file reads 0.
        Statement query(*this, "PRAGMA user_version");
        if (query.Step() != SQLITE_ROW) return false;
        version = static_cast<int>(query.Int(0));
    }
    // A file from a newer schema is refused rather than altered.
    if (version > kSchemaVersion) {
        error_ = "made by a newer kestrel-directory (schema " + std::to_string(version) + ")";
        return false;
    }
    if (version == kSchemaVersion) return true;
    // Version 0 is a new, empty file. Later versions add their steps here.
    if (!Exec("BEGIN")) return false;
    if (!Exec(kCreateSchema) || !Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str())) {
        // The reason is kept across the ROLLBACK so a failing rollback cannot overwrite it.
        const std::string reason = error_;
        Exec("ROLLBACK");
        error_ = reason;
        return false;
    }
    return Exec("COMMIT");
}

bool CDirectoryStore::CreateEntry(const DirectoryEntry& fields, uint32_t& id, std::string& secret) {
    const std::string newSecret = NewSecret();
    // One transaction holds the entry row and its fields; SetFields finds it open and joins it
    // instead of opening its own, so a failure rolls back both and leaves no entry without its
    // fields.
    if (!Exec("BEGIN")) return false;
    Statement insert(*this, "INSERT INTO entries (secret_digest) VALUES (?1)");
    if (!insert.BindBlob(1, SecretDigest(newSecret)).Run()) {
        Fail("create entry");
        Exec("ROLLBACK");
        return false;
    }
    const int64_t row = sqlite3_last_insert_rowid(db_);
    // The id has to fit in 32 bits; id and secret are set only after the COMMIT succeeds.
    if (row <= 0 || row > UINT32_MAX || !SetFields(static_cast<uint32_t>(row), fields)) {
        Exec("ROLLBACK");
        return false;
    }
    if (!Exec("COMMIT")) return false;
    id = static_cast<uint32_t>(row);
    secret = newSecret;
    return true;
}

bool CDirectoryStore::Exists(uint32_t id) {
    Statement query(*this, "SELECT 1 FROM entries WHERE id = ?1");
    return query.Bind(1, id).Step() == SQLITE_ROW;
}

bool CDirectoryStore::CheckSecret(uint32_t id, std::string_view secret) {
    Statement query(*this, "SELECT secret_digest FROM entries WHERE id = ?1");
    // An unknown id is false, the same as a wrong secret.
    if (query.Bind(1, id).Step() != SQLITE_ROW) return false;
    const std::string stored = query.Text(0);
    const std::string offered = SecretDigest(secret);
    // Compared in full whatever differs, so the time taken tells nothing.
    if (stored.size() != offered.size()) return false;
    // Example: digests that differ only in their last byte still go through all 32 bytes before
    // diff is non-zero.
    unsigned char diff = 0;
    for (size_t i = 0; i < stored.size(); ++i) diff |= static_cast<unsigned char>(stored[i] ^ offered[i]);
    return diff == 0;
}

bool CDirectoryStore::SetFields(uint32_t id, const DirectoryEntry& fields) {
    // An unknown id returns false without setting error_.
    if (!Exists(id)) return false;
    // Autocommit is on only when no transaction is open; inside a caller's transaction the caller
    // does the COMMIT or ROLLBACK.
    const bool ownTransaction = sqlite3_get_autocommit(db_) != 0;
    if (ownTransaction && !Exec("BEGIN")) return false;
    bool ok = true;
    for (const auto& [key, value] : fields) {
        // An empty value removes the field; example: {"name": "A", "city": ""} stores name and
        // deletes any city.
        if (value.empty()) {
            Statement remove(*this, "DELETE FROM fields WHERE entry = ?1 AND key = ?2");
            ok = remove.Bind(1, id).Bind(2, key).Run();
        } else {
            Statement upsert(*this,
                             "INSERT INTO fields (entry, key, value) VALUES (?1, ?2, ?3) "
                             "ON CONFLICT (entry, key) DO UPDATE SET value = excluded.value");
            ok = upsert.Bind(1, id).Bind(2, key).Bind(3, value).Run();
        }
        if (!ok) break;
    }
    if (!ok) {
        Fail("store fields");
        if (ownTransaction) Exec("ROLLBACK");
        return false;
    }
    return !ownTransaction || Exec("COMMIT");
}

bool CDirectoryStore::GetEntry(uint32_t id, DirectoryEntry& entry) {
    if (!Exists(id)) return false;
    // An entry with no fields still succeeds and holds only "id", which also replaces any stored
    // field of that key.
    entry.clear();
    Statement query(*this, "SELECT key, value FROM fields WHERE entry = ?1");
    query.Bind(1, id);
    while (query.Step() == SQLITE_ROW) entry.emplace(query.Text(0), query.Text(1));
    entry["id"] = std::to_string(id);
    return true;
}

std::vector<uint32_t> CDirectoryStore::Search(std::string_view field, std::string_view text, bool inet_only,
                                              size_t limit) {
    // The text is matched literally: LIKE's own characters are escaped.
    std::string pattern = "%";
    for (const char c : text) {
        // Example: "50%" becomes "%50\%%", a substring match with the percent sign taken
        // literally.
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    Statement query(
        *this,
        "SELECT f.entry FROM fields f WHERE f.key = ?1 AND f.value LIKE ?2 ESCAPE '\\' "
        "AND NOT EXISTS (SELECT 1 FROM fields i WHERE i.entry = f.entry AND i.key = 'invisible' "
        "AND i.value NOT IN ('', '0')) "
        "AND (?3 = 0 OR EXISTS (SELECT 1 FROM fields u WHERE u.entry = f.entry AND u.key = 'useinet' "
        "AND u.value NOT IN ('', '0'))) "
        "ORDER BY f.entry LIMIT ?4");
    query.Bind(1, field).Bind(2, pattern).Bind(3, inet_only ? 1 : 0).Bind(4, static_cast<int64_t>(limit));
    std::vector<uint32_t> ids;
    while (query.Step() == SQLITE_ROW) ids.push_back(static_cast<uint32_t>(query.Int(0)));
    return ids;
}

size_t CDirectoryStore::EntryCount() {
    Statement query(*this, "SELECT COUNT(*) FROM entries");
    // A failed query counts as 0.
    return query.Step() == SQLITE_ROW ? static_cast<size_t>(query.Int(0)) : 0;
}

bool CDirectoryStore::AddDebugPart(uint32_t id, int partId, std::string_view text) {
    {
        Statement count(*this, "SELECT COUNT(*) FROM debug_parts WHERE entry = ?1");
        if (count.Bind(1, id).Step() != SQLITE_ROW || count.Int(0) >= kMaxDebugParts) return false;
    }
    Statement insert(*this, "INSERT INTO debug_parts (entry, part_id, text) VALUES (?1, ?2, ?3)");
    return insert.Bind(1, id).Bind(2, partId).Bind(3, text).Run() || Fail("store debug part");
}

bool CDirectoryStore::CloseDebug(uint32_t id, int partId, const DirectoryEntry& facts) {
    std::string text;
    {
        // Parts are joined in the order they arrived; with no parts for partId the upload is
        // stored with empty text.
        Statement parts(*this, "SELECT text FROM debug_parts WHERE entry = ?1 AND part_id = ?2 ORDER BY seq");
        parts.Bind(1, id).Bind(2, partId);
        while (parts.Step() == SQLITE_ROW) text += parts.Text(0);
    }
    if (!Exec("BEGIN")) return false;
    Statement insert(*this,
                     "INSERT INTO debug_uploads (entry, type, shortinfo, name, versionstr, text) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    Statement remove(*this, "DELETE FROM debug_parts WHERE entry = ?1 AND part_id = ?2");
    Statement trim(*this,
                   "DELETE FROM debug_uploads WHERE entry = ?1 AND id NOT IN "
                   "(SELECT id FROM debug_uploads WHERE entry = ?1 ORDER BY id DESC LIMIT ?2)");
    // Insert, removal of the parts and trimming to the newest kMaxDebugUploads run in one
    // transaction, so either all take effect or none does.
    const bool ok = insert.Bind(1, id)
                        .Bind(2, Field(facts, "type"))
                        .Bind(3, Field(facts, "shortinfo"))
                        .Bind(4, Field(facts, "name"))
                        .Bind(5, Field(facts, "versionstr"))
                        .Bind(6, text)
                        .Run() &&
                    remove.Bind(1, id).Bind(2, partId).Run() &&
                    trim.Bind(1, id).Bind(2, kMaxDebugUploads).Run();
    if (!ok) {
        Fail("store debug upload");
        Exec("ROLLBACK");
        return false;
    }
    return Exec("COMMIT");
}

std::vector<std::string> CDirectoryStore::DebugTexts(uint32_t id) {
    // Oldest upload first.
    Statement query(*this, "SELECT text FROM debug_uploads WHERE entry = ?1 ORDER BY id");
    query.Bind(1, id);
    std::vector<std::string> texts;
    while (query.Step() == SQLITE_ROW) texts.push_back(query.Text(0));
    return texts;
}

}  // namespace kestrel
