// CRegistryKey: the program's key of typed values (numbers and texts), kept in a file in the user's config
// folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrel {

class IniFile;

// A key holding named values of two types, DWORD (32-bit number) and SZ
// (text), in the manner of a registry key. The values live in one section of
// an INI file, named after the key, as "name=dword:0000002a" or
// "name=sz:"text"" (texts escaped so that any characters survive). Names are
// compared without regard to case. Subkeys are the sections named
// "<key>\<subkey>".
//
// Every operation reads the file afresh and every write replaces it
// atomically, so several objects (on different threads) can share the file.
// An object belongs to its owner's thread. Every operation on a key that is
// not open returns 0 or false.
class CRegistryKey {
public:
    static constexpr const char* kKeyName = "Software\\Norvik Group\\MarlinFree";
    static constexpr const char* kFileName = "registry.ini";
    // The longest text GetString accepts, in bytes.
    static constexpr size_t kMaxStringBytes = 5120;

    // The process-wide store file: set from the command line before any key
    // is opened (any thread, before others start). Empty restores the
    // default, kFileName in ConfigDir().
    static void SetStorePath(std::string path);
    static std::string StorePath();

    // The program's key in the process-wide store file.
    CRegistryKey();
    // The program's key in a file of the caller's choosing (tests).
    explicit CRegistryKey(std::string storePath);

    // Opens the key. For write access the store's folder is created when
    // missing. False when the folder cannot be created (write access) or the
    // file exists but cannot be read; the key then stays closed.
    bool Open(bool readOnly = false);
    void Close() { open_ = false; }
    bool IsOpen() const { return open_; }

    // The number stored under `name`; 0 when missing or not a DWORD.
    int GetDword(std::string_view name) const;
    // False when the key is closed or read-only, the name cannot be stored
    // (empty, or holds '=', a line break or NUL), or the file cannot be written.
    bool SetDword(std::string_view name, int value);
    // The text stored under `name`; false (text untouched) when missing, not
    // a text, or longer than kMaxStringBytes.
    bool GetString(std::string_view name, std::string& text) const;
    // Texts end at their first NUL, as a text value does. False as SetDword.
    bool SetString(std::string_view name, std::string_view text);
    // True when the value existed and was removed.
    bool DeleteValue(std::string_view name);
    // The name of the index-th (0-based) subkey; false when there is none.
    bool EnumSubKey(int index, std::string& name) const;

    const std::string& FilePath() const { return path_; }
    const std::string& LastError() const { return error_; }

