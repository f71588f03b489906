// Network keys made from short texts, and the day's token.
#pragma once

#include <string>

#include "net/crypto/AesContext.h"

namespace kestrel {

// Keys both contexts with HavalDigest(text): enc for encryption, dec for
// decryption. Any thread, while no other thread uses enc or dec. False when a
// context cannot be keyed (both are then unkeyed).
bool DeriveKey(const char* text, AesContext& enc, AesContext& dec);

// The 40-character token of a day: HavalDigest of "%d-%02d-%02d" (year,
// month, day), its first 20 bytes as lower-case hexadecimal.
// Any thread.
std::string DateToken(int year, int month, int day);
// The token of today's local date.
std::string DateToken();

}  // namespace kestrel
