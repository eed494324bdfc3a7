/*
 * Stores panel users and their sessions, and checks passwords and session tokens against what is
 * stored. A sign-in goes through CheckPassword, then NewSession, which hands the raw token to the
 * caller and writes only its hash; later requests hash the token they bring and look up that hash.
 * The clock, random source and bcrypt cost are read from one shared Ortam, which OrtamDegistir
 * swaps for a scope. Hazirla should run before the first sign-in, because the dummy hash is
 * otherwise computed inside it.
 */
#include "auth/auth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "db/db.h"
#include "ozet/bcrypt.h"
#include "metin/gunluk.h"

namespace auth {

namespace {

// Built on first use, so it needs no start-up order. Nothing locks it: a swap must not overlap a
// read from another thread.
Ortam& Gecerli() {
  static Ortam o = VarsayilanOrtam();
  return o;
}

// Without fresh randomness no token may be made; stopping is the only safe answer.
void GuvenliRastgele(unsigned char* p, size_t n) { ozet::GuvenliRastgele(p, n); }

std::string Base64URL(const unsigned char* p, size_t n) {
  // EVP_EncodeBlock also writes a closing NUL that its return value leaves out, hence the extra
  // byte. For 32 input bytes the buffer is 45, m is 44, and 43 characters remain once the one '='
  // is dropped.
  std::string s(4 * ((n + 2) / 3) + 1, '\0');
  int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()), p, static_cast<int>(n));
  s.resize(static_cast<size_t>(m));
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return s;
}

// The dummy hash: only ever compared against, never matched on purpose.
const std::string& SahteOzet() {
  static std::once_flag bir;
  static std::string o;
  // If hashing throws, the flag stays unset and the next call tries again. Once made, the hash
  // keeps the cost in force at that moment.
  std::call_once(bir, [] { o = HashPassword("norvik-sahte-parola"); });
  return o;
}

// Columns are read by position, so the order here must match the SELECT lists of kUserByName and
// kUserByID; change all three together.
User SatirdanUser(const db::Satir& r) {
  User u;
  u.ID = r.Int(0);
  u.AccountID = r.Int(1);
  u.Username = r.Metin(2);
  u.PasswordHash = r.Metin(3);
  u.Role = r.Metin(4);
  u.TOTPSecret = r.Metin(5);
  u.TOTPEnabled = r.Bool(6);
  u.TOTPLastStep = r.Int(7);
  u.TOTPPending = r.Metin(8);
  return u;
}

// Whole texts, so the statement store finds them without building a string.
constexpr std::string_view kUserByName =
    "SELECT id, account_id, username, password_hash, role, totp_secret, totp_enabled, totp_last_step, "
    "totp_pending FROM users WHERE username = ?";
constexpr std::string_view kUserByID =
    "SELECT id, account_id, username, password_hash, role, totp_secret, totp_enabled, totp_last_step, "
    "totp_pending FROM users WHERE id = ?";

}  // namespace

Ortam VarsayilanOrtam() {
  Ortam o;
  o.simdi = [] { return std::chrono::system_clock::now(); };
  o.rastgele = GuvenliRastgele;
  o.bcrypt_maliyet = 12;
  return o;
}

const Ortam& Simdiki() { return Gecerli(); }

// Functions left empty are taken from the seams in force, so a caller can replace just one. The
// cost has no such fallback: an Ortam that doesn't set it brings 12.
OrtamDegistir::OrtamDegistir(Ortam yeni) : eski_(Gecerli()) {
  if (!yeni.simdi) yeni.simdi = eski_.simdi;
  if (!yeni.rastgele) yeni.rastgele = eski_.rastgele;
  Gecerli() = std::move(yeni);
}
// Nested swaps must end in reverse order, or an outer value is put back too early.
OrtamDegistir::~OrtamDegistir() { Gecerli() = std::move(eski_); }

int64_t SimdiUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(Simdiki().simdi().time_since_epoch()).count();
}

bool GecerliKullaniciAdi(std::string_view ad) {
  if (ad.size() < 3 || ad.size() > 32) return false;
  if (ad[0] < 'a' || ad[0] > 'z') return false;
  for (char c : ad.substr(1)) {
    bool iyi = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!iyi) return false;
  }
  return true;
}

std::string HashPassword(std::string_view parola) {
  // The limit counts bytes, not letters: 36 two-byte UTF-8 letters fit exactly, 37 are refused.
  if (parola.size() > ozet::BcryptEnCok) throw metin::Hata("parola en fazla 72 bayt olabilir");
  // crypt() reads a C string: a NUL byte would silently cut the password.
  if (parola.find('\0') != std::string_view::npos) throw metin::Hata("parola NUL baytı içeremez");
  return ozet::Bcrypt(parola, Simdiki().bcrypt_maliyet, Simdiki().rastgele);
}

bool ComparePassword(std::string_view ozet_, std::string_view parola) {
  std::string h = ozet::BcryptYeniden(ozet_, parola);
  // The empty check comes first because an empty result would otherwise equal an empty stored
  // hash.
  return !h.empty() && EsitSabitZaman(h, ozet_);
}

void Hazirla() { (void)SahteOzet(); }

