/*
 * Tests key derivation. DateToken turns a calendar date into the first 20 bytes of its HAVAL key
 * digest, written as 40 lowercase hex characters. DeriveKey keys a pair of AES contexts, one per
 * direction, from the key digest of a text. Expected values are rebuilt directly from HavalDigest
 * and the AES functions, and one stored token pins the output for a fixed day.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "Hex.h"
#include "net/crypto/HavalDigest.h"
#include "net/crypto/KeyDerivation.h"

namespace kestrel {
namespace {

using testing::ToHex;

TEST(DateToken, IsTheFirstTwentyDigestBytesOfTheZeroPaddedDate) {
    struct Row {
        int year, month, day;
        const char* text;
    };
    const Row rows[] = {
        {2021, 1, 11, "2021-01-11"},
        {2021, 12, 31, "2021-12-31"},
        {2024, 2, 29, "2024-02-29"},
        {1999, 9, 1, "1999-09-01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The date text is year-month-day with two-digit month and day, and the token takes 20 of
        // the 32 digest bytes.
        std::string token = DateToken(row.year, row.month, row.day);
        ASSERT_EQ(token.size(), 40u);
        EXPECT_EQ(token, ToHex(HavalDigest(row.text)).substr(0, 40));
        for (char c : token) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
    }
    // Month and day carry their leading zero.
    EXPECT_NE(DateToken(2021, 1, 11), ToHex(HavalDigest("2021-1-11")).substr(0, 40));
    EXPECT_NE(DateToken(2021, 1, 11), DateToken(2021, 1, 12));
}

TEST(DateToken, KnownDay) {
    EXPECT_EQ(DateToken(2021, 1, 11), "3d741cd145e470700884011d0e08deae0926e44f");
}

TEST(DateToken, TodayUsesTheLocalDate) {
    // Read the date on both sides of the call so a midnight in between
    // cannot fail the test.
    auto today = [] {
        // tm_year counts from 1900 and tm_mon from 0, hence the two corrections; localtime_r is
        // the reentrant POSIX form.
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return DateToken(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    };
    std::string before = today();
    std::string token = DateToken();
    std::string after = today();
    EXPECT_TRUE(token == before || token == after);
}

TEST(DeriveKey, KeysBothDirectionsWithTheHavalDigest) {
    AesContext enc, dec;
    ASSERT_TRUE(DeriveKey("Harbour Link", enc, dec));
    EXPECT_FALSE(enc.ForDecryption());
    EXPECT_TRUE(dec.ForDecryption());

    AesContext reference;
    // A reference context keyed by hand from the same digest must encipher identically to the
    // derived one.
    ASSERT_TRUE(AesSetEncryptKey(HavalDigest("Harbour Link").data(), reference));
    // The remaining nine bytes are zero by aggregate initialization.
    uint8_t plain[16] = {'K', 'e', 's', 't', 'r', 'e', 'l'};
    uint8_t a[16], b[16], back[16];
    ASSERT_TRUE(AesEncryptBlock(plain, a, enc));
    ASSERT_TRUE(AesEncryptBlock(plain, b, reference));
    EXPECT_EQ(ToHex(a, 16), ToHex(b, 16));
    // The derived decryption context must undo the derived encryption context.
    ASSERT_TRUE(AesDecryptBlock(a, back, dec));
    EXPECT_EQ(ToHex(back, 16), ToHex(plain, 16));

    // A different text gives a different key.
    AesContext enc2, dec2;
    // A single trailing space is enough to change the digest and with it the key.
    ASSERT_TRUE(DeriveKey("Harbour Link ", enc2, dec2));
    ASSERT_TRUE(AesEncryptBlock(plain, b, enc2));
    EXPECT_NE(ToHex(a, 16), ToHex(b, 16));
}

}  // namespace
}  // namespace kestrel
