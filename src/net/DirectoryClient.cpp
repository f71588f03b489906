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

constexpr int kConnectChecks = 81;
constexpr int kConnectCheckMs = 50;
constexpr int kAltPort = 5000;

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

std::string SecretName(uint32_t id) {
    return "DirSecret-" + std::to_string(id);
}

}  // namespace

CDirectoryClient::CDirectoryClient(DirectoryClientConfig config, CRegistryKey& registry, CSettings& settings)
    : config_(std::move(config)),
      registry_(registry),
      settings_(settings),
      server_in_use_(config_.DirectoryServer),
      directory_active_(registry_.GetDirActive()) {}

uint32_t CDirectoryClient::MyId() const {
    const int id = registry_.GetGlobalID();
    return static_cast<uint32_t>(id != 0 ? id : settings_.GetINetGlobalID());
}

std::string CDirectoryClient::OwnName() const {
    return FieldOf(own_entry_, "name");
}

std::string CDirectoryClient::SecretOf(uint32_t id) const {
    std::string secret;
    registry_.GetString(SecretName(id), secret);
    return secret;
}

void CDirectoryClient::SetDirectoryActive(bool active) {
    directory_active_ = active;
    registry_.SetDirActive(active);
}

bool CDirectoryClient::EnsureKey() {
    if (!keyed_)
        keyed_ = DeriveServiceKey(config_.DirectoryKeyWord, config_.VersionServer, encrypt_, decrypt_);
    return keyed_;
}

bool CDirectoryClient::ConnectTo(CSocket& socket, const std::string& host) {
    socket.Close();
    if (!socket.Create(true) || !socket.Connect(host, config_.Port, 64)) return false;
    for (int check = 0; check < kConnectChecks; ++check) {
        if (socket.IsConnected()) {
            socket.GetLocalAddress(local_address_);
            return true;
        }
        if (socket.GetState() == SocketState::Closed) break;
        socket.WaitWritable(kConnectCheckMs);
    }
    socket.Close();
    return false;
}

bool CDirectoryClient::Connect(CSocket& socket, bool update_server) {
    if (!update_server && (!directory_active_ || own_entry_disabled_ || !config_.Enabled)) return false;
    if (!EnsureKey()) return false;
    state_ = kStateConnecting;
    if (update_server) {
        if (!ConnectTo(socket, config_.UpdateServer)) return false;
        state_ = kStateConnected;
        return true;
    }
    if (!server_in_use_.empty() && !ConnectTo(socket, server_in_use_)) server_in_use_.clear();
    if (server_in_use_.empty()) {
        const uint32_t mask = config_.MaskServer.empty() ? 0 : ResolveServiceHost(config_.MaskServer);
        if (mask == 0) {
            if (ConnectTo(socket, config_.DirectoryServer)) server_in_use_ = config_.DirectoryServer;
        } else {
            for (int i = 1; i <= 32 && server_in_use_.empty(); ++i) {
                if ((mask & (1u << (i - 1))) == 0) continue;
                char name[256];
                std::snprintf(name, sizeof name, config_.NumberedServerPattern.c_str(), i);
                if (ConnectTo(socket, name)) server_in_use_ = name;
            }
        }
        if (server_in_use_.empty()) return false;
    }
    state_ = kStateConnected;
    return true;
}

bool CDirectoryClient::Exchange(CSocket& socket, const CDirectoryText& request,
                                const std::function<bool(const DirectoryEntry&)>& on_answer) {
    CDirectoryMessage message(encrypt_, decrypt_);
    if (!message.Send(socket, request)) return false;
    while (message.Receive(socket)) {
        const bool more = on_answer(message.Fields());
        message.Pop();
        if (!more) return true;
    }
    return false;
}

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
        if (IsDone(answer)) return !(done = true);
        DirectoryEntry entry = EntryOfDirectoryAnswer(answer);
        if (IsDirectoryEntryValid(entry)) results.push_back(std::move(entry));
        return true;
    });
    return answered && done;
}

void CDirectoryClient::StoreInCache(uint32_t id, const DirectoryEntry& entry) {
    Cached& cached = cache_[id];
    cached.fetched = true;
    cached.entry = entry;
}