void CreateUser(db::DB& d, std::string_view ad, std::string_view parola) {
  std::string h = HashPassword(parola);
  d.Exec("INSERT INTO users (account_id, username, password_hash) VALUES (1, ?, ?)", ad, h);
}

User UserByName(db::DB& d, std::string_view ad) {
  auto r = d.QueryRow(kUserByName, ad);
  if (!r) throw Bulunamadi();
  return SatirdanUser(*r);
}

User UserByID(db::DB& d, int64_t id) {
  auto r = d.QueryRow(kUserByID, id);
  if (!r) throw Bulunamadi();
  return SatirdanUser(*r);
}

std::optional<User> CheckPassword(db::DB& d, std::string_view ad, std::string_view parola) {
  std::optional<User> u;
  // A database error lands in the same branch as an unknown name. The comparison against the dummy
  // hash there costs about as much as a real one, so the reply time doesn't tell whether the name
  // exists.
  try {
    u = UserByName(d, ad);
  } catch (...) {
    (void)ComparePassword(SahteOzet(), parola);
    return std::nullopt;
  }
  if (!ComparePassword(u->PasswordHash, parola)) return std::nullopt;
  return u;
}

void ChangeUsername(db::DB& d, int64_t id, std::string_view yeni) {
  if (!GecerliKullaniciAdi(yeni)) throw metin::Hata("geçersiz kullanıcı adı");
  int64_t n = 0;
  try {
    auto r = d.QueryRow("SELECT COUNT(*) FROM users WHERE username = ? AND id != ?", yeni, id);
    if (r) n = r->Int(0);
  } catch (...) {
    // A failed count is taken as no clash; the UPDATE below then decides, and its error reaches
    // the caller.
    n = 0;
  }
  if (n > 0) throw KullaniciAdiKullaniliyor();
  d.Exec("UPDATE users SET username = ? WHERE id = ?", yeni, id);
}

void ChangePassword(db::DB& d, int64_t id, std::string_view parola, std::string_view simdiki_token) {
  // Hashing comes first, so a refused password leaves both tables untouched.
  std::string h = HashPassword(parola);
  d.Exec("UPDATE users SET password_hash = ? WHERE id = ?", h, id);
  d.Exec("DELETE FROM sessions WHERE user_id = ? AND token_hash != ?", id, hashToken(simdiki_token));
}

YeniOturum NewSession(db::DB& d, int64_t kullanici, std::string_view asama) {
  // Any stage other than StageTam gets the short lifetime.
  const int64_t omur = asama == StageTam ? TamOmru : ParolaOmru;
  YeniOturum o;
  o.token = randomToken();
  o.bitis = Simdiki().simdi() + std::chrono::seconds(omur);
  std::string csrf = randomToken();
  // The row holds whole seconds while the returned expiry keeps the fraction. A full session begun
  // at 1000.7 returns 44200.7 and stores 44200.
  int64_t bitis = std::chrono::duration_cast<std::chrono::seconds>(o.bitis.time_since_epoch()).count();
  d.Exec("INSERT INTO sessions (token_hash, user_id, stage, csrf, expires_at) VALUES (?, ?, ?, ?, ?)",
         hashToken(o.token), kullanici, asama, csrf, bitis);
  return o;
}

Session GetSession(db::DB& d, std::string_view token) { return GetSessionByHash(d, hashToken(token)); }

Session GetSessionByHash(db::DB& d, std::string_view ozet) {
  // A session whose expires_at equals the current second is already dead here, which matches the
  // <= in PurgeExpiredSessions.
  auto r = d.QueryRow("SELECT user_id, stage, csrf FROM sessions WHERE token_hash = ? AND expires_at > ?", ozet,
                      SimdiUnix());
  if (!r) throw Bulunamadi();
  return Session{r->Int(0), r->Metin(1), r->Metin(2)};
}

void DeleteSession(db::DB& d, std::string_view token) noexcept {
  try {
    d.Exec("DELETE FROM sessions WHERE token_hash = ?", hashToken(token));
  } catch (...) {
  }
}

void PurgeExpiredSessions(db::DB& d) noexcept {
  try {
    d.Exec("DELETE FROM sessions WHERE expires_at <= ?", SimdiUnix());
  } catch (...) {
  }
}

std::string randomToken() {
  unsigned char b[32];
  Simdiki().rastgele(b, sizeof b);
  return Base64URL(b, sizeof b);
}

std::string hashToken(std::string_view token) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Every signed-in request hashes its cookie: the algorithm is looked up
  // once, not by EVP_sha256's implicit fetch on each call.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_Digest(token.data(), token.size(), md, &n, sha256 ? sha256 : EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (unsigned i = 0; i < n; ++i) {
    s += hex[md[i] >> 4];
    s += hex[md[i] & 15];
  }
  return s;
}

bool EsitSabitZaman(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char f = 0;
  // Differences are gathered without leaving the loop early, so the time taken doesn't show where
  // the first differing byte is.
  for (size_t i = 0; i < a.size(); ++i) f |= static_cast<unsigned char>(a[i] ^ b[i]);
  return f == 0;
}

}  // namespace auth
