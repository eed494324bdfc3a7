/*
 * Creates and checks time-based one-time codes and keeps their secrets in the users table.
 * Enrolment runs from PendingTOTP, which stores a secret and draws its QR picture, to VerifyTOTP,
 * which accepts a code, enables the factor and records the time step used. Replacing a secret goes
 * through a separate pending column: StartTOTPChange fills it, ConfirmTOTPChange moves it into
 * place after a matching code, and CancelTOTPChange empties it. Both checks accept the previous,
 * current and next step, and the recorded step keeps VerifyTOTP from taking a code twice.
 */
#include "auth/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "db/db.h"

namespace auth {

namespace {

constexpr char kAlfabe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr int kQRBoyut = 220;
constexpr int kSessizBolge = 4;  // modules of white border scanners need

// Works byte by byte, so a UTF-8 letter becomes several escapes. Bytes in izinli stay as they are:
// "a b:c" with ":@" gives "a%20b:c".
std::string YuzdeKacis(std::string_view s, std::string_view izinli) {
  static const char hex[] = "0123456789ABCDEF";
  std::string o;
  for (unsigned char c : s) {
    bool serbest = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == '_' || c == '~' || izinli.find(static_cast<char>(c)) != std::string_view::npos;
    if (serbest) {
      o += static_cast<char>(c);
    } else {
      o += '%';
      o += hex[c >> 4];
      o += hex[c & 15];
    }
  }
  return o;
}

std::string Base64(const std::string& b) {
  std::string s(4 * ((b.size() + 2) / 3) + 1, '\0');
  int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()),
                          reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size()));
  s.resize(static_cast<size_t>(m));
  return s;
}

struct QRSil {
  void operator()(QRcode* q) const { QRcode_free(q); }
};

void PNGYaz(png_structp p, png_bytep veri, png_size_t n) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(p));
  out->append(reinterpret_cast<const char*>(veri), n);
}
// The output is a string, so there is nothing to flush. It is passed instead of null because
// libpng would then install its own flush, which takes the io pointer for a FILE.
void PNGBosalt(png_structp) {}

// A grey-scale PNG of the symbol with its quiet zone, scaled to 220x220.
std::string PNG(const QRcode& q) {
  // The border is added on both sides: a symbol 29 modules wide becomes 37.
  const int modul = q.width + 2 * kSessizBolge;
  std::string out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!p) throw metin::Hata("PNG kodlayıcı başlatılamadı");
  png_infop info = png_create_info_struct(p);
  if (!info) {
    png_destroy_write_struct(&p, nullptr);
    throw metin::Hata("PNG kodlayıcı başlatılamadı");
  }
  // Allocated before setjmp, since a longjmp would skip the destructor of an object created after
  // it.
  std::vector<png_byte> satir(kQRBoyut);
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    throw metin::Hata("PNG yazılamadı");
  }
  png_set_write_fn(p, &out, PNGYaz, PNGBosalt);
  png_set_IHDR(p, info, kQRBoyut, kQRBoyut, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  for (int y = 0; y < kQRBoyut; ++y) {
    // Integer scaling from pixel to module. With 37 modules, row 110 gives 110 * 37 / 220 = 18,
    // less 4 is module 14, the middle of 29. Row 0 gives -4, which is border and stays white.
    int my = y * modul / kQRBoyut - kSessizBolge;
    for (int x = 0; x < kQRBoyut; ++x) {
      int mx = x * modul / kQRBoyut - kSessizBolge;
      // The range tests must precede the array access, as border pixels have indexes outside the
      // symbol. Only the lowest bit of a libqrencode module says black; the others carry other
      // flags.
      bool siyah = mx >= 0 && my >= 0 && mx < q.width && my < q.width && (q.data[my * q.width + mx] & 1);
      satir[static_cast<size_t>(x)] = siyah ? 0 : 255;
    }
    png_write_row(p, satir.data());
  }
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return out;
}

}  // namespace

// Bytes enter at the low end of tampon and leave five bits at a time from the top of the unread
// ones. The byte 0x66 gives 01100, 'M', and its last three bits 110 are filled with zeros to
// 11000, 'Y'. Old bits that shift out of the 32 are already written.
std::string Base32(const std::vector<unsigned char>& b) {
  std::string s;
  uint32_t tampon = 0;
  int bit = 0;
  for (unsigned char c : b) {
    tampon = (tampon << 8) | c;
    bit += 8;
    while (bit >= 5) {
      s += kAlfabe[(tampon >> (bit - 5)) & 31];
      bit -= 5;
    }
  }
  if (bit > 0) s += kAlfabe[(tampon << (5 - bit)) & 31];
  return s;
}