bool CDirectoryClient::GetEntry(uint32_t id, DirectoryEntry& entry, int force) {
    const auto cached = cache_.find(id);
    if (force == 0 && cached != cache_.end() && cached->second.fetched) {
        entry = cached->second.entry;
        return true;
    }
    CSocket socket;
    if (!Connect(socket, false)) return false;
    const uint32_t my_id = MyId();
    CDirectoryText request;
    request.AddLine("command", "getentry");
    request.AddNumber("entry", id);
    request.AddLine("name", OwnName());
    request.AddNumber("myid", my_id);
    if (force != 0 && id != my_id) request.AddNumber("Forced", force);
    DirectoryEntry got;
    const bool answered = Exchange(socket, request, [&](const DirectoryEntry& answer) {
        if (IsResponse(answer, "getentryresult")) got = EntryOfDirectoryAnswer(answer);
        return false;
    });
    if (!answered || DirectoryEntryId(got) != id) return false;
    if (id != my_id && IsDirectoryEntryDisabled(got)) got["active"] = "0";
    StoreInCache(id, got);
    entry = std::move(got);
    return true;
}

bool CDirectoryClient::RefreshCache() {
    if (state_ == kStateConnecting) return true;  // the last attempt failed: wait for the next
    size_t unfetched = 0;
    for (const auto& [id, cached] : cache_) unfetched += cached.fetched ? 0 : 1;
    for (size_t round = 0; round < unfetched / kBulkIds + 1; ++round) {
        std::vector<uint32_t> ids;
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
        for (size_t i = 0; i < ids.size(); ++i) request.AddNumber(std::to_string(i), ids[i]);
        bool done = false;
        const bool answered = Exchange(socket, request, [&](const DirectoryEntry& answer) {
            if (!IsResponse(answer, "getbulkresult")) return false;
            if (IsDone(answer)) return !(done = true);
            const DirectoryEntry entry = EntryOfDirectoryAnswer(answer);
            const uint32_t id = DirectoryEntryId(entry);
            if (id != 0) StoreInCache(id, entry);
            return true;
        });
        if (!answered || !done) return false;
    }
    return true;
}

void CDirectoryClient::AddCacheId(uint32_t id) {
    if (id != 0) cache_.try_emplace(id);
}

bool CDirectoryClient::CachedEntry(uint32_t id, DirectoryEntry& entry) const {
    const auto cached = cache_.find(id);
    if (cached == cache_.end() || !cached->second.fetched) return false;
    entry = cached->second.entry;
    return true;
}

void CDirectoryClient::ExpireCache() {
    for (auto& [id, cached] : cache_) cached.fetched = false;
}

bool CDirectoryClient::UpdateIp(int port) {
    CSocket socket;
    if (!Connect(socket, false)) return false;
    const uint32_t my_id = MyId();
    CDirectoryText request;
    request.AddLine("command", "updateip");
    if ((port & 0xFFFF) != 0) request.AddNumber("portnumber", port & 0xFFFF);
    request.AddNumber("altport", kAltPort);
    request.AddLine("connection", needs_pinhole_ ? "pinhole" : "standard");
    request.AddNumber("entry", my_id);
    if (!local_address_.empty()) request.AddLine("localip", local_address_);
    request.AddLine("secret", SecretOf(my_id));
    bool ok = false;
    const bool answered = Exchange(socket, request, [&](const DirectoryEntry& answer) {
        ok = IsResponse(answer, "updateipresult") && !FieldOf(answer, "result").empty();
        return false;
    });
    return answered && ok;
}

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
    request.AddNumber("version", kVersionNumber);
    request.AddLine("versionstr", kVersionText);
    if (id != 0) request.AddLine("secret", SecretOf(id));
    uint32_t stored_id = 0;
    std::string secret;
    const bool answered = Exchange(socket, request, [&](const DirectoryEntry& answer) {
        if (IsResponse(answer, "setentryresult")) {
            ParseDirectoryId(FieldOf(answer, "entry"), stored_id);
            secret = FieldOf(answer, "secret");
        }
        return false;
    });
    if (!answered || stored_id == 0) return false;
    if (!secret.empty()) registry_.SetString(SecretName(stored_id), secret);
    DirectoryEntry stored = entry;
    if (MyId() == 0 && id == 0) {
        registry_.SetGlobalID(static_cast<int>(stored_id));
        settings_.SetINetGlobalID(static_cast<int>(stored_id));
        own_entry_["id"] = std::to_string(stored_id);
    }
    stored["id"] = std::to_string(stored_id);
    StoreInCache(stored_id, stored);
    return true;
}

