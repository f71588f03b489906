#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "Hex.h"
#include "net/crypto/Sha256Digest.h"

namespace kestrel {
namespace {

using testing::ToHex;

std::string StandardSha256(const std::string& text) {
    Sha256State state;
    Sha256Init(state);
    Sha256Update(state, text.data(), text.size());
    uint8_t out[32];
    Sha256Final(state, out, Sha256CountOrder::kBigEndian);
    return ToHex(out, 32);
}

// Runs a message already padded to whole 64-byte blocks through the
// compression alone and returns the chaining words big-endian.
std::string CompressPadded(const std::vector<uint8_t>& padded) {
    EXPECT_EQ(padded.size() % 64, 0u);
    Sha256State state;
    Sha256Init(state);
    Sha256Update(state, padded.data(), padded.size());
    std::vector<uint8_t> out;
    for (uint32_t word : state.chain)
        for (int b = 3; b >= 0; --b) out.push_back(static_cast<uint8_t>(word >> (8 * b)));
    return ToHex(out);
}

// The key digest's padding written out: 0x80, zeros to 56 mod 64, the bit
// count in eight little-endian bytes.
std::vector<uint8_t> PadForKeyDigest(const std::string& text) {
    std::vector<uint8_t> m(text.begin(), text.end());
    uint64_t bits = uint64_t{text.size()} * 8;
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    for (int i = 0; i < 8; ++i) m.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return m;
}

std::string Text(size_t len) {
    std::string text;
    for (size_t i = 0; i < len; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

// FIPS 180-2 examples (standard padding).
TEST(Sha256Digest, StandardPaddingMatchesFips180Vectors) {
    struct Row {
        std::string text;
        const char* digest;
    };
    const Row rows[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 60));
        EXPECT_EQ(StandardSha256(row.text), row.digest);
    }
}

TEST(Sha256Digest, StandardPaddingAgreesWithOpenSslAtEveryLength) {
    for (size_t len = 0; len <= 300; ++len) {
        SCOPED_TRACE(len);
        std::string text = Text(len);
        uint8_t expected[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), expected);
        ASSERT_EQ(StandardSha256(text), ToHex(expected, sizeof expected));
    }
}

TEST(Sha256Digest, KeyDigestCarriesLittleEndianCountAroundEveryBoundary) {
    // 55 bytes fit one block with the count; 56 push the count into a second.
    for (size_t len : {0, 1, 3, 11, 54, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128}) {
        SCOPED_TRACE(len);
        std::string text = Text(len);
        std::vector<uint8_t> padded = PadForKeyDigest(text);
        EXPECT_EQ(padded.size(), len <= 55 ? 64u : len <= 119 ? 128u : 192u);
        EXPECT_EQ(ToHex(Sha256Digest(text)), CompressPadded(padded));
        uint8_t out[32];
        Sha256Digest(text.c_str(), out);
        EXPECT_EQ(ToHex(out, 32), ToHex(Sha256Digest(text)));
    }
}

TEST(Sha256Digest, KeyDigestOfAbcDiffersFromPublishedSha256) {
    std::vector<uint8_t> block = {'a', 'b', 'c', 0x80};
    block.resize(56, 0);
    const uint8_t count[8] = {0x18, 0, 0, 0, 0, 0, 0, 0};
    block.insert(block.end(), count, count + 8);
    EXPECT_EQ(ToHex(Sha256Digest("abc")), CompressPadded(block));
    EXPECT_NE(ToHex(Sha256Digest("abc")), StandardSha256("abc"));
}

// The keys our files are made with: any change here makes old files unreadable.
TEST(Sha256Digest, KeyDigestsOfKnownTexts) {
    struct Row {
        const char* text;
        const char* digest;
    };
    const Row rows[] = {
        // A zero bit count reads the same in either byte order.
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "3859a4ec00dcbed7c01d4a462d18c1f4097a690a1d4d459be4e5b6f5a594ee68"},
        {"Harbour Link", "3ed71ea67190f40f2d0bc5a3db8b0074198afa99f19992665eee45ddd1daf846"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        uint8_t out[32];
        Sha256Digest(row.text, out);
        EXPECT_EQ(ToHex(out, 32), row.digest);
    }
}

}  // namespace
}  // namespace kestrel