std::vector<unsigned char> decodeSecret(std::string_view secret) {
  std::vector<unsigned char> o;
  uint32_t tampon = 0;
  int bit = 0;
  for (char c : secret) {
    // strchr also finds the closing NUL of kAlfabe, so a zero byte must be ruled out first.
    // Lower-case letters and '=' are refused as well.
    const char* p = c ? std::strchr(kAlfabe, c) : nullptr;
    if (!p) return {};
    tampon = (tampon << 5) | static_cast<uint32_t>(p - kAlfabe);
    bit += 5;
    if (bit >= 8) {
      o.push_back(static_cast<unsigned char>((tampon >> (bit - 8)) & 0xff));
      bit -= 8;
    }
  }
  // Unpadded base32 only ends after 0, 2, 4, 5 or 7 characters of a group,
  // and the unused low bits must be zero.
  size_t kalan = secret.size() % 8;
  if (kalan == 1 || kalan == 3 || kalan == 6) return {};
  // Gives each byte string a single spelling: "MY" decodes to 0x66 with 00 left over, while "MZ"
  // leaves 01 and is refused.
  if (bit > 0 && (tampon & ((1u << bit) - 1)) != 0) return {};
  return o;
}

// Plain division would put -1 in step 0; here it gives -((1 + 29) / 30) = -1, and -31 gives -2.
int64_t TOTPAdim(int64_t unix) {
  // Floor division, also before 1970.
  return unix >= 0 ? unix / 30 : -((-unix + 29) / 30);
}

std::optional<std::string> TOTPKod(std::string_view secret, int64_t unix) {
  auto anahtar = decodeSecret(secret);
  if (anahtar.empty()) return std::nullopt;
  uint64_t adim = static_cast<uint64_t>(TOTPAdim(unix));
  unsigned char sayac[8];
  // The step is written as eight bytes, highest first, as the standard's counter requires.
  for (int i = 7; i >= 0; --i) {
    sayac[i] = static_cast<unsigned char>(adim & 0xff);
    adim >>= 8;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!HMAC(EVP_sha1(), anahtar.data(), static_cast<int>(anahtar.size()), sayac, sizeof sayac, md, &n) || n < 20)
    return std::nullopt;
  // The low four bits of the last byte choose where to read, 0 to 15, so the four bytes end at
  // index 18 at most and fit the 20 of SHA-1.
  int ofs = md[n - 1] & 0x0f;
  uint32_t v = (static_cast<uint32_t>(md[ofs] & 0x7f) << 24) | (static_cast<uint32_t>(md[ofs + 1]) << 16) |
               (static_cast<uint32_t>(md[ofs + 2]) << 8) | md[ofs + 3];
  // The padding keeps leading zeros: 1000042 becomes "000042", so a code has the six characters
  // the callers test for.
  return fmt::format("{:06d}", v % 1000000);
}

std::string YeniSecret() {
  // 20 bytes are 160 bits, exactly 32 base32 characters with none left over.
  std::vector<unsigned char> b(20);
  Simdiki().rastgele(b.data(), b.size());
  return Base32(b);
}

std::string KeyURI(std::string_view hesap, std::string_view secret) {
  std::string etiket = std::string(TOTPIssuer) + ":" + std::string(hesap);
  std::string issuer = YuzdeKacis(TOTPIssuer, "");
  return "otpauth://totp/" + YuzdeKacis(etiket, ":@") + "?algorithm=SHA1&digits=6&issuer=" + issuer +
         "&period=30&secret=" + YuzdeKacis(secret, "");
}