bool CDirectoryClient::LoadOwnEntry(DirectoryEntry& copy) {
    const uint32_t my_id = MyId();
    if (own_entry_.empty() && my_id != 0) {
        if (!GetEntry(my_id, own_entry_, 0) && state_ == kStateConnecting) return false;
        if (IsDirectoryEntryValid(own_entry_)) {
            SetDirectoryActive(IsDirectoryFieldSet(own_entry_, "active"));
            own_entry_disabled_ = IsDirectoryEntryDisabled(own_entry_);
        } else {
            SetDirectoryActive(false);
        }
        if (directory_active_) {
            if (FieldOf(own_entry_, "version") != std::to_string(kVersionNumber)) {
                StoreOwnEntry(own_entry_, true);
            }
            uint32_t second = 0;
            if (ParseDirectoryId(FieldOf(own_entry_, "secid"), second) && second != 0) {
                other_entry_loaded_ = GetEntry(second, other_entry_, 0);
            }
            message_ = FieldOf(own_entry_, "message");
            has_message_ = !message_.empty();
        }
    }
    copy = own_entry_;
    return true;
}

bool CDirectoryClient::StoreOwnEntry(const DirectoryEntry& entry, bool force) {
    if (!force && entry == own_entry_) return true;
    if (IsDirectoryFieldSet(own_entry_, "readonly")) return true;
    own_entry_ = entry;
    SetDirectoryActive(IsDirectoryFieldSet(own_entry_, "active"));
    // A first registration must reach the server even before the entry is
    // active, so that the user gets an id.
    const bool was_active = directory_active_;
    directory_active_ = true;
    const bool stored = SetEntry(own_entry_, MyId());
    directory_active_ = was_active;
    if (!stored) return false;
    if (!directory_active_) return true;
    if (!force) {
        std::string ignored;
        SendUpdate(ignored, true);
        return true;
    }
    uint32_t second = 0;
    if (ParseDirectoryId(FieldOf(own_entry_, "secid"), second) && second != 0) {
        other_entry_["portnumber"] = FieldOf(own_entry_, "portnumber");
        StoreOtherEntry(other_entry_, true);
    }
    return true;
}

bool CDirectoryClient::StoreOtherEntry(const DirectoryEntry& entry, bool force) {
    if (!IsDirectoryFieldSet(own_entry_, "active")) return false;
    if (IsDirectoryFieldSet(own_entry_, "readonly")) return true;
    if (!force && entry == other_entry_) return true;
    other_entry_ = entry;
    return SetEntry(entry, DirectoryEntryId(entry));
}

bool CDirectoryClient::GetOtherEntry(DirectoryEntry& entry) const {
    entry = other_entry_;
    return other_entry_loaded_;
}

bool CDirectoryClient::UploadDebug(std::string_view type, std::string_view short_info,
                                   std::string_view long_info) {
    if (long_info.empty()) return true;
    std::random_device random;
    const int part_id = static_cast<int>(random() % 32768);
    std::string text(long_info);
    for (char& c : text) {
        if (c == '\n') c = '\b';
    }
    const uint32_t my_id = MyId();
    const std::string secret = SecretOf(my_id);
    const size_t pieces = text.size() / kDebugPiece + 1;
    for (size_t i = 0; i < pieces; ++i) {
        const std::string_view piece =
            std::string_view(text).substr(std::min(text.size(), i * kDebugPiece), kDebugPiece);
        if (piece.empty()) continue;
        CSocket socket;
        if (!Connect(socket, false)) return false;
        CDirectoryText request;
        request.AddLine("command", "setdebug");
        request.AddNumber("globalid", my_id);
        request.AddNumber("partid", part_id);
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
    CSocket socket;
    if (!Connect(socket, false)) return false;
    CDirectoryText request;
    request.AddLine("command", "setdebug");
    request.AddNumber("globalid", my_id);
    request.AddLine("name", OwnName());
    request.AddLine("versionstr", kVersionText);
    request.AddNumber("partid", part_id);
    request.AddLine("type", type);
    request.AddLine("shortinfo", short_info);
    request.AddLine("secret", secret);
    bool ok = false;
    return Exchange(socket, request,
                    [&](const DirectoryEntry& answer) {
                        ok = IsResponse(answer, "setdebugresult");
                        return false;
                    }) &&
           ok;
}

bool CDirectoryClient::SendUpdate(std::string& new_version, bool automatic) {
    CSocket socket;
    const bool to_directory = automatic && state_ == kStateConnected;
    if (to_directory ? !Connect(socket, false) : !Connect(socket, true)) return false;
    char stamp[80];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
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
        if (!text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos) {
            result = std::stoi(text);
        }
        const auto offered = answer.find("newversionstr");
        ok = IsResponse(answer, "updateresult") && result >= 0 && offered != answer.end();
        if (ok) new_version = offered->second;
        return false;
    });
    return answered && ok;
}

}  // namespace kestrel
