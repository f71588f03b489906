// CDirectoryClient: the Shared Directory conversation of one codec.
#include "net/DirectoryClient.h"

#include <cstdio>
#include <ctime>
#include <random>

#include "base/BuildIdentity.h"
#include "net/ServiceKey.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

// ConnectTo checks the connection up to 81 times, waiting up to 50 ms for writability between
// checks, so one connect attempt gives up after about 81 × 50 = 4050 ms.
constexpr int kConnectChecks = 81;
constexpr int kConnectCheckMs = 50;
// Sent as the altport field of every updateip request.
constexpr int kAltPort = 5000;

// A missing key gives an empty string, so callers cannot tell a missing field from an empty one.
std::string FieldOf(const DirectoryEntry& entry, const char* key) {
    const auto it = entry.find(key);
    return it == entry.end() ? std::string() : it->second;
}

bool IsResponse(const DirectoryEntry& answer, const char* response) {
    return FieldOf(answer, "response") == response;
}

bool IsDone(const DirectoryEntry& answer) {
    return FieldOf(answer, "result") == "done";
}

// The registry value name that holds the server-issued secret for an id, e.g. id 1234 gives
// "DirSecret-1234".
std::string SecretName(uint32_t id) {
    return "DirSecret-" + std::to_string(id);
}

}  // namespace

// serverInUse_ starts as the configured directory server, and directoryActive_ starts from the
// registry store's flag.
CDirectoryClient::CDirectoryClient(DirectoryClientConfig config, CRegistryKey& registry, CSettings& settings)
    : config_(std::move(config)),
      registry_(registry),
      settings_(settings),
      serverInUse_(config_.DirectoryServer),
      directoryActive_(registry_.GetDirActive()) {}

// The registry's GlobalID wins; only when it is 0 does the settings file's value count, so the
// result is 0 while neither holds an id.
uint32_t CDirectoryClient::MyId() const {
    const int id = registry_.GetGlobalID();
    return static_cast<uint32_t>(id != 0 ? id : settings_.GetINetGlobalID());
}

std::string CDirectoryClient::OwnName() const {
    return FieldOf(ownEntry_, "name");
}

// The secret starts empty and only the registry read fills it, so an id without a stored secret
// sends an empty secret line.
std::string CDirectoryClient::SecretOf(uint32_t id) const {
    std::string secret;
    registry_.GetString(SecretName(id), secret);
    return secret;
}

// Keeps the member and the registry store in step, so the flag survives a restart.
void CDirectoryClient::SetDirectoryActive(bool active) {
    directoryActive_ = active;
    registry_.SetDirActive(active);
}

// The keys are derived once; a failed derivation leaves keyed_ false, so the next request tries
// again.
bool CDirectoryClient::EnsureKey() {
    if (!keyed_)
        keyed_ = DeriveServiceKey(config_.DirectoryKeyWord, config_.VersionServer, encrypt_, decrypt_);
    return keyed_;
}

// Closes any earlier connection first, so one socket can be tried against several servers in turn.
// On success the local address is recorded; UpdateIp later sends it as localip.
bool CDirectoryClient::ConnectTo(CSocket& socket, const std::string& host) {
    socket.Close();
    if (!socket.Create(true) || !socket.Connect(host, config_.Port, 64)) return false;
    for (int check = 0; check < kConnectChecks; ++check) {
        if (socket.IsConnected()) {
            socket.GetLocalAddress(localAddress_);
            return true;
        }
        // A socket that has already closed (for instance a refused connection) ends the wait early
        // instead of using all 81 checks.
        if (socket.GetState() == SocketState::kClosed) break;
        socket.WaitWritable(kConnectCheckMs);
    }
    socket.Close();
    return false;
}