    // --- the program's values (0 or empty when missing) ---
    int GetLegacyPageActive() const { return GetDword("LegacyPageActive"); }
    bool SetLegacyPageActive(int v) { return SetDword("LegacyPageActive", v); }
    int GetMulticastPageActive() const { return GetDword("MulticastPageActive"); }
    bool SetMulticastPageActive(int v) { return SetDword("MulticastPageActive", v); }
    int GetMainAutoDialEntry() const { return GetDword("Main-AutoDialEntry"); }
    bool SetMainAutoDialEntry(int v) { return SetDword("Main-AutoDialEntry", v); }
    int GetMainSuppressFirewallMessage() const { return GetDword("Main-SuppressFirewallMessage"); }
    bool SetMainSuppressFirewallMessage(int v) { return SetDword("Main-SuppressFirewallMessage", v); }
    int GetIsdnSelection() const { return GetDword("ISDN-Selection"); }
    bool SetIsdnSelection(int v) { return SetDword("ISDN-Selection", v); }
    int GetINetSelection() const { return GetDword("INet-Selection"); }
    bool SetINetSelection(int v) { return SetDword("INet-Selection", v); }
    int GetINetPortNumber() const { return GetDword("INet-PortNumber"); }
    bool SetINetPortNumber(int v) { return SetDword("INet-PortNumber", v); }
    int GetINetLastPortNumber() const { return GetDword("INet-LastPortNumber"); }
    bool SetINetLastPortNumber(int v) { return SetDword("INet-LastPortNumber", v); }
    int GetINetRequiresPinhole() const { return GetDword("INet-RequiresPinhole"); }
    bool SetINetRequiresPinhole(int v) { return SetDword("INet-RequiresPinhole", v); }
    int GetINetOSAssignedPinhole() const { return GetDword("INet-OSAssignedPinhole"); }
    bool SetINetOSAssignedPinhole(int v) { return SetDword("INet-OSAssignedPinhole", v); }
    int GetMulticastSelection() const { return GetDword("Multicast-Selection"); }
    bool SetMulticastSelection(int v) { return SetDword("Multicast-Selection", v); }
    int GetLegacySelection() const { return GetDword("Legacy-Selection"); }
    bool SetLegacySelection(int v) { return SetDword("Legacy-Selection", v); }
    std::string GetGatewayAddress() const { return GetText("Gateway-Address"); }
    bool SetGatewayAddress(std::string_view v) { return SetString("Gateway-Address", v); }
    std::string GetGatewayLocation() const { return GetText("Gateway-Location"); }
    bool SetGatewayLocation(std::string_view v) { return SetString("Gateway-Location", v); }
    int GetDirSearchXPos() const { return GetDword("DirSearch-XPos"); }
    bool SetDirSearchXPos(int v) { return SetDword("DirSearch-XPos", v); }
    int GetDirSearchYPos() const { return GetDword("DirSearch-YPos"); }
    bool SetDirSearchYPos(int v) { return SetDword("DirSearch-YPos", v); }
    int GetDirSearchWidth() const { return GetDword("DirSearch-Width"); }
    bool SetDirSearchWidth(int v) { return SetDword("DirSearch-Width", v); }
    int GetDirSearchHeight() const { return GetDword("DirSearch-Height"); }
    bool SetDirSearchHeight(int v) { return SetDword("DirSearch-Height", v); }
    int GetDirSearchList() const { return GetDword("DirSearchList"); }
    bool SetDirSearchList(int v) { return SetDword("DirSearchList", v); }
    int GetDirSearchListColumnWidth(int column) const;
    bool SetDirSearchListColumnWidth(int column, int v);
    int GetDirSearchListColumnOrder(int column) const;
    bool SetDirSearchListColumnOrder(int column, int v);
    int GetDirSearchListSortColumn() const { return GetDword("DirSearchListSortColumn"); }
    bool SetDirSearchListSortColumn(int v) { return SetDword("DirSearchListSortColumn", v); }
    int GetDirSearchListSortDirection() const { return GetDword("DirSearchListSortDirection"); }
    bool SetDirSearchListSortDirection(int v) { return SetDword("DirSearchListSortDirection", v); }
    int GetGlobalID() const { return GetDword("GlobalID"); }
    bool SetGlobalID(int v) { return SetDword("GlobalID", v); }
    // Stored as the state + 1, so a missing value (0) also reads as active.
    bool GetDirActive() const { return GetDword("DirActive") != 1; }
    bool SetDirActive(bool active) { return SetDword("DirActive", active ? 2 : 1); }
    // Set as 1; cleared by deleting the value.
    int GetDirGone() const { return GetDword("DirGone"); }
    bool SetDirGone(bool gone) { return gone ? SetDword("DirGone", 1) : ClearValue("DirGone"); }
    int GetDirMsgShown() const { return GetDword("DirMsgShown"); }
    bool SetDirMsgShown(int v) { return SetDword("DirMsgShown", v); }
    int GetUpdated() const { return GetDword("Updated"); }
    bool SetUpdated(int v) { return SetDword("Updated", v); }
    int GetMaturity() const { return GetDword("Maturity"); }
    bool SetMaturity(int v) { return SetDword("Maturity", v); }
    // Seconds since 1970.
    uint32_t GetStarted() const { return static_cast<uint32_t>(GetDword("Started")); }
    bool SetStarted(uint32_t v) { return SetDword("Started", static_cast<int>(v)); }
    int GetLastWarn() const { return GetDword("LastWarn"); }
    bool SetLastWarn(int v) { return SetDword("LastWarn", v); }

private:
    std::string GetText(std::string_view name) const;
    // DeleteValue that also counts a missing value as success.
    bool ClearValue(std::string_view name);
    bool Store(std::string_view name, const std::string& stored);
    // Loads the file, applies `change` and saves it; false when the key is
    // not open for writing, the file cannot be read or written, or `change`
    // returns false (having set error_).
    bool Modify(const std::function<bool(IniFile&)>& change);

    std::string path_;
    bool open_ = false;
    bool readOnly_ = false;
    mutable std::string error_;
};

}  // namespace kestrel
