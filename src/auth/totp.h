#pragma once
// The second factor: RFC 6238 codes (SHA-1, 6 digits, 30 s), enrolment with
// a QR picture, the replay guard and the change through a pending secret.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth.h"

namespace auth {

inline constexpr std::string_view TOTPIssuer = "NORVIKANT Panel";

struct TOTPKurulum {
  std::string secret;  // base32, 32 characters
  std::string qr;      // PNG picture, standard base64 with padding
};

TOTPKurulum PendingTOTP(db::DB& d, User& u);
bool VerifyTOTP(db::DB& d, const User& u, std::string_view kod);
void StartTOTPChange(db::DB& d, User& u);
// Throws Bulunamadi when no change is pending.
TOTPKurulum PendingTOTPChange(db::DB& d, const User& u);
bool ConfirmTOTPChange(db::DB& d, const User& u, std::string_view kod, std::string_view simdiki_token);
void CancelTOTPChange(db::DB& d, int64_t kullanici) noexcept;
// Throws Bulunamadi for an unknown name, or the database error.
void ResetTOTP(db::DB& d, std::string_view ad);

// A fresh 20-byte secret in base32 (no padding).
std::string YeniSecret();
// otpauth://totp/<issuer>:<account>?algorithm=SHA1&digits=6&issuer=...&period=30&secret=...
std::string KeyURI(std::string_view hesap, std::string_view secret);
std::string qrPNG(std::string_view hesap, std::string_view secret);
// Base32 (standard alphabet, no padding); empty for malformed text.
std::vector<unsigned char> decodeSecret(std::string_view secret);
std::string Base32(const std::vector<unsigned char>& b);
// The 6-digit code of a secret at a Unix time; none for a malformed secret.
std::optional<std::string> TOTPKod(std::string_view secret, int64_t unix);
// Unix time / 30, rounded down.
int64_t TOTPAdim(int64_t unix);

}  // namespace auth
