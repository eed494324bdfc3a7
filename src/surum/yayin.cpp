/*
 * Turns manifest bytes and a detached signature into a release record, or throws at the first
 * check that fails. coz decodes the key and the signature, verifies the signature over the raw
 * bytes, and only then parses the JSON and tests the fields against fixed patterns. Yeni orders
 * two versions numerically and applies the same version pattern, so it can read the version of any
 * record coz returned.
 */
#include "surum/yayin.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <optional>
#include <regex>

#include "metin/hata.h"
#include "metin/metin.h"

namespace surum {

namespace {

const std::regex& SurumRe() {
  // At most four digits per part keeps each number at 9999 or less, so stoi in Yeni cannot throw.
  static const std::regex re(R"(^[0-9]{1,4}\.[0-9]{1,4}\.[0-9]{1,4}$)");
  return re;
}
const std::regex& PaketRe() {
  static const std::regex re(R"(^norvik-panel-[0-9]{1,4}\.[0-9]{1,4}\.[0-9]{1,4}\.tar\.gz$)");
  return re;
}
const std::regex& OzetRe() {
  static const std::regex re(R"(^[0-9a-f]{64}$)");
  return re;
}
// Built when the program starts rather than on the first check.
[[maybe_unused]] const bool derlendi = (SurumRe(), PaketRe(), OzetRe(), true);

bool Uyar(std::string_view s, const std::regex& re) {
  return std::regex_match(s.begin(), s.end(), re);
}

// Standard base64 with padding: the whole text must be quads of the alphabet
// with at most two '=' at the very end. Nothing else is tolerated.
std::optional<std::string> Base64Coz(std::string_view s) {
  // Characters outside the alphabet stay -1. That includes '=', so padding in a wrong place fails
  // the same test as a stray byte.
  static const auto tablo = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    const char* alfabe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alfabe[i])] = static_cast<int8_t>(i);
    return t;
  }();
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    bool son = i + 4 == s.size();
    int dolgu = 0;
    uint32_t deger = 0;
    for (size_t k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      // Padding counts only as the third or fourth character of the last quad. Its shift keeps the
      // other bits in place: "TQ==" gives 19 and 16, the top byte is 77, and the result is "M".
      if (c == '=' && son && k >= 2) {
        ++dolgu;
        deger <<= 6;
        continue;
      }
      if (dolgu > 0 || tablo[c] < 0) return std::nullopt;  // data after '=' or a stray byte
      deger = (deger << 6) | static_cast<uint32_t>(tablo[c]);
    }
    out.push_back(static_cast<char>(deger >> 16));
    if (dolgu < 2) out.push_back(static_cast<char>((deger >> 8) & 0xff));
    if (dolgu < 1) out.push_back(static_cast<char>(deger & 0xff));
  }
  return out;
}

struct PkeySil {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxSil {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// Plain Ed25519 (no pre-hash, no context) over the bytes exactly as given.
bool Ed25519Dogrula(const std::string& anahtar, const std::string& imza, std::string_view veri) {
  std::unique_ptr<EVP_PKEY, PkeySil> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(anahtar.data()),
      anahtar.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxSil> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  // The call returns 0 for a mismatch and can be negative for other errors, so only exactly 1
  // means verified.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(imza.data()),
                          imza.size(), reinterpret_cast<const unsigned char*>(veri.data()),
                          veri.size()) == 1;
}

}  // namespace

const char* YayinAnahtari() { return NORVIK_YAYIN_ANAHTARI; }
const char* YayinAdresi() { return NORVIK_YAYIN_ADRESI; }

Yayin coz(std::string_view manifest, std::string_view imza, std::string_view anahtar) {
  if (anahtar.empty()) throw metin::Hata("bu derlemede sürüm anahtarı yok");
  auto acik = Base64Coz(anahtar);
  if (!acik || acik->size() != 32) throw metin::Hata("programdaki açık anahtar geçersiz");

  const char* dogrulanamadi = "sürüm bilgisinin imzası doğrulanamadı";
  // Trimmed first, because the decoder rejects a trailing newline.
  auto ham_imza = Base64Coz(metin::Kirp(imza));
  if (!ham_imza) throw metin::Hata(dogrulanamadi);
  if (!Ed25519Dogrula(*acik, *ham_imza, manifest)) throw metin::Hata(dogrulanamadi);

  Yayin y;
  try {
    metin::json::parse(manifest).get_to(y);
  } catch (const std::exception&) {
    throw metin::Hata("sürüm bilgisi okunamadı");
  }

  // The file name is rebuilt from the version, so a record for 1.2.3 cannot name the package of
  // 1.2.4.
  bool gecerli = Uyar(y.Surum, SurumRe()) && Uyar(y.Dosya, PaketRe()) &&
                 y.Dosya == "norvik-panel-" + y.Surum + ".tar.gz" && Uyar(y.SHA256, OzetRe()) &&
                 y.Boyut > 0;
  if (!gecerli) throw metin::Hata("sürüm bilgisi geçersiz");
  return y;
}

bool Yeni(std::string_view a, std::string_view b) {
  if (!Uyar(a, SurumRe()) || !Uyar(b, SurumRe())) return false;
  auto pa = metin::Bol(a, '.');
  auto pb = metin::Bol(b, '.');
  for (size_t i = 0; i < 3; ++i) {
    // Compared as numbers from left to right: 1.10.0 is newer than 1.9.0 because 10 > 9, though as
    // text it would sort lower.
    int x = std::stoi(pa[i]), y = std::stoi(pb[i]);
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace surum
