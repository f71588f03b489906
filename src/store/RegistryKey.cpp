// CRegistryKey: the program's key of typed values (numbers and texts), kept in a file in the user's config
// folder.
#include "store/RegistryKey.h"

#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/Paths.h"
#include "store/IniFile.h"

namespace kestrel {
namespace {

// Guards the store path and serialises read-modify-write cycles of the file.
std::mutex g_mutex;
// Empty means the default path, kFileName under ConfigDir(); SetStorePath writes it and StorePath
// reads it, both under g_mutex.
std::string g_storePath;

// Every stored value starts with the prefix of its type, so a text read through GetDword parses as
// nothing and gives 0, and a number read through GetString gives false.
constexpr std::string_view kDwordPrefix = "dword:";
constexpr std::string_view kTextPrefix = "sz:";

// Gives the part of the path before the last slash, "." for a bare file name and "/" for a file at
// the root; for example "/home/u/.cfg/registry.ini" gives "/home/u/.cfg", the folder that Open
// creates for write access.
std::string FolderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Wraps the text in quotes and escapes backslash, CR, LF, the other control bytes and 0x7F, so
// that a value stays on one line of the file. For example a tab (0x09) becomes "\x09". Bytes 0x80
// and up pass unchanged, so UTF-8 text keeps its bytes.
std::string EscapeText(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reverses EscapeText, and gives nullopt unless the text is enclosed in quotes. A lone backslash
// at the end is kept. "\x" without two hex digits after it yields a plain "x". Any other escaped
// character stands for itself, so "\\" gives one backslash.
std::optional<std::string> UnescapeText(std::string_view stored) {
    if (stored.size() < 2 || stored.front() != '"' || stored.back() != '"') return std::nullopt;
    stored = stored.substr(1, stored.size() - 2);
    std::string out;
    for (size_t i = 0; i < stored.size(); ++i) {
        char c = stored[i];
        if (c != '\\' || i + 1 == stored.size()) {
            out += c;
            continue;
        }
        char e = stored[++i];
        if (e == 'r') {
            out += '\r';
        } else if (e == 'n') {
            out += '\n';
        } else if (e == 'x' && i + 2 < stored.size() && HexDigit(stored[i + 1]) >= 0 &&
                   HexDigit(stored[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(stored[i + 1]) * 16 + HexDigit(stored[i + 2]));
            i += 2;
        } else {
            out += e;
        }
    }
    return out;
}

// Accepts one to eight hex digits in either case after "dword:", the form SetDword writes, so the
// value cannot overflow. For example "dword:0000002a" gives 42, and "dword:ffffffff" gives
// 4294967295, which GetDword turns into -1. Nine digits or a non-hex character give nullopt.
std::optional<uint32_t> ParseDword(std::string_view stored) {
    if (!stored.starts_with(kDwordPrefix)) return std::nullopt;
    stored.remove_prefix(kDwordPrefix.size());
    if (stored.empty() || stored.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (char c : stored) {
        int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        value = value * 16u + static_cast<uint32_t>(d);
    }
    return value;
}

}  // namespace

void CRegistryKey::SetStorePath(std::string path) {
    std::lock_guard lock(g_mutex);
    g_storePath = std::move(path);
}

// The lock covers only the read of g_storePath; the default is built outside it.
std::string CRegistryKey::StorePath() {
    {
        std::lock_guard lock(g_mutex);
        if (!g_storePath.empty()) return g_storePath;
    }
    return ConfigDir() + "/" + kFileName;
}

// path_ is fixed here, so a later SetStorePath does not move keys that already exist.
CRegistryKey::CRegistryKey() : path_(StorePath()) {}

CRegistryKey::CRegistryKey(std::string storePath) : path_(std::move(storePath)) {}

// open_ is cleared first, so a failed reopen leaves the key closed. The file is only checked here;
// every later operation loads it again.
bool CRegistryKey::Open(bool readOnly) {
    open_ = false;
    if (!readOnly && !MakeDirs(FolderOf(path_))) {
        error_ = "cannot create the folder of " + path_;
        return false;
    }
    std::lock_guard lock(g_mutex);
    IniFile ini;
    if (!ini.Load(path_)) {
        error_ = ini.error();
        return false;
    }
    open_ = true;
    readOnly_ = readOnly;
    return true;
}

// Gives 0 when the value is missing, of the other type or malformed. A stored value above
// 0x7fffffff comes back as a negative int.
int CRegistryKey::GetDword(std::string_view name) const {
    if (!open_) return 0;
    std::lock_guard lock(g_mutex);
    IniFile ini;
    ini.Load(path_);
    std::optional<std::string> stored = ini.Find(kKeyName, name);
    return stored ? static_cast<int>(ParseDword(*stored).value_or(0)) : 0;
}

// The size limit applies to the decoded text, after the escapes are undone, and `text` is assigned
// only when every check passes.
bool CRegistryKey::GetString(std::string_view name, std::string& text) const {
    if (!open_) return false;
    std::lock_guard lock(g_mutex);
    IniFile ini;
    ini.Load(path_);
    std::optional<std::string> stored = ini.Find(kKeyName, name);
    if (!stored || !std::string_view(*stored).starts_with(kTextPrefix)) return false;
    std::optional<std::string> value = UnescapeText(std::string_view(*stored).substr(kTextPrefix.size()));
    if (!value || value->size() > kMaxStringBytes) return false;
    text = std::move(*value);
    return true;
}

std::string CRegistryKey::GetText(std::string_view name) const {
    std::string text;
    GetString(name, text);
    return text;
}

// g_mutex is held across load, change and save, so two objects in this process never lose each
// other's writes. When the file cannot be read, nothing is saved, which keeps an unreadable file
// from being replaced by one holding only this change. When `change` returns false, nothing is
// saved either.
bool CRegistryKey::Modify(const std::function<bool(IniFile&)>& change) {
    if (!open_ || readOnly_) {
        error_ = open_ ? "the key is open for reading only" : "the key is not open";
        return false;
    }
    std::lock_guard lock(g_mutex);
    IniFile ini;
    if (!ini.Load(path_)) {
        error_ = ini.error();
        return false;
    }
    if (!change(ini)) return false;
    if (!ini.Save(path_)) {
        error_ = ini.error();
        return false;
    }
    return true;
}

bool CRegistryKey::Store(std::string_view name, const std::string& stored) {
    return Modify([&](IniFile& ini) {
        if (ini.SetString(kKeyName, name, stored)) return true;
        error_ = "cannot store a value named \"" + std::string(name) + "\"";
        return false;
    });
}

// Stores the bit pattern as eight lowercase hex digits; for example -1 becomes "dword:ffffffff"
// and reads back as -1.
bool CRegistryKey::SetDword(std::string_view name, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<uint32_t>(value));
    return Store(name, std::string(kDwordPrefix) + text);
}

// For example "ab\0cd" is stored as sz:"ab".
bool CRegistryKey::SetString(std::string_view name, std::string_view text) {
    text = text.substr(0, text.find('\0'));
    return Store(name, std::string(kTextPrefix) + EscapeText(text));
}

// A missing value makes the change fail with an error, and the file is then not saved.
bool CRegistryKey::DeleteValue(std::string_view name) {
    return Modify([&](IniFile& ini) {
        if (ini.DeleteKey(kKeyName, name)) return true;
        error_ = "no value named \"" + std::string(name) + "\"";
        return false;
    });
}

// Ignores the result of DeleteKey, so a value that is already missing still counts as success and
// the file is saved.
bool CRegistryKey::ClearValue(std::string_view name) {
    return Modify([&](IniFile& ini) {
        ini.DeleteKey(kKeyName, name);
        return true;
    });
}

// Counts, in the order of SectionNames, the sections named "<key>\<sub>" with the prefix compared
// regardless of case. It skips deeper levels (a further backslash) and an empty sub name. For
// example, with sections "<key>\A", "<key>\A\B" and "<key>\C", index 1 gives "C".
bool CRegistryKey::EnumSubKey(int index, std::string& name) const {
    if (!open_ || index < 0) return false;
    std::lock_guard lock(g_mutex);
    IniFile ini;
    ini.Load(path_);
    std::string prefix = std::string(kKeyName) + "\\";
    int seen = 0;
    for (const std::string& section : ini.SectionNames()) {
        if (!IniFile::SameName(std::string_view(section).substr(0, prefix.size()), prefix)) continue;
        std::string_view sub = std::string_view(section).substr(prefix.size());
        if (sub.empty() || sub.find('\\') != std::string_view::npos) continue;
        if (seen++ == index) {
            name = std::string(sub);
            return true;
        }
    }
    return false;
}

// Each column has its own value name; for example column 3 is "DirSearchListColumnWidth-3".
int CRegistryKey::GetDirSearchListColumnWidth(int column) const {
    return GetDword("DirSearchListColumnWidth-" + std::to_string(column));
}

bool CRegistryKey::SetDirSearchListColumnWidth(int column, int v) {
    return SetDword("DirSearchListColumnWidth-" + std::to_string(column), v);
}

int CRegistryKey::GetDirSearchListColumnOrder(int column) const {
    return GetDword("DirSearchListColumnOrder-" + std::to_string(column));
}

bool CRegistryKey::SetDirSearchListColumnOrder(int column, int v) {
    return SetDword("DirSearchListColumnOrder-" + std::to_string(column), v);
}

}  // namespace kestrel
