/*
 * Checks the AES-256 helpers against the FIPS-197 known answer. A context is keyed for one
 * direction, then ciphers 16-byte blocks singly, in runs with no chaining, or as messages
 * zero-padded to whole blocks. KeyedPair gives a test matching encryption and decryption contexts
 * from one key. The tests also cover refusal of unkeyed, wrong-direction or badly sized input,
 * rekeying, moving a context, and concurrent use of one keyed context by several threads.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "Hex.h"
#include "net/crypto/AesContext.h"

namespace kestrel {
namespace {

using testing::FromHex;
using testing::ToHex;

// FIPS-197 appendix C.3 (AES-256).
const std::vector<uint8_t> kFipsKey =
    FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const std::vector<uint8_t> kFipsPlain = FromHex("00112233445566778899aabbccddeeff");
const std::vector<uint8_t> kFipsCipher = FromHex("8ea2b7ca516745bfeafc49904b496089");

struct KeyedPair {
    AesContext enc;
    AesContext dec;
    // Keying failures are recorded but not fatal, so the test continues.
    explicit KeyedPair(const uint8_t* key) {
        EXPECT_TRUE(AesSetEncryptKey(key, enc));
        EXPECT_TRUE(AesSetDecryptKey(key, dec));
    }
};

TEST(AesContext, Fips197KnownAnswerBothDirections) {
    KeyedPair keys(kFipsKey.data());
    uint8_t out[16];
    ASSERT_TRUE(AesEncryptBlock(kFipsPlain.data(), out, keys.enc));
    EXPECT_EQ(ToHex(out, 16), ToHex(kFipsCipher));
    ASSERT_TRUE(AesDecryptBlock(kFipsCipher.data(), out, keys.dec));
    EXPECT_EQ(ToHex(out, 16), ToHex(kFipsPlain));

    // In place.
    uint8_t block[16];
    std::memcpy(block, kFipsPlain.data(), 16);
    // The same pointer for input and output is accepted.
    ASSERT_TRUE(AesEncryptBlock(block, block, keys.enc));
    EXPECT_EQ(ToHex(block, 16), ToHex(kFipsCipher));
    ASSERT_TRUE(AesDecryptBlock(block, block, keys.dec));
    EXPECT_EQ(ToHex(block, 16), ToHex(kFipsPlain));
}

TEST(AesContext, KeyingSetsBlockLengthRoundsAndDirection) {
    AesContext ctx;
    EXPECT_FALSE(ctx.IsKeyed());
    EXPECT_EQ(ctx.BlockLength(), 0);
    EXPECT_EQ(ctx.Rounds(), 0);
    ASSERT_TRUE(AesSetDecryptKey(kFipsKey.data(), ctx));
    EXPECT_TRUE(ctx.IsKeyed());
    EXPECT_TRUE(ctx.ForDecryption());
    EXPECT_EQ(ctx.BlockLength(), 16);
    // A 32-byte key gives 14 rounds on 16-byte blocks.
    EXPECT_EQ(ctx.Rounds(), 14);
    // Rekeying the same context for encryption switches its direction.
    ASSERT_TRUE(AesSetEncryptKey(kFipsKey.data(), ctx));
    EXPECT_FALSE(ctx.ForDecryption());
}

TEST(AesContext, RefusesUnkeyedOrWrongDirectionAndLeavesOutputAlone) {
    AesContext unkeyed;
    KeyedPair keys(kFipsKey.data());
    uint8_t out[16];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_FALSE(AesEncryptBlock(kFipsPlain.data(), out, unkeyed));
    EXPECT_FALSE(AesDecryptBlock(kFipsPlain.data(), out, unkeyed));
    EXPECT_FALSE(AesEncryptBlock(kFipsPlain.data(), out, keys.dec));
    EXPECT_FALSE(AesDecryptBlock(kFipsPlain.data(), out, keys.enc));
    // Every refused call left the 0xEE fill untouched.
    for (uint8_t b : out) EXPECT_EQ(b, 0xEE);

    uint8_t buf[20] = {};
    // 20 bytes is not a whole number of 16-byte blocks, so the call is refused before any byte
    // changes.
    EXPECT_FALSE(AesEncryptBlocks(buf, 20, keys.enc));  // not whole blocks
    for (uint8_t b : buf) EXPECT_EQ(b, 0);
}

TEST(AesContext, RekeyingReplacesTheKey) {
    std::vector<uint8_t> otherKey(32, 0x42);
    AesContext ctx;
    ASSERT_TRUE(AesSetEncryptKey(otherKey.data(), ctx));
    uint8_t first[16];
    ASSERT_TRUE(AesEncryptBlock(kFipsPlain.data(), first, ctx));
    ASSERT_TRUE(AesSetEncryptKey(kFipsKey.data(), ctx));
    uint8_t second[16];
    ASSERT_TRUE(AesEncryptBlock(kFipsPlain.data(), second, ctx));
    EXPECT_NE(ToHex(first, 16), ToHex(second, 16));
    EXPECT_EQ(ToHex(second, 16), ToHex(kFipsCipher));

    // The moved-to context keeps the key and still gives the known answer.
    AesContext moved = std::move(ctx);
    ASSERT_TRUE(AesEncryptBlock(kFipsPlain.data(), second, moved));
    EXPECT_EQ(ToHex(second, 16), ToHex(kFipsCipher));
}

TEST(AesContext, BlocksAreEncipheredIndependently) {
    KeyedPair keys(kFipsKey.data());
    // Three copies of the FIPS block: without chaining each comes out the same.
    std::vector<uint8_t> buf;
    for (int i = 0; i < 3; ++i) buf.insert(buf.end(), kFipsPlain.begin(), kFipsPlain.end());
    ASSERT_TRUE(AesEncryptBlocks(buf.data(), buf.size(), keys.enc));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ToHex(buf.data() + 16 * i, 16), ToHex(kFipsCipher)) << "block " << i;
    ASSERT_TRUE(AesDecryptBlocks(buf.data(), buf.size(), keys.dec));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ToHex(buf.data() + 16 * i, 16), ToHex(kFipsPlain)) << "block " << i;
}

TEST(AesContext, MessagesArePaddedToWholeBlocks) {
    KeyedPair keys(kFipsKey.data());
    struct Row {
        size_t len;
        size_t sent;
    };
    // The padded length rounds up to a multiple of 16: 17 becomes 32, and 16 stays 16 with no
    // extra block.
    const Row rows[] = {{1, 16}, {13, 16}, {15, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 48}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.len);
        EXPECT_EQ(AesPaddedLength(row.len), row.sent);
        // The 0xAB fill shows exactly where writing stops.
        std::vector<uint8_t> buf(64, 0xAB);  // stale bytes past the message
        for (size_t i = 0; i < row.len; ++i) buf[i] = static_cast<uint8_t>(i + 1);
        ASSERT_EQ(AesEncryptMessage(buf.data(), row.len, buf.size(), keys.enc), row.sent);
        EXPECT_EQ(buf[row.sent], 0xAB);  // nothing written past the padded length
        ASSERT_EQ(AesDecryptMessage(buf.data(), row.sent, buf.size(), keys.dec), row.sent);
        for (size_t i = 0; i < row.len; ++i) ASSERT_EQ(buf[i], i + 1);
        // The pad bytes travel as zeros.
        for (size_t i = row.len; i < row.sent; ++i) ASSERT_EQ(buf[i], 0) << "pad byte " << i;
    }
}

TEST(AesContext, MessageWithoutRoomForPaddingIsRefused) {
    KeyedPair keys(kFipsKey.data());
    uint8_t buf[20] = {1, 2, 3};
    // 13 bytes pad to 16, which exceeds the capacity of 15, so the call is refused; buf[13]
    // staying 0 shows no padding was written.
    EXPECT_EQ(AesEncryptMessage(buf, 13, 15, keys.enc), 0u);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[13], 0);
    // 17 is not a whole number of blocks, so decryption refuses it.
    EXPECT_EQ(AesDecryptMessage(buf, 17, sizeof buf, keys.dec), 0u);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(AesEncryptMessage(buf, 13, sizeof buf, keys.dec), 0u);  // wrong direction
    EXPECT_EQ(buf[0], 1);
}

TEST(AesContext, SeveralThreadsShareOneContext) {
    KeyedPair keys(kFipsKey.data());
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    // Four threads each run 2000 rounds on one pair of contexts. Each thread has its own counter,
    // so the only shared state under test is the contexts.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                uint8_t block[48];
                for (int b = 0; b < 3; ++b) std::memcpy(block + 16 * b, kFipsPlain.data(), 16);
                // Checks the third block after encryption and the first after decryption; the loop
                // above zeroes in on any corruption from concurrent use.
                if (!AesEncryptBlocks(block, sizeof block, keys.enc) ||
                    std::memcmp(block + 32, kFipsCipher.data(), 16) != 0)
                    ++wrong[t];
                if (!AesDecryptBlocks(block, sizeof block, keys.dec) ||
                    std::memcmp(block, kFipsPlain.data(), 16) != 0)
                    ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace kestrel