std::string qrPNG(std::string_view hesap, std::string_view secret) {
  // The picture carries the key rebuilt from the secret's bytes.
  std::string uri = KeyURI(hesap, Base32(decodeSecret(secret)));
  // Version 0 lets the library pick the smallest symbol that fits. The owner frees it even when
  // PNG throws.
  std::unique_ptr<QRcode, QRSil> q(QRcode_encodeString(uri.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!q) throw metin::Hata(fmt::format("QR kodu üretilemedi: {}", std::strerror(errno)));
  return Base64(PNG(*q));
}

TOTPKurulum PendingTOTP(db::DB& d, User& u) {
  // A secret already on the user is shown again, so reopening the enrolment page doesn't
  // invalidate a key that was already scanned.
  if (u.TOTPSecret.empty()) {
    std::string s = YeniSecret();
    d.Exec("UPDATE users SET totp_secret = ? WHERE id = ? AND totp_enabled = 0", s, u.ID);
    u.TOTPSecret = s;
  }
  return TOTPKurulum{u.TOTPSecret, qrPNG(u.Username, u.TOTPSecret)};
}

bool VerifyTOTP(db::DB& d, const User& u, std::string_view kod) {
  if (u.TOTPSecret.empty() || kod.size() != 6) return false;
  const int64_t simdi = SimdiUnix();
  for (int64_t ofs : {-30, 0, 30}) {
    const int64_t t = simdi + ofs;
    const int64_t adim = TOTPAdim(t);
    // Steps up to the last accepted one are spent. With TOTPLastStep 100 and the clock in step
    // 100, only the code of step 101 is still tried.
    if (adim <= u.TOTPLastStep) continue;
    auto beklenen = TOTPKod(u.TOTPSecret, t);
    if (!beklenen) return false;
    if (!EsitSabitZaman(*beklenen, kod)) continue;
    try {
      // The step is tested again in the row because u may be stale: of two requests bringing the
      // same code, one changes the row and the other gets false.
      auto s = d.Exec("UPDATE users SET totp_enabled = 1, totp_last_step = ? WHERE id = ? AND totp_last_step < ?",
                      adim, u.ID, adim);
      return s.degisen == 1;
    } catch (...) {
      return false;
    }
  }
  return false;
}

// The secret in force stays valid until ConfirmTOTPChange; starting again replaces the earlier
// pending one.
void StartTOTPChange(db::DB& d, User& u) {
  std::string s = YeniSecret();
  d.Exec("UPDATE users SET totp_pending = ? WHERE id = ?", s, u.ID);
  u.TOTPPending = s;
}

TOTPKurulum PendingTOTPChange(db::DB&, const User& u) {
  if (u.TOTPPending.empty()) throw Bulunamadi();
  return TOTPKurulum{u.TOTPPending, qrPNG(u.Username, u.TOTPPending)};
}

bool ConfirmTOTPChange(db::DB& d, const User& u, std::string_view kod, std::string_view simdiki_token) {
  if (u.TOTPPending.empty() || kod.size() != 6) return false;
  const int64_t simdi = SimdiUnix();
  std::optional<int64_t> adim;
  for (int64_t ofs : {-30, 0, 30}) {
    auto beklenen = TOTPKod(u.TOTPPending, simdi + ofs);
    if (!beklenen) return false;
    if (EsitSabitZaman(*beklenen, kod)) {
      adim = TOTPAdim(simdi + ofs);
      break;
    }
  }
  if (!adim) return false;
  try {
    // In standard SQL the right-hand sides see the old row, so totp_secret receives the pending
    // value before it is emptied. Comparing totp_pending makes the update miss if the change was
    // cancelled or restarted since u was read.
    auto s = d.Exec(
        "UPDATE users SET totp_secret = totp_pending, totp_pending = '', totp_enabled = 1, totp_last_step = ? "
        "WHERE id = ? AND totp_pending = ?",
        *adim, u.ID, u.TOTPPending);
    if (s.degisen != 1) return false;
  } catch (...) {
    return false;
  }
  // The new secret is already in force here, so a failed clean-up of the other sessions doesn't
  // turn the result into a failure.
  try {
    d.Exec("DELETE FROM sessions WHERE user_id = ? AND token_hash != ?", u.ID, hashToken(simdiki_token));
  } catch (...) {
  }
  return true;
}

void CancelTOTPChange(db::DB& d, int64_t kullanici) noexcept {
  try {
    d.Exec("UPDATE users SET totp_pending = '' WHERE id = ?", kullanici);
  } catch (...) {
  }
}

void ResetTOTP(db::DB& d, std::string_view ad) {
  // The step is cleared with the secret, so the replay guard doesn't hold back the first code of
  // the next enrolment.
  auto s = d.Exec("UPDATE users SET totp_secret = '', totp_enabled = 0, totp_last_step = 0 WHERE username = ?", ad);
  if (s.degisen == 0) throw Bulunamadi();
  d.Exec("DELETE FROM sessions WHERE user_id = (SELECT id FROM users WHERE username = ?)", ad);
}

}  // namespace auth
