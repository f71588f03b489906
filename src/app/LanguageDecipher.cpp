// The decipherer of enciphered language files.
#include "app/LanguageDecipher.h"

#include <string>

#include "base/Trace.h"
#include "net/crypto/BufferCipher.h"
#include "net/crypto/Sha256Digest.h"

namespace kestrel {

LanguageDecipher MakeLanguageDecipher(std::string_view keyWord) {
    // The key word is copied into the closure, so the returned decipherer does not depend on the
    // caller's view staying alive. Each call builds a fresh cipher and key.
    return [word = std::string(keyWord)](uint8_t* data, size_t length) {
        CBufferCipher cipher;
        Key256 key = Sha256Digest(word);
        if (!cipher.SetBlockLength(16) || !cipher.SetDecryptKey(key.data()) ||
            cipher.DecryptBuffer(data, static_cast<int>(length)) != static_cast<int>(length))
            Trace("MakeLanguageDecipher: the language file cannot be deciphered\n");
    };
}

}  // namespace kestrel
