// CDirectoryClient: the Shared Directory conversation of one codec.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "net/DirectoryMessage.h"
#include "net/Socket.h"
#include "net/crypto/AesContext.h"
#include "net/proto/DirectoryEntry.h"
#include "net/proto/DirectoryText.h"

namespace kestrel {

class CRegistryKey;
class CSettings;

struct DirectoryClientConfig {
    // The directory server used until another has been chosen, and the one
    // tried when the mask server names none.
    std::string DirectoryServer = "localhost";
    // A name whose IPv4 address is a bit mask of the numbered servers that
    // are available (bit i-1: server i); empty: none.
    std::string MaskServer;
    // The numbered servers' names: one "%d" for the number 1 to 32.
    std::string NumberedServerPattern;
    std::string UpdateServer = "localhost";
    std::string VersionServer = "localhost";
    std::string DirectoryKeyWord = "Skua";
    int Port = 3435;
    bool Enabled = true;  // the user's directory switch
    // What the version report tells about this installation.
    std::string IdString;
    std::string SoundCard;
    std::string OsVersion;  // "major.minor build"
};

// Registers and edits the user's own entry (and a second one), searches,
// fetches entries singly or in bulk, reports where this codec can be
// reached, uploads diagnostic texts and sends the version report. Every
// operation is one TCP connection to the directory server: connect (about
// 4 s at most), send one enciphered message, read the answers (about 2 s at
// most each), close. Each returns true for success.
//
// The user's id (MyId) lives in the registry store ("GlobalID"), else in the
// settings file ([INet] GlobalID); the secret the server gave with a
// registration is kept in the registry store and sent with every request
// that changes the entry.
//
// The operations block their caller for the waits above: one thread (a
// service thread, never the engine's or a window's) uses an object.
class CDirectoryClient {
public:
    enum : int { kStateConnecting = 1, kStateConnected = 10 };
    static constexpr size_t kBulkIds = 25;
    static constexpr size_t kDebugPiece = 3900;

    CDirectoryClient(DirectoryClientConfig config, CRegistryKey& registry, CSettings& settings);

    bool Search(std::string_view text, std::string_view field, std::string_view type,
                std::vector<DirectoryEntry>& results);
    bool GetEntry(uint32_t id, DirectoryEntry& entry, int force);
    bool RefreshCache();
    void AddCacheId(uint32_t id);
    bool CachedEntry(uint32_t id, DirectoryEntry& entry) const;
    // Marks every cached entry as not fetched, so that the next
    // RefreshCache fetches them all again.
    void ExpireCache();
    bool UpdateIp(int port);
    bool LoadOwnEntry(DirectoryEntry& copy);
    bool StoreOwnEntry(const DirectoryEntry& entry, bool force);
    bool StoreOtherEntry(const DirectoryEntry& entry, bool force);
    bool GetOtherEntry(DirectoryEntry& entry) const;
    bool SetEntry(const DirectoryEntry& entry, uint32_t id);
    bool UploadDebug(std::string_view type, std::string_view short_info, std::string_view long_info);
    // The version report; new_version is the server's new-version text.
    bool SendUpdate(std::string& new_version, bool automatic);

    uint32_t MyId() const;
    int State() const { return state_; }
    bool DirectoryActive() const { return directory_active_; }
    bool OwnEntryDisabled() const { return own_entry_disabled_; }
    bool OtherEntryLoaded() const { return other_entry_loaded_; }
    bool HasMessage() const { return has_message_; }
    const std::string& Message() const { return message_; }
    const std::string& LocalAddress() const { return local_address_; }
    // The directory server chosen last; empty after a failed connection.
    const std::string& ServerInUse() const { return server_in_use_; }
    // Set by the reachability tests: this codec needs a pinhole.
    void SetNeedsPinhole(bool needs) { needs_pinhole_ = needs; }
    void SetEnabled(bool enabled) { config_.Enabled = enabled; }

private:
    struct Cached {
        bool fetched = false;
        DirectoryEntry entry;
    };
    // Connects the socket for a request (directory, or the update server).
    bool Connect(CSocket& socket, bool update_server);
    bool ConnectTo(CSocket& socket, const std::string& host);
    bool EnsureKey();
    // One request; on_answer sees each answer in turn and returns false
    // when it was the last. False when the request could not be sent or the
    // answers broke off.
    bool Exchange(CSocket& socket, const CDirectoryText& request,
                  const std::function<bool(const DirectoryEntry&)>& on_answer);
    std::string OwnName() const;
    std::string SecretOf(uint32_t id) const;
    void SetDirectoryActive(bool active);
    void StoreInCache(uint32_t id, const DirectoryEntry& entry);

    DirectoryClientConfig config_;
    CRegistryKey& registry_;
    CSettings& settings_;
    AesContext encrypt_, decrypt_;
    bool keyed_ = false;
    std::string server_in_use_;
    int state_ = 0;
    bool directory_active_;
    bool own_entry_disabled_ = false;
    bool other_entry_loaded_ = false;
    bool has_message_ = false;
    bool needs_pinhole_ = false;
    std::string message_;
    std::string local_address_;
    DirectoryEntry own_entry_;
    DirectoryEntry other_entry_;
    std::map<uint32_t, Cached> cache_;
};

}  // namespace kestrel
