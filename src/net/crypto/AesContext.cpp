// AES-256 in electronic-codebook mode over OpenSSL's EVP interface.
#include "net/crypto/AesContext.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

namespace kestrel {

struct AesContext::Impl {
    EVP_CIPHER_CTX* cipher = nullptr;
    bool decrypt = false;
    // An EVP context keeps per-call state, so calls from several threads
    // take turns on it.
    std::mutex lock;

    // EVP_CIPHER_CTX_free does nothing for a null context, so an Impl whose allocation failed is
    // still destroyed without harm.
    ~Impl() { EVP_CIPHER_CTX_free(cipher); }
};

AesContext::AesContext() = default;
AesContext::~AesContext() = default;
AesContext::AesContext(AesContext&&) noexcept = default;
AesContext& AesContext::operator=(AesContext&&) noexcept = default;

bool AesContext::IsKeyed() const {
    return impl_ != nullptr;
}
bool AesContext::ForDecryption() const {
    return impl_ && impl_->decrypt;
}
int AesContext::BlockLength() const {
    return impl_ ? kAesBlockBytes : 0;
}
int AesContext::Rounds() const {
    return impl_ ? kAesRounds : 0;
}

bool AesContext::SetKey(const uint8_t key[32], bool decrypt) {
    // The old key is dropped first, so a failed keying leaves the context unkeyed instead of
    // keeping the old key.
    impl_.reset();
    auto impl = std::make_unique<Impl>();
    impl->cipher = EVP_CIPHER_CTX_new();
    impl->decrypt = decrypt;
    if (!impl->cipher) return false;
    // ECB takes no IV; the last argument chooses the direction: 1 encrypts, 0 decrypts.
    if (EVP_CipherInit_ex(impl->cipher, EVP_aes_256_ecb(), nullptr, key, nullptr, decrypt ? 0 : 1) != 1)
        return false;
    // Messages are padded to whole blocks by their owners; the cipher adds nothing.
    EVP_CIPHER_CTX_set_padding(impl->cipher, 0);
    // Published only after the whole setup succeeded.
    impl_ = std::move(impl);
    return true;
}

bool AesContext::Run(bool decrypt, const uint8_t* in, uint8_t* out, size_t len) const {
    // A len of 0 passes this check, skips the loop and returns true.
    if (!impl_ || impl_->decrypt != decrypt || len % kAesBlockBytes != 0) return false;
    std::lock_guard<std::mutex> guard(impl_->lock);
    while (len > 0) {
        // EVP takes int lengths; a whole number of blocks per call.
        constexpr size_t kMaxChunk = INT_MAX / kAesBlockBytes * kAesBlockBytes;
        int chunk = static_cast<int>(std::min(len, kMaxChunk));
        int written = 0;
        // With padding off and whole blocks given, EVP holds nothing back, so written must equal
        // chunk; anything else counts as failure.
        if (EVP_CipherUpdate(impl_->cipher, out, &written, in, chunk) != 1 || written != chunk) return false;
        in += chunk;
        out += chunk;
        len -= static_cast<size_t>(chunk);
    }
    return true;
}

bool AesSetEncryptKey(const uint8_t key[32], AesContext& ctx) {
    return ctx.SetKey(key, false);
}
bool AesSetDecryptKey(const uint8_t key[32], AesContext& ctx) {
    return ctx.SetKey(key, true);
}

bool AesEncryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext& ctx) {
    return ctx.Run(false, in, out, kAesBlockBytes);
}

bool AesDecryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext& ctx) {
    return ctx.Run(true, in, out, kAesBlockBytes);
}

bool AesEncryptBlocks(uint8_t* buf, size_t len, const AesContext& ctx) {
    return ctx.Run(false, buf, buf, len);
}

bool AesDecryptBlocks(uint8_t* buf, size_t len, const AesContext& ctx) {
    return ctx.Run(true, buf, buf, len);
}

size_t AesEncryptMessage(uint8_t* buf, size_t len, size_t capacity, const AesContext& ctx) {
    // Example: len 20 gives padded 32 and 12 zero bytes written at buf[20..31]. All checks come
    // before the memset, so a failure leaves buf untouched.
    size_t padded = AesPaddedLength(len);
    if (padded > capacity || !ctx.IsKeyed() || ctx.ForDecryption()) return 0;
    std::memset(buf + len, 0, padded - len);
    return AesEncryptBlocks(buf, padded, ctx) ? padded : 0;
}

size_t AesDecryptMessage(uint8_t* buf, size_t len, size_t capacity, const AesContext& ctx) {
    // Deciphers padded bytes, which can reach past len: len 20 deciphers 32 bytes. Keying and
    // direction are checked inside Run.
    size_t padded = AesPaddedLength(len);
    if (padded > capacity) return 0;
    return AesDecryptBlocks(buf, padded, ctx) ? padded : 0;
}

}  // namespace kestrel