// Directory requests fail without touching the network while the directory is inactive, the own
// entry is disabled or the user's switch is off. Update-server requests skip these checks. state_
// stays kStateConnecting after a failed attempt, which RefreshCache and LoadOwnEntry read as "the
// last attempt failed".
bool CDirectoryClient::Connect(CSocket& socket, bool updateServer) {
    if (!updateServer && (!directoryActive_ || ownEntryDisabled_ || !config_.Enabled)) return false;
    if (!EnsureKey()) return false;
    state_ = kStateConnecting;
    if (updateServer) {
        if (!ConnectTo(socket, config_.UpdateServer)) return false;
        state_ = kStateConnected;
        return true;
    }
    // The last server that worked is tried first; when it fails it is forgotten, so the selection
    // below runs again.
    if (!serverInUse_.empty() && !ConnectTo(socket, serverInUse_)) serverInUse_.clear();
    if (serverInUse_.empty()) {
        // The mask host's IPv4 address is read as a bit mask. For example, mask 0x5 sets bits 0
        // and 2, so numbered servers 1 and 3 are tried in that order. A name that does not resolve
        // (0) or an empty MaskServer falls back to DirectoryServer.
        const uint32_t mask = config_.MaskServer.empty() ? 0 : ResolveServiceHost(config_.MaskServer);
        if (mask == 0) {
            if (ConnectTo(socket, config_.DirectoryServer)) serverInUse_ = config_.DirectoryServer;
        } else {
            // The loop stops at the first numbered server that connects.
            for (int i = 1; i <= 32 && serverInUse_.empty(); ++i) {
                if ((mask & (1u << (i - 1))) == 0) continue;
                char name[256];
                std::snprintf(name, sizeof name, config_.NumberedServerPattern.c_str(), i);
                if (ConnectTo(socket, name)) serverInUse_ = name;
            }
        }
        // No server connected, so state_ stays kStateConnecting.
        if (serverInUse_.empty()) return false;
    }
    state_ = kStateConnected;
    return true;
}

// Uses a fresh message object per request over the client's shared key contexts. Pop runs after
// the callback so the next buffered answer becomes ready. The result is true only when the
// callback ends the exchange; a timeout or a closed connection first gives false.
bool CDirectoryClient::Exchange(CSocket& socket, const CDirectoryText& request,
                                const std::function<bool(const DirectoryEntry&)>& onAnswer) {
    CDirectoryMessage message(encrypt_, decrypt_);
    if (!message.Send(socket, request)) return false;
    while (message.Receive(socket)) {
        const bool more = onAnswer(message.Fields());
        message.Pop();
        if (!more) return true;
    }
    return false;
}

// The server answers with one searchresult message per entry, then one whose result is "done". Any
// other response ends the exchange without done and the search fails. Entries are appended to
// results (never cleared), invalid ones are skipped, and those received before a failure stay.
bool CDirectoryClient::Search(std::string_view text, std::string_view field, std::string_view type,
                              std::vector<DirectoryEntry>& results) {
    CSocket socket;
    if (!Connect(socket, false)) return false;
    CDirectoryText request;
    request.AddLine("command", "search");
    request.AddLine("search", text);
    request.AddLine("field", field);
    request.AddLine("type", type);
    request.AddNumber("myid", MyId());
    request.AddLine("name", OwnName());
    bool done = false;
    const bool answered = Exchange(socket, request, [&](const DirectoryEntry& answer) {
        if (!IsResponse(answer, "searchresult")) return false;
        // Sets done and returns false, which ends the exchange.
        if (IsDone(answer)) return !(done = true);
        DirectoryEntry entry = EntryOfDirectoryAnswer(answer);
        if (IsDirectoryEntryValid(entry)) results.push_back(std::move(entry));
        return true;
    });
    return answered && done;
}

// Creates the slot when it is missing, otherwise overwrites it.
void CDirectoryClient::StoreInCache(uint32_t id, const DirectoryEntry& entry) {
    Cached& cached = cache_[id];
    cached.fetched = true;
    cached.entry = entry;
}

