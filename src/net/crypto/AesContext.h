// AES-256 in electronic-codebook mode: one keyed context per direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrel {

inline constexpr int kAesBlockBytes = 16;
inline constexpr int kAesRounds = 14;

// One direction of AES-256 (encryption or decryption) with its expanded key.
// A default context is unkeyed: its block length and rounds read 0 and every
// block operation on it fails. Keying gives block length 16 and 14 rounds;
// keying again replaces the key. After keying the context is used read-only,
// and any number of threads may encipher or decipher with it at once; keying
// must not overlap use. Move-only.
class AesContext {
public:
    AesContext();
    ~AesContext();
    AesContext(AesContext&&) noexcept;
    AesContext& operator=(AesContext&&) noexcept;
    AesContext(const AesContext&) = delete;
    AesContext& operator=(const AesContext&) = delete;

    bool IsKeyed() const;
    // True when keyed for decryption, false when keyed for encryption or unkeyed.
    bool ForDecryption() const;
    int BlockLength() const;
    int Rounds() const;

private:
    friend bool AesSetEncryptKey(const uint8_t key[32], AesContext& ctx);
    friend bool AesSetDecryptKey(const uint8_t key[32], AesContext& ctx);
    friend bool AesEncryptBlocks(uint8_t* buf, size_t len, const AesContext& ctx);
    friend bool AesDecryptBlocks(uint8_t* buf, size_t len, const AesContext& ctx);
    friend bool AesEncryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext& ctx);
    friend bool AesDecryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext& ctx);

    bool SetKey(const uint8_t key[32], bool decrypt);
    bool Run(bool decrypt, const uint8_t* in, uint8_t* out, size_t len) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Expand a 256-bit key for the forward cipher or for the inverse cipher.
// Any thread, while no other thread uses ctx. False only when the cipher
// library cannot set up the context (ctx is then left unkeyed).
bool AesSetEncryptKey(const uint8_t key[32], AesContext& ctx);
bool AesSetDecryptKey(const uint8_t key[32], AesContext& ctx);

// One 16-byte block; in and out may be the same buffer. Any thread.
// False (out untouched) when ctx is not keyed for that direction.
bool AesEncryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext& ctx);
bool AesDecryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext& ctx);

// Each 16-byte block of buf[0, len) on its own, in place (no chaining).
// Any thread. False (buf untouched) when len is not a multiple of 16 or ctx
// is not keyed for that direction.
bool AesEncryptBlocks(uint8_t* buf, size_t len, const AesContext& ctx);
bool AesDecryptBlocks(uint8_t* buf, size_t len, const AesContext& ctx);

// A message length rounded up to whole cipher blocks.
constexpr size_t AesPaddedLength(size_t len) {
    return (len + kAesBlockBytes - 1) / kAesBlockBytes * kAesBlockBytes;
}

// Enciphers a len-byte message in place as AesPaddedLength(len) bytes: the
// pad bytes after the message are set to zero first, so buf must have room
// for them (capacity). Returns the enciphered length; 0 (buf untouched) when
// capacity is too small or ctx is not keyed for encryption. Any thread.
size_t AesEncryptMessage(uint8_t* buf, size_t len, size_t capacity, const AesContext& ctx);

// Deciphers the AesPaddedLength(len) bytes of a received message in place
// (the sender padded it to whole blocks); the true length is inside the
// message. Returns the deciphered length; 0 (buf untouched) when capacity is
// too small or ctx is not keyed for decryption. Any thread.
size_t AesDecryptMessage(uint8_t* buf, size_t len, size_t capacity, const AesContext& ctx);

}  // namespace kestrel
