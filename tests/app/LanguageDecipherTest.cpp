// Tests of the language file decipherer: a file enciphered with the key word
// loads, one enciphered with another word does not.
#include "app/LanguageDecipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/crypto/BufferCipher.h"
#include "net/crypto/Sha256Digest.h"

namespace kestrel {
namespace {

std::vector<uint8_t> Enciphered(const std::string& text, const std::string& word) {
    std::vector<uint8_t> image(text.begin(), text.end());
    CBufferCipher cipher;
    Key256 key = Sha256Digest(word);
    EXPECT_TRUE(cipher.SetBlockLength(16));
    EXPECT_TRUE(cipher.SetEncryptKey(key.data()));
    EXPECT_EQ(cipher.EncryptBuffer(image.data(), static_cast<int>(image.size())),
              static_cast<int>(image.size()));
    return image;
}

TEST(LanguageDecipherTest, AFileEncipheredWithTheKeyWordLoads) {
    std::string text;
    for (int i = 0; i < 18; ++i) text += "[" + std::to_string(i) + "]\r\nText " + std::to_string(i) + "\r\n";
    // An odd length, so that the tail after the last whole block is used.
    text += "Tail";
    ASSERT_NE(text.size() % 16, 0u);

    CLanguageTable table;
    ASSERT_TRUE(table.Load(Enciphered(text, "KestrelWing"), MakeLanguageDecipher("KestrelWing")));
    EXPECT_STREQ(table.Lookup(17, 0, "dflt"), "Text 17");
    EXPECT_STREQ(table.Lookup(17, 1, "dflt"), "Tail");

    CLanguageTable wrongKey;
    EXPECT_FALSE(wrongKey.Load(Enciphered(text, "OtherWord"), MakeLanguageDecipher("KestrelWing")));
    EXPECT_TRUE(wrongKey.Empty());
}

}  // namespace
}  // namespace kestrel