// With force 0 a fetched cache slot answers without a connection. Any non-zero force always asks
// the server, and the Forced line goes only with other users' ids. Only the first answer is read;
// when it is not a getentryresult, got stays empty and the id comparison below decides.
bool CDirectoryClient::GetEntry(uint32_t id, DirectoryEntry& entry, int force) {
    const auto cached = cache_.find(id);
    if (force == 0 && cached != cache_.end() && cached->second.fetched) {
        entry = cached->second.entry;
        return true;
    }
    CSocket socket;
    if (!Connect(socket, false)) return false;
    const uint32_t myId = MyId();
    CDirectoryText request;
    request.AddLine("command", "getentry");
    request.AddNumber("entry", id);
    request.AddLine("name", OwnName());
    request.AddNumber("myid", myId);
    if (force != 0 && id != myId) request.AddNumber("Forced", force);
    DirectoryEntry got;
    const bool answered = Exchange(socket, request, [&](const DirectoryEntry& answer) {
        if (IsResponse(answer, "getentryresult")) got = EntryOfDirectoryAnswer(answer);
        return false;
    });
    if (!answered || DirectoryEntryId(got) != id) return false;
    // Another user's disabled entry is cached and returned with active "0", so it reads as
    // inactive. The own entry is kept as the server sent it.
    if (id != myId && IsDirectoryEntryDisabled(got)) got["active"] = "0";
    StoreInCache(id, got);
    entry = std::move(got);
    return true;
}

// Fetches the ids still unfetched (those added by AddCacheId or reset by ExpireCache) in batches
// of up to 25 per connection. There are unfetched/25 + 1 rounds: 60 ids give 3 rounds of 25, 25
// and 10, and 50 ids give 3 rounds where the third finds none and returns true. Ids the server
// does not answer stay unfetched and may be picked again in a later round.
bool CDirectoryClient::RefreshCache() {
    // Returns success without any network traffic.
    if (state_ == kStateConnecting) return true;  // the last attempt failed: wait for the next
    size_t unfetched = 0;
    for (const auto& [id, cached] : cache_) unfetched += cached.fetched ? 0 : 1;
    for (size_t round = 0; round < unfetched / kBulkIds + 1; ++round) {
        std::vector<uint32_t> ids;
        // Each round takes the first 25 unfetched ids in ascending id order, because the map is
        // ordered.
        for (const auto& [id, cached] : cache_) {
            if (!cached.fetched && ids.size() < kBulkIds) ids.push_back(id);
        }
        if (ids.empty()) return true;
        CSocket socket;
        if (!Connect(socket, false)) return false;
        CDirectoryText request;
        request.AddLine("command", "getbulk");
        request.AddNumber("myid", MyId());
        request.AddLine("name", OwnName());
        // The ids go as numbered lines "0", "1", … in the order collected.
        for (size_t i = 0; i < ids.size(); ++i) request.AddNumber(std::to_string(i), ids[i]);
        bool done = false;
        const bool answered = Exchange(socket, request, [&](const DirectoryEntry& answer) {
            if (!IsResponse(answer, "getbulkresult")) return false;
            if (IsDone(answer)) return !(done = true);
            const DirectoryEntry entry = EntryOfDirectoryAnswer(answer);
            const uint32_t id = DirectoryEntryId(entry);
            // Answers without an id are dropped; an answer for an id that was not asked for is
            // cached too.
            if (id != 0) StoreInCache(id, entry);
            return true;
        });
        if (!answered || !done) return false;
    }
    return true;
}

// try_emplace leaves an existing slot, fetched or not, untouched; id 0 is ignored.
void CDirectoryClient::AddCacheId(uint32_t id) {
    if (id != 0) cache_.try_emplace(id);
}

