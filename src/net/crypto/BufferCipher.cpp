// Deciphers (and enciphers) whole file images with AES-256.
#include "net/crypto/BufferCipher.h"

namespace kestrel {

bool CBufferCipher::SetBlockLength(int length) {
    // Either accepted form means AES's single 16-byte block, so both store kAesBlockBytes;
    // blockLength_ therefore only ever holds 0 or 16.
    if (length != kAesBlockBytes && length != kAesBlockBytes * 8) return false;
    blockLength_ = kAesBlockBytes;
    return true;
}

bool CBufferCipher::SetDecryptKey(const uint8_t key[32]) {
    return AesSetDecryptKey(key, decrypt_);
}

bool CBufferCipher::SetEncryptKey(const uint8_t key[32]) {
    return AesSetEncryptKey(key, encrypt_);
}

int CBufferCipher::DecryptBuffer(uint8_t* buf, int len) {
    return Transform(buf, len, decrypt_, true);
}

int CBufferCipher::EncryptBuffer(uint8_t* buf, int len) {
    return Transform(buf, len, encrypt_, false);
}

int CBufferCipher::Transform(uint8_t* buf, int len, const AesContext& ctx, bool decrypt) {
    if (blockLength_ == 0 || len < 0 || !ctx.IsKeyed()) return 0;
    // Rounds len down to whole blocks: len 37 gives whole 32, so only bytes 32 to 36 get the tail
    // mask.
    size_t whole = static_cast<size_t>(len) / blockLength_ * blockLength_;
    bool ok = decrypt ? AesDecryptBlocks(buf, whole, ctx) : AesEncryptBlocks(buf, whole, ctx);
    if (!ok) return 0;
    // XOR is its own inverse, so this tail step is the same in both directions and the two calls
    // stay exact inverses.
    for (size_t i = whole; i < static_cast<size_t>(len); ++i) buf[i] ^= kBufferCipherTailMask;
    return len;
}

}  // namespace kestrel
