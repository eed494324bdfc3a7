#pragma once
// Panel users, bcrypt passwords, staged sessions and form tokens. No state of
// its own: everything lives in the `users` and `sessions` tables.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/ortam.h"
#include "metin/hata.h"

namespace db {
class DB;
}

namespace auth {

// "bulunamadı": no such user, no live session, no pending change.
class Bulunamadi : public metin::Hata {
 public:
  Bulunamadi() : metin::Hata("bulunamadı") {}
};
// "bu kullanıcı adı kullanılıyor" (ChangeUsername).
class KullaniciAdiKullaniliyor : public metin::Hata {
 public:
  KullaniciAdiKullaniliyor() : metin::Hata("bu kullanıcı adı kullanılıyor") {}
};

struct User {
  int64_t ID = 0;
  int64_t AccountID = 0;
  std::string Username;
  std::string PasswordHash;
  std::string Role;
  std::string TOTPSecret;
  bool TOTPEnabled = false;
  int64_t TOTPLastStep = 0;
  std::string TOTPPending;
};

struct Session {
  int64_t UserID = 0;
  std::string Stage;
  std::string CSRF;
};

inline constexpr std::string_view StageParola = "parola";
inline constexpr std::string_view StageTam = "tam";
inline constexpr int64_t ParolaOmru = 300;    // seconds at the stage parola
inline constexpr int64_t TamOmru = 43200;     // seconds at the stage tam

// ^[a-z][a-z0-9_-]{2,31}$
bool GecerliKullaniciAdi(std::string_view ad);

// bcrypt ($2a$, the cost of the seams). Throws for a password over 72 bytes.
std::string HashPassword(std::string_view parola);
// Compares a password with a bcrypt hash; a malformed hash is a mismatch.
bool ComparePassword(std::string_view ozet, std::string_view parola);
// Computes the dummy hash once (call at start so no sign-in pays for it).
void Hazirla();

// Throws the hashing error or the insert's error (a duplicate name fails on
// the unique column with db::Hata).
void CreateUser(db::DB& d, std::string_view ad, std::string_view parola);
// Throw Bulunamadi, or the database error.
User UserByName(db::DB& d, std::string_view ad);
User UserByID(db::DB& d, int64_t id);
// The user on a match; none for a wrong password, an unknown name or any
// error, after exactly one bcrypt comparison either way.
std::optional<User> CheckPassword(db::DB& d, std::string_view ad, std::string_view parola);
// Throws "geçersiz kullanıcı adı", KullaniciAdiKullaniliyor or the update's error.
void ChangeUsername(db::DB& d, int64_t id, std::string_view yeni);
// Ends every other session of the user (all of them for an empty token).
// Throws the hashing error (nothing changed), the update's error, or the
// delete's error (the new password is then in force).
void ChangePassword(db::DB& d, int64_t id, std::string_view parola, std::string_view simdiki_token);

struct YeniOturum {
  std::string token;  // the cookie value; stored nowhere
  Zaman bitis;        // exact expiry (the cookie's Expires)
};
// Throws the insert's error.
YeniOturum NewSession(db::DB& d, int64_t kullanici, std::string_view asama);
// Throws Bulunamadi for an unknown or expired token, or the database error.
Session GetSession(db::DB& d, std::string_view token);
// The same lookup by the token's hash (hashToken), for callers that hash
// before they take the database.
Session GetSessionByHash(db::DB& d, std::string_view ozet);
void DeleteSession(db::DB& d, std::string_view token) noexcept;
void PurgeExpiredSessions(db::DB& d) noexcept;

// 32 secure random bytes, unpadded URL-safe base64 (43 characters).
std::string randomToken();
// Lower-case hex SHA-256 of the text (64 characters).
std::string hashToken(std::string_view token);
// Equal length and every byte equal, in time independent of the contents.
bool EsitSabitZaman(std::string_view a, std::string_view b);

}  // namespace auth
