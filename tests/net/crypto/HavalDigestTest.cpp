/*
 * Tests the HAVAL digest in two paddings. The standard padding is checked against known vectors
 * and against piecewise updates; the key digest's padding starts with 0x80 instead. The key digest
 * is verified by padding the text by hand and running it through HavalUpdate alone, then reading
 * the chaining words, so each padding byte is checked without trusting HavalFinal. Fixed key
 * digests of known texts guard values that peers must derive identically, and a last test checks
 * that HavalFinal wipes the state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hex.h"
#include "net/crypto/HavalDigest.h"

namespace kestrel {
namespace {

using testing::ToHex;

// Passes the standard pad byte to HavalFinal explicitly and returns 64 lowercase hex characters.
std::string StandardHaval(const std::string& text) {
    HavalState state;
    HavalInit(state);
    HavalUpdate(state, text.data(), text.size());
    uint8_t out[32];
    HavalFinal(state, out, kHavalStandardPadByte);
    return ToHex(out, 32);
}

// Runs a message that the caller has already padded to whole 128-byte blocks
// through the compression alone and returns the chaining words as the digest.
std::string CompressPadded(const std::vector<uint8_t>& padded) {
    // Flags a caller that hands over a message not padded to whole 128-byte blocks.
    EXPECT_EQ(padded.size() % 128, 0u);
    HavalState state;
    HavalInit(state);
    HavalUpdate(state, padded.data(), padded.size());
    std::vector<uint8_t> out;
    // Each chaining word is written low byte first, which is the byte order the digest output is
    // compared in.
    for (uint32_t word : state.chain)
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(word >> (8 * b)));
    return ToHex(out);
}

// The key digest's padding, written out byte by byte: 0x80, zeros to 118
// mod 128, 0x29 0x40, the bit count in eight little-endian bytes.
std::vector<uint8_t> PadForKeyDigest(const std::string& text) {
    std::vector<uint8_t> m(text.begin(), text.end());
    uint64_t bits = uint64_t{text.size()} * 8;
    // For "abc", 3 bytes plus 0x80 make 4, zeros run to 118, the two fixed bytes reach 120, and
    // the count 24 fills 128. Likewise 117 bytes reach 118 at once and still fit one block, while
    // 118 spill into 256.
    m.push_back(0x80);
    while (m.size() % 128 != 118) m.push_back(0);
    m.push_back(0x29);
    m.push_back(0x40);
    for (int i = 0; i < 8; ++i) m.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return m;
}

const std::string kAlnum186 =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMOPQRSTUVWXYZ0123456789"
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMOPQRSTUVWXYZ0123456789"
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMOPQRSTUVWXYZ0123456789";

// Published HAVAL-256/5 vectors (standard padding).
TEST(HavalDigest, StandardPaddingMatchesPublishedVectors) {
    struct Row {
        std::string text;
        const char* digest;
    };
    const Row rows[] = {
        {"", "be417bb4dd5cfb76c7126f4f8eeb1553a449039307b1a3cd451dbfdc0fbbe330"},
        {"a", "de8fd5ee72a5e4265af0a756f4e1a1f65c9b2b2f47cf17ecf0d1b88679a3e22f"},
        {"abc", "976cd6254c337969e5913b158392a2921af16fca51f5601d486e0a9de01156e7"},
        {"HAVAL", "153d2c81cd3c24249ab7cd476934287af845af37f53f51f5c7e2be99ba28443f"},
        {"0123456789", "357e2032774abbf5f04d5f1dec665112ea03b23e6e00425d0df75ea155813126"},
        {"abcdefghijklmnopqrstuvwxyz", "c9c7d8afa159fd9e965cb83ff5ee6f58aeda352c0eff005548153a61551c38ee"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "b45cb6e62f2b1320e4f8f1b0b273d45add47c321fd23999dcf403ac37636d963"},
        // Two blocks of message.
        {kAlnum186, "f93421623f852ac877584d1e4bba5d9345a95f81bfd277fe36dfeed1815f83d5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(StandardHaval(row.text), row.digest);
    }
}

TEST(HavalDigest, PiecewiseInputGivesTheSameDigest) {
    const std::string whole = StandardHaval(kAlnum186);
    // Cuts at every seventh offset, from an empty first part to past the 128-byte block boundary,
    // and the two halves must hash exactly as the whole.
    for (size_t split = 0; split <= kAlnum186.size(); split += 7) {
        SCOPED_TRACE(split);
        HavalState state;
        HavalInit(state);
        HavalUpdate(state, kAlnum186.data(), split);
        HavalUpdate(state, kAlnum186.data() + split, kAlnum186.size() - split);
        uint8_t out[32];
        HavalFinal(state, out, kHavalStandardPadByte);
        EXPECT_EQ(ToHex(out, 32), whole);
    }
}

TEST(HavalDigest, KeyDigestPadsWith0x80AroundEveryBoundary) {
    // 117 bytes fill the first block exactly; 118 push the tail into a second.
    for (size_t len : {0, 1, 3, 12, 63, 64, 116, 117, 118, 119, 127, 128, 129, 245, 246, 247, 256}) {
        SCOPED_TRACE(len);
        std::string text;
        for (size_t i = 0; i < len; ++i) text += static_cast<char>('A' + i % 26);
        std::vector<uint8_t> padded = PadForKeyDigest(text);
        // Eleven padding bytes follow the text, so up to 117 bytes fit one block, up to 245 fit
        // two, and 246 or more need a third.
        EXPECT_EQ(padded.size(), len <= 117 ? 128u : len <= 245 ? 256u : 384u);
        EXPECT_EQ(ToHex(HavalDigest(text)), CompressPadded(padded));
        uint8_t out[32];
        // The C-string overload writing into a buffer must agree with the form that returns the
        // digest.
        HavalDigest(text.c_str(), out);
        EXPECT_EQ(ToHex(out, 32), ToHex(HavalDigest(text)));
    }
}

TEST(HavalDigest, EmptyTextIsOneBlockOfPaddingOnly) {
    std::vector<uint8_t> block(128, 0);
    block[0] = 0x80;
    block[118] = 0x29;
    block[119] = 0x40;
    EXPECT_EQ(ToHex(HavalDigest(std::string_view())), CompressPadded(block));
    // The differing pad byte alone must change the digest of the empty text.
    EXPECT_NE(ToHex(HavalDigest(std::string_view())), StandardHaval(""));
}

// The keys our peers derive: any change here breaks every link.
TEST(HavalDigest, KeyDigestsOfKnownTexts) {
    struct Row {
        const char* text;
        const char* digest;
    };
    const Row rows[] = {
        {"", "5981d3f8cce7f5674752595f4ad24c184ba1c738c986d4d2eddf2bd86c3f8679"},
        {"abc", "4abaef95a29102e6ca3c47f0ebacd3fb7afc6ca2d14305d7a08a470ccde62185"},
        {"Harbour Link", "9b30398af3bcafab20f6da8eeb1b49f638ce9f325d4ca2c29450acbab9ec9492"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        uint8_t out[32];
        HavalDigest(row.text, out);
        EXPECT_EQ(ToHex(out, 32), row.digest);
    }
}

TEST(HavalDigest, FinalClearsTheState) {
    HavalState state;
    HavalInit(state);
    HavalUpdate(state, "abc", 3);
    uint8_t out[32];
    // Called without a pad byte; afterwards every byte of the state object must read zero, so no
    // message data or chaining value lingers in memory.
    HavalFinal(state, out);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&state);
    for (size_t i = 0; i < sizeof state; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

}  // namespace
}  // namespace kestrel
