// Shared Directory entries and the key=value text of directory messages.
#include "net/proto/DirectoryEntry.h"

namespace kestrel {

bool IsDirectoryFieldSet(const DirectoryEntry& entry, std::string_view field) {
    // The map uses the default comparator and looks up by std::string, hence the copy of field.
    const auto it = entry.find(std::string(field));
    // A value such as "00" counts as set, since only the exact text "0" is excluded.
    return it != entry.end() && !it->second.empty() && it->second != "0";
}

bool ParseDirectoryId(std::string_view text, uint32_t& id) {
    // At most ten digits keeps value below 10^10, inside 64 bits, before the 32-bit check; leading
    // zeros pass, so "007" reads as 7.
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // 4294967295 is the largest value accepted; 4294967296 is rejected.
    if (value > UINT32_MAX) return false;
    id = static_cast<uint32_t>(value);
    return true;
}

uint32_t DirectoryEntryId(const DirectoryEntry& entry) {
    const auto it = entry.find("id");
    uint32_t id = 0;
    // An "id" of "0" also returns 0, the same result as a missing one.
    if (it == entry.end() || !ParseDirectoryId(it->second, id)) return 0;
    return id;
}

bool IsDirectoryEntryDisabled(const DirectoryEntry& entry) {
    const auto it = entry.find("disabled");
    // Any two characters count, so "1" is not disabled but "no" is.
    return it != entry.end() && it->second.size() >= 2;
}

bool ContactCallAddress(const DirectoryEntry& contact, std::string_view ownPublicAddress, std::string& host,
                        int& port) {
    const auto field = [&contact](const char* key) {
        const auto it = contact.find(key);
        return it == contact.end() ? std::string() : it->second;
    };
    std::string address = field("ipaddress");
    if (address.empty()) return false;
    // An empty ownPublicAddress never matches, so the substitution needs a known own address.
    if (!ownPublicAddress.empty() && address == ownPublicAddress && !field("localip").empty())
        address = field("localip");
    uint32_t number = 0;
    // A missing, non-numeric, zero or above-65535 port falls back to kDefaultContactPort; "8080"
    // gives 8080.
    const bool valid = ParseDirectoryId(field("portnumber"), number) && number > 0 && number <= 65535;
    host = address.substr(0, 44);
    port = valid ? static_cast<int>(number) : kDefaultContactPort;
    return true;
}

DirectoryEntry ParseDirectoryText(std::string_view text) {
    DirectoryEntry fields;
    for (;;) {
        const size_t lf = text.find('\n');
        if (lf == std::string_view::npos || lf == 0) break;  // incomplete last line, or the empty line
        const std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf + 1);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // emplace leaves an existing key alone, which keeps the first line for each key; a line
        // "=x" yields the empty key.
        fields.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return fields;
}

DirectoryEntry EntryOfDirectoryAnswer(const DirectoryEntry& message) {
    DirectoryEntry entry = message;
    // Erasing an absent key does nothing, so messages without these lines pass through unchanged.
    entry.erase("response");
    entry.erase("result");
    entry.erase(std::string(kDirectoryFillerKey));
    return entry;
}

}  // namespace kestrel
