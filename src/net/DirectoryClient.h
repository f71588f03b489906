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
    bool UploadDebug(std::string_view type, std::string_view shortInfo, std::string_view longInfo);
    // The version report; newVersion is the server's new-version text.
    bool SendUpdate(std::string& newVersion, bool automatic);

    uint32_t MyId() const;
    int State() const { return state_; }
    bool DirectoryActive() const { return directoryActive_; }
    bool OwnEntryDisabled() const { return ownEntryDisabled_; }
    bool OtherEntryLoaded() const { return otherEntryLoaded_; }
    bool HasMessage() const { return hasMessage_; }
    const std::string& Message() const { return message_; }
    const std::string& LocalAddress() const { return localAddress_; }
    // The directory server chosen last; empty after a failed connection.
    const std::string& ServerInUse() const { return serverInUse_; }
    // Set by the reachability tests: this codec needs a pinhole.
    void SetNeedsPinhole(bool needs) { needsPinhole_ = needs; }
    void SetEnabled(bool enabled) { config_.Enabled = enabled; }

private:
    struct Cached {
        bool fetched = false;
        DirectoryEntry entry;
    };
    // Connects the socket for a request (directory, or the update server).
    bool Connect(CSocket& socket, bool updateServer);
    bool ConnectTo(CSocket& socket, const std::string& host);
    bool EnsureKey();
    // One request; onAnswer sees each answer in turn and returns false
    // when it was the last. False when the request could not be sent or the
    // answers broke off.
    bool Exchange(CSocket& socket, const CDirectoryText& request,
                  const std::function<bool(const DirectoryEntry&)>& onAnswer);
    std::string OwnName() const;
    std::string SecretOf(uint32_t id) const;
    void SetDirectoryActive(bool active);
    void StoreInCache(uint32_t id, const DirectoryEntry& entry);

    DirectoryClientConfig config_;
    CRegistryKey& registry_;
    CSettings& settings_;
    AesContext encrypt_, decrypt_;
    bool keyed_ = false;
    std::string serverInUse_;
    int state_ = 0;
    bool directoryActive_;
    bool ownEntryDisabled_ = false;
    bool otherEntryLoaded_ = false;
    bool hasMessage_ = false;
    bool needsPinhole_ = false;
    std::string message_;
    std::string localAddress_;
    DirectoryEntry ownEntry_;
    DirectoryEntry otherEntry_;
    std::map<uint32_t, Cached> cache_;
};

}  // namespace kestrel
