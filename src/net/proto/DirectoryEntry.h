// Shared Directory entries and the key=value text of directory messages.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kestrel {

// One directory entry (or one received message): field name to text value.
// Numeric fields hold decimal text.
using DirectoryEntry = std::map<std::string, std::string>;

// The key of the line our server adds to make a streamed message end on a
// cipher block boundary. It is never part of an entry.
inline constexpr std::string_view kDirectoryFillerKey = "_pad";

// True when the field is present, non-empty and not "0".
bool IsDirectoryFieldSet(const DirectoryEntry& entry, std::string_view field);

// Reads an unsigned decimal number of at most 32 bits (digits only, no sign
// or blanks) into id. False (id untouched) for anything else.
bool ParseDirectoryId(std::string_view text, uint32_t& id);

// The entry's "id" as a number; 0 when missing or not a valid id.
uint32_t DirectoryEntryId(const DirectoryEntry& entry);
// An entry is valid when its "id" is a non-zero unsigned number.
inline bool IsDirectoryEntryValid(const DirectoryEntry& entry) {
    return DirectoryEntryId(entry) != 0;
}
// "disabled" holds a reason of two or more characters.
bool IsDirectoryEntryDisabled(const DirectoryEntry& entry);

// The port a contact is called on when its entry gives none (or a bad one).
inline constexpr int kDefaultContactPort = 5007;
// Where to call a contact: its "ipaddress", or its "localip" when that
// address is this codec's own public address (both sit behind one gateway)
// and it has one; the port is its "portnumber". Addresses are cut to 44
// characters. False (outputs untouched) when the entry has no address.
bool ContactCallAddress(const DirectoryEntry& contact, std::string_view ownPublicAddress, std::string& host,
                        int& port);

// Parses one message text: lines "key=value" ending in a line feed, up to
// the first empty line (or the end of text). The key is the text before the
// first "="; a line without "=" is skipped; within one message the first
// line with a given key counts. A last line without its line feed is
// incomplete and left out. Any thread.
DirectoryEntry ParseDirectoryText(std::string_view text);

// The entry carried by an answer message: all its lines except "response",
// "result" and the filler line.
DirectoryEntry EntryOfDirectoryAnswer(const DirectoryEntry& message);

}  // namespace kestrel
