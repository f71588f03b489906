// Deciphers (and enciphers) whole file images with AES-256.
#pragma once

#include <cstdint>

#include "net/crypto/AesContext.h"

namespace kestrel {

// The mask XORed into the bytes after the last whole block. Writers of
// enciphered files must use the same value.
inline constexpr uint8_t kBufferCipherTailMask = 0x5C;

// A file image cipher: whole 16-byte blocks go through AES-256 in ECB mode,
// and the bytes after the last whole block are XORed with
// kBufferCipherTailMask. One thread at a time.
class CBufferCipher {
public:
    // Accepts 16 (bytes) or 128 (bits). The 24- and 32-byte Rijndael block
    // lengths are not supported (AES has 16-byte blocks only); they and any
    // other value return false and leave the block length unchanged.
    bool SetBlockLength(int length);
    int BlockLength() const { return blockLength_; }

    // False when the cipher library cannot set up the context.
    bool SetDecryptKey(const uint8_t key[32]);
    bool SetEncryptKey(const uint8_t key[32]);

    // Deciphers buf[0, len) in place. Returns len; 0 (buf untouched) when
    // the block length or the decryption key is not set or len < 0.
    int DecryptBuffer(uint8_t* buf, int len);
    // The inverse of DecryptBuffer, for writers of enciphered files. Returns
    // len; 0 (buf untouched) when the block length or the encryption key is
    // not set or len < 0.
    int EncryptBuffer(uint8_t* buf, int len);

private:
    int Transform(uint8_t* buf, int len, const AesContext& ctx, bool decrypt);

    int blockLength_ = 0;
    AesContext encrypt_;
    AesContext decrypt_;
};

}  // namespace kestrel
