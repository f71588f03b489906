// The decipherer of enciphered language files.
#pragma once

#include <string_view>

#include "store/LanguageTable.h"

namespace kestrel {

// Deciphers a language file image in place with CBufferCipher (16-byte
// blocks), keyed with the SHA-256 variant digest of keyWord. A cipher that
// cannot be set up leaves the image as it is (it then fails the plain-text
// test). Any thread.
LanguageDecipher MakeLanguageDecipher(std::string_view keyWord);

}  // namespace kestrel
