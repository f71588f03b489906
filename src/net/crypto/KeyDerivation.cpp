// Network keys made from short texts, and the day's token.
#include "net/crypto/KeyDerivation.h"

#include <cstdio>
#include <ctime>

#include "net/crypto/HavalDigest.h"

namespace kestrel {

bool DeriveKey(const char* text, AesContext& enc, AesContext& dec) {
    uint8_t key[32];
    HavalDigest(text, key);
    // Short-circuit: when the encryption key fails, dec is not keyed at all; either failure resets
    // both contexts below, so they are never left half keyed.
    bool ok = AesSetEncryptKey(key, enc) && AesSetDecryptKey(key, dec);
    if (!ok) {
        enc = AesContext();
        dec = AesContext();
    }
    return ok;
}

std::string DateToken(int year, int month, int day) {
    char date[48];
    // %02d pads month and day to two digits, so month 3 prints as 03, while the year is printed
    // unpadded; the hashed text depends on this exact form.
    std::snprintf(date, sizeof date, "%d-%02d-%02d", year, month, day);
    uint8_t digest[32];
    HavalDigest(date, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(40);
    for (int i = 0; i < 20; ++i) {
        token += kHex[digest[i] >> 4];
        token += kHex[digest[i] & 0x0F];
    }
    return token;
}

std::string DateToken() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the adjustments; localtime_r is the POSIX
    // reentrant form and uses the process's local time zone.
    return DateToken(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace kestrel