// Reads only the cache; a slot that is known but not yet fetched gives false.
bool CDirectoryClient::CachedEntry(uint32_t id, DirectoryEntry& entry) const {
    const auto cached = cache_.find(id);
    if (cached == cache_.end() || !cached->second.fetched) return false;
    entry = cached->second.entry;
    return true;
}

void CDirectoryClient::ExpireCache() {
    for (auto& [id, cached] : cache_) cached.fetched = false;
}

// Only the port's low 16 bits are sent, and the portnumber line is left out when they are zero
// (e.g. 0x10000). The connection kind comes from SetNeedsPinhole, and localip from the connection
// this request just made. Success needs an updateipresult with a non-empty result.
bool CDirectoryClient::UpdateIp(int port) {
    CSocket socket;
    if (!Connect(socket, false)) return false;
    const uint32_t myId = MyId();
    CDirectoryText request;
    request.AddLine("command", "updateip");
    if ((port & 0xFFFF) != 0) request.AddNumber("portnumber", port & 0xFFFF);
    request.AddNumber("altport", kAltPort);
    request.AddLine("connection", needsPinhole_ ? "pinhole" : "standard");
    request.AddNumber("entry", myId);
    if (!localAddress_.empty()) request.AddLine("localip", localAddress_);
    request.AddLine("secret", SecretOf(myId));
    bool ok = false;
    const bool answered = Exchange(socket, request, [&](const DirectoryEntry& answer) {
        ok = IsResponse(answer, "updateipresult") && !FieldOf(answer, "result").empty();
        return false;
    });
    return answered && ok;
}

// An id of 0 asks the server for a new entry and sends no secret. The answer supplies the stored
// id and possibly a new secret, which is saved under SecretName(storedId).
bool CDirectoryClient::SetEntry(const DirectoryEntry& entry, uint32_t id) {
    CSocket socket;
    if (!Connect(socket, false)) return false;
    CDirectoryText request;
    request.AddLine("command", "setentry");
    request.AddNumber("entry", id);
    for (const auto& [key, value] : entry) {
        // This build's version goes below; the first line of a key counts.
        if (key != "version" && key != "versionstr" && key != "secret") request.AddLine(key, value);
    }
    // These are appended after the entry's own lines, which the loop above skipped, so the build's
    // values are the ones sent.
    request.AddNumber("version", kVersionNumber);
    request.AddLine("versionstr", kVersionText);
    if (id != 0) request.AddLine("secret", SecretOf(id));
    uint32_t storedId = 0;
    std::string secret;
    const bool answered = Exchange(socket, request, [&](const DirectoryEntry& answer) {
        if (IsResponse(answer, "setentryresult")) {
            ParseDirectoryId(FieldOf(answer, "entry"), storedId);
            secret = FieldOf(answer, "secret");
        }
        return false;
    });
    // A storedId of 0 means no usable setentryresult arrived.
    if (!answered || storedId == 0) return false;
    if (!secret.empty()) registry_.SetString(SecretName(storedId), secret);
    DirectoryEntry stored = entry;
    // Only a first registration (no id yet, new entry) makes the server's id the user's, in the
    // registry store, the settings file and the own entry.
    if (MyId() == 0 && id == 0) {
        registry_.SetGlobalID(static_cast<int>(storedId));
        settings_.SetINetGlobalID(static_cast<int>(storedId));
        ownEntry_["id"] = std::to_string(storedId);
    }
    // The cache keeps the caller's entry with the stored id added, not a copy read back from the
    // server.
    stored["id"] = std::to_string(storedId);
    StoreInCache(storedId, stored);
    return true;
}

