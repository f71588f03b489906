/*
 * Checks CBufferCipher, which needs both a block length and a key before it touches a buffer. It
 * then deciphers every whole 16-byte block in place and XORs the leftover tail bytes with
 * kBufferCipherTailMask. Expected output is rebuilt from the AES block functions and the mask, so
 * the cipher is compared against its own parts rather than against stored bytes. Each test makes
 * its own cipher, and all of them share one key.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Hex.h"
#include "net/crypto/BufferCipher.h"
#include "net/crypto/Sha256Digest.h"

namespace kestrel {
namespace {

using testing::ToHex;

// Shared key taken from Sha256Digest of a fixed text, so each cipher and the reference AES context
// below start from identical key bytes.
const Key256 kKey = Sha256Digest("KestrelWing");

// Byte i is (i*7+3) mod 256: byte 0 is 3, byte 1 is 10, and byte 40 wraps from 283 to 27.
// Neighbouring bytes always differ by 7, so a misplaced byte shows.
std::vector<uint8_t> Image(size_t len) {
    std::vector<uint8_t> buf(len);
    for (size_t i = 0; i < len; ++i) buf[i] = static_cast<uint8_t>(i * 7 + 3);
    return buf;
}

TEST(CBufferCipher, BlockLengthAcceptsSixteenBytesOrBitsOnly) {
    struct Row {
        int value;
        bool accepted;
    };
    // Sixteen counts as bytes and 128 as bits of the same block, so both read back as 16. Every
    // other size, including 24/32 and 192/256, zero and negatives, is refused and leaves a fresh
    // cipher at 0.
    const Row rows[] = {{16, true}, {128, true}, {24, false}, {32, false},  {192, false}, {256, false},
                        {0, false}, {15, false}, {17, false}, {-16, false}, {64, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        CBufferCipher cipher;
        EXPECT_EQ(cipher.SetBlockLength(row.value), row.accepted);
        EXPECT_EQ(cipher.BlockLength(), row.accepted ? 16 : 0);
    }
    CBufferCipher cipher;
    ASSERT_TRUE(cipher.SetBlockLength(16));
    EXPECT_FALSE(cipher.SetBlockLength(24));
    EXPECT_EQ(cipher.BlockLength(), 16);  // a refused value changes nothing
}

TEST(CBufferCipher, RefusesWithoutBlockLengthOrKey) {
    std::vector<uint8_t> buf = Image(20);
    const std::vector<uint8_t> original = buf;

    // Each of the first two ciphers lacks one precondition; a return of 0 and an unchanged buffer
    // show that nothing was processed.
    CBufferCipher noLength;
    ASSERT_TRUE(noLength.SetDecryptKey(kKey.data()));
    EXPECT_EQ(noLength.DecryptBuffer(buf.data(), 20), 0);
    EXPECT_EQ(buf, original);

    CBufferCipher noKey;
    ASSERT_TRUE(noKey.SetBlockLength(16));
    EXPECT_EQ(noKey.DecryptBuffer(buf.data(), 20), 0);
    EXPECT_EQ(noKey.EncryptBuffer(buf.data(), 20), 0);
    EXPECT_EQ(buf, original);

    CBufferCipher ready;
    ASSERT_TRUE(ready.SetBlockLength(16));
    ASSERT_TRUE(ready.SetDecryptKey(kKey.data()));
    // Even when fully set up, a negative length returns 0 and leaves the buffer alone.
    EXPECT_EQ(ready.DecryptBuffer(buf.data(), -1), 0);
    EXPECT_EQ(buf, original);
}

TEST(CBufferCipher, WholeBlocksAreDecipheredAndTheTailIsMasked) {
    AesContext dec;
    ASSERT_TRUE(AesSetDecryptKey(kKey.data(), dec));
    for (int len : {0, 15, 16, 20, 32, 47}) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> buf = Image(static_cast<size_t>(len));
        std::vector<uint8_t> expected = buf;
        // Only whole blocks go through AES. For len 20, whole is 16, so bytes 16 to 19 are only
        // masked; for len 15, whole is 0 and all 15 bytes are masked; len 0 checks an empty
        // buffer.
        int whole = len / 16 * 16;
        ASSERT_TRUE(AesDecryptBlocks(expected.data(), static_cast<size_t>(whole), dec));
        for (int i = whole; i < len; ++i) expected[i] ^= kBufferCipherTailMask;

        CBufferCipher cipher;
        ASSERT_TRUE(cipher.SetBlockLength(16));
        ASSERT_TRUE(cipher.SetDecryptKey(kKey.data()));
        // The return value is the full length, tail included.
        EXPECT_EQ(cipher.DecryptBuffer(buf.data(), len), len);
        EXPECT_EQ(ToHex(buf), ToHex(expected));
    }
}

TEST(CBufferCipher, EncryptBufferIsTheInverse) {
    CBufferCipher cipher;
    // Block length is given in bits here. 1001 bytes are 62 whole blocks plus a 9-byte tail, so
    // the round trip covers both the AES path and the self-inverse mask.
    ASSERT_TRUE(cipher.SetBlockLength(128));
    ASSERT_TRUE(cipher.SetEncryptKey(kKey.data()));
    ASSERT_TRUE(cipher.SetDecryptKey(kKey.data()));
    const std::vector<uint8_t> original = Image(1001);
    std::vector<uint8_t> buf = original;
    ASSERT_EQ(cipher.EncryptBuffer(buf.data(), 1001), 1001);
    // Encryption must actually change the buffer before the decrypt is allowed to restore it.
    EXPECT_NE(buf, original);
    ASSERT_EQ(cipher.DecryptBuffer(buf.data(), 1001), 1001);
    EXPECT_EQ(buf, original);
}

}  // namespace
}  // namespace kestrel
