// PhonebookEntry: one destination of the phonebook, a 484-byte record laid out as in the phonebook file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "codec/CodingParams.h"
#include "store/DestinationKind.h"

namespace kestrel {

static_assert(std::endian::native == std::endian::little,
              "PhonebookEntry is stored as its memory image, which is little-endian");

// A plain value record copied whole. The memory layout is the file layout:
// little-endian integers, text fields NUL-terminated within their width
// (at most width - 1 bytes). Which fields of the destination block (offsets
// 64 to 359) mean something depends on Kind; the overlapping ones share
// storage. A record read from a file may hold text fields without their NUL:
// read them with Text(), which never runs past a field.
struct PhonebookEntry {
    static constexpr size_t kBytes = 484;
    // The largest record size a reader accepts; bytes beyond kBytes are dropped.
    static constexpr int32_t kMaxRecordSize = 1024;
    static constexpr size_t kNameChars = 29;

    int32_t RecordIndex;  // position in the file, rewritten on every save
    char Name[30];        // never empty for a stored entry
    uint8_t Reserved34[18];
    uint32_t EntryId;        // 1 and up; 0 = not yet numbered
    uint32_t RedialEntryId;  // EntryId of the auto-reconnect destination
    int32_t RecordSize;      // written as kBytes

    // Destination block.
    int32_t Kind;  // DK_NETWORK, DK_ISDN, DK_MULTICAST or DK_INTERNET
    union {
        char Address[80];  // Network, Multicast: host name or dotted address
        struct {           // ISDN: numbers dialled on the two B channels
            char IsdnNumber1[40];
            char IsdnNumber2[40];
        };
        struct {                   // Internet, as last obtained from the directory
            char InetAddress[45];  // the contact's IP address text
            uint8_t InetPadding[3];
            int32_t InetPort;  // 5007 when the directory gives none
            uint8_t InetReserved[28];
        };
    };
    int32_t Port;  // Network, Multicast
    union {
        int32_t UseProxy;    // Network: connect through the SOCKS proxy
        int32_t McTransmit;  // Multicast: 1 transmits to the group, 0 receives
    };
    int32_t McTtl;  // Multicast: 1 to 255
    uint8_t Reserved160[148];
    int32_t NetType;       // NT_TYPE1, NT_TYPE2, NT_TYPE3
    int32_t NetSubType;    // NST_* of Type 3
    int32_t FixedDelayMs;  // 500 to 30000 in steps of 500
    int32_t DirectoryId;   // Internet, ISDN: the directory contact; 0 = made by hand
    int32_t DirReserved;   // written 0 by this program, kept as read
    int32_t DirTemp;       // the contact's "temp" flag as last obtained

    uint8_t Reserved332[28];
    CodingParams Coding;  // Coding.Direction is the entry's direction
    int32_t AutoReconnect;
    int32_t RedialKind;
    char RedialName[30];
    uint8_t Padding470[2];
    int32_t Reserved472;
    int32_t Reserved476;
    uint8_t Reserved480[4];

    // A new entry: every byte zero except the cleared coding record.
    static PhonebookEntry Blank();

    void ToBytes(uint8_t out[kBytes]) const { std::memcpy(out, this, kBytes); }
    static PhonebookEntry FromBytes(const uint8_t in[kBytes]) {
        PhonebookEntry e;
        std::memcpy(&e, in, kBytes);
        return e;
    }

    // The text of a field, up to its first NUL or its full width.
    template <size_t N>
    static std::string Text(const char (&field)[N]) {
        return std::string(field, strnlen(field, N));
    }
    // Stores text into a field: cut to N - 1 bytes (never inside a UTF-8
    // character), the rest of the field zeroed.
    template <size_t N>
    static void SetText(char (&field)[N], std::string_view text) {
        text = CutText(text, N - 1);
        std::memset(field, 0, N);
        std::memcpy(field, text.data(), text.size());
    }
    // The longest prefix of at most maxBytes bytes that does not end inside a
    // UTF-8 character.
    static std::string_view CutText(std::string_view text, size_t maxBytes);

    std::string NameText() const { return Text(Name); }
    bool HasName() const { return Name[0] != '\0'; }
};

static_assert(sizeof(PhonebookEntry) == PhonebookEntry::kBytes);
static_assert(offsetof(PhonebookEntry, RecordIndex) == 0);
static_assert(offsetof(PhonebookEntry, Name) == 4);
static_assert(offsetof(PhonebookEntry, Reserved34) == 34);
static_assert(offsetof(PhonebookEntry, EntryId) == 52);
static_assert(offsetof(PhonebookEntry, RedialEntryId) == 56);
static_assert(offsetof(PhonebookEntry, RecordSize) == 60);
static_assert(offsetof(PhonebookEntry, Kind) == 64);
static_assert(offsetof(PhonebookEntry, Address) == 68);
static_assert(offsetof(PhonebookEntry, IsdnNumber1) == 68);
static_assert(offsetof(PhonebookEntry, IsdnNumber2) == 108);
static_assert(offsetof(PhonebookEntry, InetAddress) == 68);
static_assert(offsetof(PhonebookEntry, InetPort) == 116);
static_assert(offsetof(PhonebookEntry, Port) == 148);
static_assert(offsetof(PhonebookEntry, UseProxy) == 152);
static_assert(offsetof(PhonebookEntry, McTransmit) == 152);
static_assert(offsetof(PhonebookEntry, McTtl) == 156);
static_assert(offsetof(PhonebookEntry, Reserved160) == 160);
static_assert(offsetof(PhonebookEntry, NetType) == 308);
static_assert(offsetof(PhonebookEntry, NetSubType) == 312);
static_assert(offsetof(PhonebookEntry, FixedDelayMs) == 316);
static_assert(offsetof(PhonebookEntry, DirectoryId) == 320);
static_assert(offsetof(PhonebookEntry, DirReserved) == 324);
static_assert(offsetof(PhonebookEntry, DirTemp) == 328);
static_assert(offsetof(PhonebookEntry, Reserved332) == 332);
static_assert(offsetof(PhonebookEntry, Coding) == 360);
static_assert(offsetof(PhonebookEntry, Coding) + offsetof(CodingParams, Direction) == 380);
static_assert(offsetof(PhonebookEntry, AutoReconnect) == 432);
static_assert(offsetof(PhonebookEntry, RedialKind) == 436);
static_assert(offsetof(PhonebookEntry, RedialName) == 440);
static_assert(offsetof(PhonebookEntry, Padding470) == 470);
static_assert(offsetof(PhonebookEntry, Reserved472) == 472);
static_assert(offsetof(PhonebookEntry, Reserved476) == 476);
static_assert(offsetof(PhonebookEntry, Reserved480) == 480);

}  // namespace kestrel