// The entry is fetched only while ownEntry_ is empty and an id is known, so later calls return the
// held copy. A failed fetch whose connect attempt failed returns false with copy untouched. Any
// other failed fetch leaves ownEntry_ invalid, which turns the directory inactive and allows a
// retry on the next call.
bool CDirectoryClient::LoadOwnEntry(DirectoryEntry& copy) {
    const uint32_t myId = MyId();
    if (ownEntry_.empty() && myId != 0) {
        if (!GetEntry(myId, ownEntry_, 0) && state_ == kStateConnecting) return false;
        if (IsDirectoryEntryValid(ownEntry_)) {
            SetDirectoryActive(IsDirectoryFieldSet(ownEntry_, "active"));
            ownEntryDisabled_ = IsDirectoryEntryDisabled(ownEntry_);
        } else {
            SetDirectoryActive(false);
        }
        if (directoryActive_) {
            // A stored version other than this build's is rewritten with force, which sends this
            // build's version lines.
            if (FieldOf(ownEntry_, "version") != std::to_string(kVersionNumber)) {
                StoreOwnEntry(ownEntry_, true);
            }
            uint32_t second = 0;
            // secid names the second entry, fetched into otherEntry_; otherEntryLoaded_ records
            // whether that fetch succeeded.
            if (ParseDirectoryId(FieldOf(ownEntry_, "secid"), second) && second != 0) {
                otherEntryLoaded_ = GetEntry(second, otherEntry_, 0);
            }
            message_ = FieldOf(ownEntry_, "message");
            hasMessage_ = !message_.empty();
        }
    }
    copy = ownEntry_;
    return true;
}

// An unchanged entry without force, or a current own entry marked readonly, counts as success
// without any request. The active flag is taken from the new entry before storing.
bool CDirectoryClient::StoreOwnEntry(const DirectoryEntry& entry, bool force) {
    if (!force && entry == ownEntry_) return true;
    if (IsDirectoryFieldSet(ownEntry_, "readonly")) return true;
    ownEntry_ = entry;
    SetDirectoryActive(IsDirectoryFieldSet(ownEntry_, "active"));
    // A first registration must reach the server even before the entry is
    // active, so that the user gets an id.
    const bool wasActive = directoryActive_;
    directoryActive_ = true;
    const bool stored = SetEntry(ownEntry_, MyId());
    // The flag is restored to the entry's own value, so later requests again honour an inactive
    // entry.
    directoryActive_ = wasActive;
    if (!stored) return false;
    if (!directoryActive_) return true;
    // After an ordinary store, an automatic version report goes out with its result ignored. A
    // forced store instead copies the own port number into the second entry and forces that store
    // too.
    if (!force) {
        std::string ignored;
        // With state_ connected after SetEntry, the automatic report goes to the directory server
        // rather than the update server.
        SendUpdate(ignored, true);
        return true;
    }
    uint32_t second = 0;
    if (ParseDirectoryId(FieldOf(ownEntry_, "secid"), second) && second != 0) {
        otherEntry_["portnumber"] = FieldOf(ownEntry_, "portnumber");
        StoreOtherEntry(otherEntry_, true);
    }
    return true;
}

// Needs the own entry to be active; a readonly own entry makes this a success without storing. The
// entry is stored under the id it carries itself.
bool CDirectoryClient::StoreOtherEntry(const DirectoryEntry& entry, bool force) {
    if (!IsDirectoryFieldSet(ownEntry_, "active")) return false;
    if (IsDirectoryFieldSet(ownEntry_, "readonly")) return true;
    if (!force && entry == otherEntry_) return true;
    otherEntry_ = entry;
    return SetEntry(entry, DirectoryEntryId(entry));
}

// Copies whatever second entry is held; the result only tells whether LoadOwnEntry fetched one.
bool CDirectoryClient::GetOtherEntry(DirectoryEntry& entry) const {
    entry = otherEntry_;
    return otherEntryLoaded_;
}

