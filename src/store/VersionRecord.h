// VersionRecord: the 124-byte record in which two codecs tell each other who and what they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

// A plain value record copied whole; its memory image is the wire image
// (little-endian). Text fields are NUL-terminated within their width; a
// record from the wire may lack the NUL, so read them through the *Text()
// accessors, which never run past a field.
// Any thread, on a record the caller owns.
struct VersionRecord {
    static constexpr size_t kBytes = 124;
    static constexpr size_t kUserNameChars = 39;
    // Peers below this protocol version cannot hold a fixed delay.
    static constexpr int32_t kFixedDelayProtocol = 66567;

    int32_t RecordSize;    // kBytes
    char UserName[40];     // "IDString" of [Main]
    char Product[20];      // "Kestrel"
    char Edition[25];      // "Marlin FREE"
    char VersionText[10];  // "V1.8f." and two blanks
    char BuildDate[21];    // "11-Jan-2021"
    int32_t ProtocolVersion;

    // Every byte zero (no record received).
    static VersionRecord Cleared();
    // This unit's record, with the user name cut to kUserNameChars bytes
    // (never inside a UTF-8 character).
    static VersionRecord Own(std::string_view userName);

    void ToBytes(uint8_t out[kBytes]) const;
    // Reads kBytes bytes; the caller supplies them all (zero-filled when the
    // message was shorter).
    static VersionRecord FromBytes(const uint8_t in[kBytes]);

    std::string UserNameText() const;
    std::string ProductText() const;
    std::string EditionText() const;
    std::string VersionTextText() const;
    std::string BuildDateText() const;
    bool IsEmpty() const { return RecordSize == 0; }
};

static_assert(sizeof(VersionRecord) == VersionRecord::kBytes);
static_assert(offsetof(VersionRecord, UserName) == 4);
static_assert(offsetof(VersionRecord, Product) == 44);
static_assert(offsetof(VersionRecord, Edition) == 64);
static_assert(offsetof(VersionRecord, VersionText) == 89);
static_assert(offsetof(VersionRecord, BuildDate) == 99);
static_assert(offsetof(VersionRecord, ProtocolVersion) == 120);

}  // namespace kestrel
