/*
 * Checks that ByteWriter lays integers out little-endian and that ByteReader reads back what the
 * writer produced, including signed values and fixed-width strings. A reader that runs short fails
 * for good: the failing read returns zero, every later read fails too, and remaining() reports
 * nothing left.
 */
#include <gtest/gtest.h>

#include "base/ByteReader.h"
#include "base/ByteWriter.h"

namespace kestrel {
namespace {

TEST(ByteWriter, WritesLittleEndian) {
    ByteWriter w;
    w.U8(0x01);
    w.U16(0x0302);
    w.U32(0x07060504);
    w.U64(0x0f0e0d0c0b0a0908ull);
    std::vector<uint8_t> expected;
    // The U8 to U64 writes above fill offsets 0 to 14 with the bytes 1 to 15 in order, so each
    // wider value's lowest byte comes first.
    for (uint8_t i = 1; i <= 15; ++i) expected.push_back(i);
    EXPECT_EQ(w.bytes(), expected);
}

TEST(ByteReader, ReadsWhatWriterWrote) {
    ByteWriter w;
    w.I16(-2);
    w.I32(-70000);
    w.FixedString("abc", 6);
    w.U64(0x1122334455667788ull);
    ByteReader r(w.bytes());
    EXPECT_EQ(r.I16(), -2);
    EXPECT_EQ(r.I32(), -70000);
    EXPECT_EQ(r.FixedString(6), "abc");
    EXPECT_EQ(r.U64(), 0x1122334455667788ull);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(ByteReader, ShortReadIsStickyAndConsumesNothing) {
    const uint8_t data[] = {0x01, 0x02, 0x03};
    ByteReader r(data, sizeof data);
    EXPECT_EQ(r.U16(), 0x0201);
    EXPECT_EQ(r.U32(), 0u);  // only one byte left
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.U8(), 0u);  // the error stays, even though a byte is left
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(ByteWriter, FixedStringCutsAndTerminates) {
    ByteWriter w;
    w.FixedString("abcdef", 4);
    // A width of 4 keeps three characters and spends the last byte on the terminating zero.
    EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{'a', 'b', 'c', 0}));
}

}  // namespace
}  // namespace kestrel
