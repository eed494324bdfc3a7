#pragma once
// bcrypt password hashes ($2a$), shared by the panel's sign-in and the agent's
// mail users file. Depends on nothing but libcrypt and the random source.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ozet {

// Fills the buffer with secure random bytes.
using Rastgele = std::function<void(unsigned char*, size_t)>;

// OpenSSL's RAND_bytes; a failure ends the process (no salt without fresh randomness).
void GuvenliRastgele(unsigned char* p, size_t n);

inline constexpr size_t BcryptEnCok = 72;

// The standard 60-character "$2a$<cost>$..." text. Throws metin::Hata
// "bcrypt: password length exceeds 72 bytes" for a longer password; a NUL
// byte, which crypt would cut the password at, is refused as well.
std::string Bcrypt(std::string_view parola, int maliyet, const Rastgele& rastgele = GuvenliRastgele);

// The hash of the password under the salt and cost of `ozet`, for the caller
// to compare in constant time; empty for a malformed hash or a NUL byte.
std::string BcryptYeniden(std::string_view ozet, std::string_view parola);

}  // namespace ozet
