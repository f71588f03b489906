// Tests of VersionRecord: the exact wire image of this unit's record and reading a peer's.
#include "store/VersionRecord.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace kestrel {
namespace {

// Serializes a record into a zeroed buffer of exactly kBytes.
std::array<uint8_t, VersionRecord::kBytes> Image(const VersionRecord& r) {
    std::array<uint8_t, VersionRecord::kBytes> b{};
    r.ToBytes(b.data());
    return b;
}

// Raw bytes of one field, NULs included, for comparing fixed-width fields.
std::string Field(const std::array<uint8_t, VersionRecord::kBytes>& b, size_t offset, size_t width) {
    return std::string(reinterpret_cast<const char*>(b.data() + offset), width);
}

// The own record's image has 124 in byte 0, the user name at 4, the product word at 44, the
// edition at 64, and fixed texts at 89 and 99. Bytes 120 to 123 hold 0x00010806, low byte first,
// and every other byte must be zero.
TEST(VersionRecordTest, OwnRecordHasTheExactImage) {
    auto b = Image(VersionRecord::Own("Studio A"));
    std::array<uint8_t, VersionRecord::kBytes> want{};
    want[0] = 124;
    std::memcpy(want.data() + 4, "Studio A", 8);
    std::memcpy(want.data() + 44, "Kestrel", 7);
    std::memcpy(want.data() + 64, "Marlin FREE", 11);
    std::memcpy(want.data() + 89, "V1.8f.  ", 8);
    std::memcpy(want.data() + 99, "11-Jan-2021", 11);
    want[120] = 0x06;
    want[121] = 0x08;
    want[122] = 0x01;
    want[123] = 0x00;
    EXPECT_EQ(b, want);
}

// The user name field spans bytes 4 to 43, and byte 43 is always NUL, so at most 39 bytes are
// kept. A cut that would split a UTF-8 character drops the whole character, which leaves 38 bytes
// in the split case.
TEST(VersionRecordTest, UserNameIsCutToThirtyNineBytesAndTerminated) {
    struct Case {
        std::string name;
        std::string stored;
    };
    const std::string fortyA(40, 'a');
    // 38 ASCII bytes and then a two-byte character: cutting at 39 would split it.
    const std::string split = std::string(38, 'b') + "\xC3\xA9" + "x";
    const Case cases[] = {
        {"", ""},
        {std::string(39, 'z'), std::string(39, 'z')},
        {fortyA, std::string(39, 'a')},
        {split, std::string(38, 'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = Image(VersionRecord::Own(c.name));
        EXPECT_EQ(b[43], 0);
        VersionRecord back = VersionRecord::FromBytes(b.data());
        EXPECT_EQ(back.UserNameText(), c.stored);
        // The product word follows untouched.
        EXPECT_EQ(Field(b, 44, 8), std::string("Kestrel\0", 8));
    }
}

// Fields with no NUL are read to their full width, 40 and 20 bytes. ProtocolVersion is bytes 120
// to 123 read low byte first, so 07 04 01 00 gives 0x10407. Writing the record again reproduces
// the input exactly.
TEST(VersionRecordTest, PeerRecordReadsBackAndUnterminatedFieldsStayInTheirWidth) {
    std::array<uint8_t, VersionRecord::kBytes> b{};
    b[0] = 124;
    std::memset(b.data() + 4, 'N', 40);   // no NUL in the user name
    std::memset(b.data() + 44, 'P', 20);  // nor in the product word
    std::memcpy(b.data() + 64, "Other", 5);
    b[120] = 0x07;
    b[121] = 0x04;
    b[122] = 0x01;
    VersionRecord r = VersionRecord::FromBytes(b.data());
    EXPECT_EQ(r.RecordSize, 124);
    EXPECT_EQ(r.UserNameText(), std::string(40, 'N'));
    EXPECT_EQ(r.ProductText(), std::string(20, 'P'));
    EXPECT_EQ(r.EditionText(), "Other");
    EXPECT_EQ(r.ProtocolVersion, 0x10407);
    EXPECT_FALSE(r.ProtocolVersion < VersionRecord::kFixedDelayProtocol);
    EXPECT_EQ(Image(r), b);
}

// Cleared gives an all-zero image that counts as empty, while an own record does not.
TEST(VersionRecordTest, ClearedRecordIsAllZeroAndEmpty) {
    auto b = Image(VersionRecord::Cleared());
    for (uint8_t v : b) EXPECT_EQ(v, 0);
    EXPECT_TRUE(VersionRecord::Cleared().IsEmpty());
    EXPECT_FALSE(VersionRecord::Own("x").IsEmpty());
}

}  // namespace
}  // namespace kestrel