// An empty longInfo is a success with nothing sent. Newlines become '\b', so each piece goes as a
// single longinfo line. All pieces share a random partId from 0 to 32767, which links them to the
// closing summary request.
bool CDirectoryClient::UploadDebug(std::string_view type, std::string_view shortInfo,
                                   std::string_view longInfo) {
    if (longInfo.empty()) return true;
    std::random_device random;
    const int partId = static_cast<int>(random() % 32768);
    std::string text(longInfo);
    for (char& c : text) {
        if (c == '\n') c = '\b';
    }
    const uint32_t myId = MyId();
    const std::string secret = SecretOf(myId);
    // There are size/3900 + 1 pieces, each on its own connection. 8000 bytes give 3900, 3900 and
    // 200; 7800 bytes give a third, empty piece that is skipped. Any failed piece ends the upload
    // before the summary.
    const size_t pieces = text.size() / kDebugPiece + 1;
    for (size_t i = 0; i < pieces; ++i) {
        const std::string_view piece =
            std::string_view(text).substr(std::min(text.size(), i * kDebugPiece), kDebugPiece);
        if (piece.empty()) continue;
        CSocket socket;
        if (!Connect(socket, false)) return false;
        CDirectoryText request;
        request.AddLine("command", "setdebug");
        request.AddNumber("globalid", myId);
        request.AddNumber("partid", partId);
        request.AddLine("longinfo", piece);
        request.AddLine("secret", secret);
        bool ok = false;
        if (!Exchange(socket, request,
                      [&](const DirectoryEntry& answer) {
                          ok = IsResponse(answer, "setdebugresult");
                          return false;
                      }) ||
            !ok) {
            return false;
        }
    }
    // The summary goes only after every piece succeeded, with the type, the short info, the name
    // and the version under the same partId.
    CSocket socket;
    if (!Connect(socket, false)) return false;
    CDirectoryText request;
    request.AddLine("command", "setdebug");
    request.AddNumber("globalid", myId);
    request.AddLine("name", OwnName());
    request.AddLine("versionstr", kVersionText);
    request.AddNumber("partid", partId);
    request.AddLine("type", type);
    request.AddLine("shortinfo", shortInfo);
    request.AddLine("secret", secret);
    bool ok = false;
    return Exchange(socket, request,
                    [&](const DirectoryEntry& answer) {
                        ok = IsResponse(answer, "setdebugresult");
                        return false;
                    }) &&
           ok;
}

// Only an automatic report made while state_ is connected goes to the directory server, which is
// subject to Connect's directory checks. Every other report goes to the update server.
bool CDirectoryClient::SendUpdate(std::string& newVersion, bool automatic) {
    CSocket socket;
    const bool toDirectory = automatic && state_ == kStateConnected;
    if (toDirectory ? !Connect(socket, false) : !Connect(socket, true)) return false;
    char stamp[80];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // A local-time stamp in the form year-month-day hours:minutes:seconds, zero-padded.
    std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    CDirectoryText request;
    request.AddLine("remotetimestamp", stamp);
    request.AddLine("command", "update");
    request.AddLine("globalsname", config_.IdString);
    request.AddLine("versiondate", kVersionDate);
    request.AddNumber("version", kVersionNumber);
    request.AddLine("versionstr", kVersionText);
    request.AddLine("isdncard", "");
    request.AddLine("soundcard", config_.SoundCard);
    request.AddLine("winver", config_.OsVersion);
    bool ok = false;
    const bool answered = Exchange(socket, request, [&](const DirectoryEntry& answer) {
        int result = -1;
        const std::string text = FieldOf(answer, "result");
        // Only a non-empty, all-digit text shorter than 10 characters is converted. At most 9
        // digits (999999999) fit in an int, so stoi cannot throw; anything else leaves -1, which
        // counts as failure.
        if (!text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos) {
            result = std::stoi(text);
        }
        const auto offered = answer.find("newversionstr");
        // Success needs an updateresult, a non-negative result and a newversionstr line, which may
        // be empty; otherwise newVersion is left unchanged.
        ok = IsResponse(answer, "updateresult") && result >= 0 && offered != answer.end();
        if (ok) newVersion = offered->second;
        return false;
    });
    return answered && ok;
}

}  // namespace kestrel
