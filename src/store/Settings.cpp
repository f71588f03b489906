// CSettings: the user's settings in the INI file "KestrelFree.Ini", with every key, its default and its
// accessors.
#include "store/Settings.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "store/IniFile.h"

namespace kestrel {
namespace {

// Serialises whole read-modify-write cycles, so that two threads setting
// different keys never lose each other's change.
std::mutex g_mutex;

// Owner-only: the file can hold the proxy password.
constexpr int kFileMode = 0600;

// XORs each byte with kPasswordMask. Applying it twice restores the text, so the same function
// masks on writing and unmasks on reading, and the length never changes.
std::string Masked(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(static_cast<uint8_t>(c) ^ CSettings::kPasswordMask);
    return out;
}

}  // namespace

namespace {
// Empty means the constructor uses kFileName in the current directory. This has its own mutex,
// apart from g_mutex, which guards the file cycles.
std::mutex g_defaultPathMutex;
std::string g_defaultPath;
}  // namespace

void CSettings::SetDefaultPath(std::string path) {
    std::lock_guard lock(g_defaultPathMutex);
    g_defaultPath = std::move(path);
}

// The path is fixed at construction: the value set by SetDefaultPath if there is one, otherwise
// the current directory plus kFileName. For example "/home/u" gives "/home/u/" followed by the
// file name. When the current directory cannot be found, the bare file name is used, relative to
// whatever the working directory is at each access.
CSettings::CSettings() {
    {
        std::lock_guard lock(g_defaultPathMutex);
        if (!g_defaultPath.empty()) {
            path_ = g_defaultPath;
            return;
        }
    }
    std::error_code ec;
    std::string dir = std::filesystem::current_path(ec).string();
    if (ec || dir.empty()) {
        path_ = kFileName;
        return;
    }
    if (dir.back() != '/') dir += '/';
    path_ = dir + kFileName;
}

CSettings::CSettings(std::string path) : path_(std::move(path)) {}

void CSettings::SetError(std::string text) const {
    error_ = std::move(text);
}

// Read under g_mutex, which SetString holds when it records an error.
std::string CSettings::LastError() const {
    std::lock_guard lock(g_mutex);
    return error_;
}

// Loads the file again on every read under g_mutex, so it sees any change that another object has
// saved.
int CSettings::GetInt(std::string_view section, std::string_view key, int def) const {
    std::lock_guard lock(g_mutex);
    IniFile ini;
    ini.Load(path_);
    return ini.GetInt(section, key, def);
}

std::string CSettings::GetString(std::string_view section, std::string_view key, std::string_view def) const {
    std::lock_guard lock(g_mutex);
    IniFile ini;
    ini.Load(path_);
    return ini.GetString(section, key, def);
}

// A key named PortNumber (in any case) is cut to 16 bits before storing; for example 70000 becomes
// 4464 and -1 becomes 65535.
bool CSettings::SetInt(std::string_view section, std::string_view key, int value) {
    if (IniFile::SameName(key, "PortNumber")) value = static_cast<uint16_t>(value);
    return SetString(section, key, std::to_string(value));
}

// The whole load, set and save cycle runs under g_mutex, and the file is written with kFileMode.
bool CSettings::SetString(std::string_view section, std::string_view key, std::string_view text) {
    std::lock_guard lock(g_mutex);
    IniFile ini;
    // A file that exists but cannot be read must not be replaced by one that
    // holds only this key.
    if (!ini.Load(path_)) {
        SetError(ini.error());
        return false;
    }
    if (!ini.SetString(section, key, text)) {
        SetError("cannot store " + std::string(section) + "/" + std::string(key) +
                 ": the name or the text holds a line break or another character the file cannot carry");
        return false;
    }
    // Saved owner-only every time, because the same file holds the masked proxy password.
    if (!ini.Save(path_, kFileMode)) {
        SetError(ini.error());
        return false;
    }
    return true;
}

// Gives null for any other kind; the Kind getters then return their default, and the Kind setters
// fail with an error.
const char* CSettings::SectionOfKind(int kind) {
    switch (kind) {
        case DK_NETWORK:
            return "TCP";
        case DK_MULTICAST:
            return "UDP";
        case DK_INTERNET:
            return "INet";
        case DK_ISDN:
            return "ISDN";
        default:
            return nullptr;
    }
}

int CSettings::GetKindInt(int kind, const char* key, int def) const {
    const char* section = SectionOfKind(kind);
    return section ? GetInt(section, key, def) : def;
}

bool CSettings::SetKindInt(int kind, const char* key, int value) {
    const char* section = SectionOfKind(kind);
    if (!section) {
        SetError("no settings section for destination kind " + std::to_string(kind));
        return false;
    }
    return SetInt(section, key, value);
}

std::string CSettings::GetKindString(int kind, const char* key, std::string_view def) const {
    const char* section = SectionOfKind(kind);
    return section ? GetString(section, key, def) : std::string(def);
}

bool CSettings::SetKindString(int kind, const char* key, std::string_view text) {
    const char* section = SectionOfKind(kind);
    if (!section) {
        SetError("no settings section for destination kind " + std::to_string(kind));
        return false;
    }
    return SetString(section, key, text);
}

std::string CSettings::GetSocksPassword() const {
    return Masked(GetString("Socks", "Password", ""));
}

// The text is cut before masking; masking keeps the length, so the stored text stays within the
// limit.
bool CSettings::SetSocksPassword(std::string_view clear) {
    if (clear.size() > IniFile::kMaxStringChars) clear = clear.substr(0, IniFile::kMaxStringChars);
    // A masked character can come out as a blank or a quote, which reading
    // would strip, hence the quoting.
    return SetString("Socks", "Password", IniFile::Quoted(Masked(clear)));
}

// A nonzero AudioInterface value wins. Otherwise the kind comes from AudioUseASIO: nonzero gives
// 2, and zero or missing gives 3.
int CSettings::GetAudioInterfaceKind() const {
    int kind = GetAudioInterface();
    if (kind != 0) return kind;
    return GetAudioUseASIO() != 0 ? 2 : 3;
}

bool CSettings::SetIsdnMsn(int line, std::string_view number) {
    return SetString("ISDN", "MSN-" + std::to_string(line), number);
}

// Each index has its own key, "Mp2Number-<index>" in section MiniISDN, and a missing key reads as
// empty.
std::string CSettings::GetMiniIsdnMp2Number(int index) const {
    return GetString("MiniISDN", "Mp2Number-" + std::to_string(index), "");
}

bool CSettings::SetMiniIsdnMp2Number(int index, std::string_view v) {
    return SetString("MiniISDN", "Mp2Number-" + std::to_string(index), v);
}

}  // namespace kestrel
