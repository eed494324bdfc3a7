#include "ozet/bcrypt.h"

#include <crypt.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "metin/gunluk.h"
#include "metin/hata.h"

namespace ozet {

void GuvenliRastgele(unsigned char* p, size_t n) {
  if (RAND_bytes(p, static_cast<int>(n)) != 1) {
    metin::Gunluk("güvenli rastgele kaynak okunamadı");
    std::abort();
  }
}

namespace {

// crypt_data is large (about 32 KiB): it lives on the heap, zeroed as crypt_rn wants.
std::unique_ptr<crypt_data> Alan() {
  auto cd = std::make_unique<crypt_data>();
  std::memset(cd.get(), 0, sizeof *cd);
  return cd;
}

}  // namespace

std::string Bcrypt(std::string_view parola, int maliyet, const Rastgele& rastgele) {
  if (parola.size() > BcryptEnCok) throw metin::Hata("bcrypt: password length exceeds 72 bytes");
  if (parola.find('\0') != std::string_view::npos) throw metin::Hata("bcrypt: password contains a NUL byte");
  unsigned char tuz[16];
  rastgele(tuz, sizeof tuz);
  char ayar[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2a$", static_cast<unsigned long>(maliyet), reinterpret_cast<const char*>(tuz),
                        sizeof tuz, ayar, sizeof ayar))
    throw metin::Hata("bcrypt tuzu üretilemedi");
  auto cd = Alan();
  std::string p(parola);
  const char* h = crypt_rn(p.c_str(), ayar, cd.get(), sizeof *cd);
  std::memset(p.data(), 0, p.size());
  if (!h || h[0] == '*') throw metin::Hata("parola özeti hesaplanamadı");
  return h;
}

std::string BcryptYeniden(std::string_view ozet, std::string_view parola) {
  if (ozet.size() != 60 || ozet.substr(0, 2) != "$2") return "";
  auto cd = Alan();
  std::string p(parola), o(ozet);
  // A password with a NUL byte still costs one hash, so it takes as long as any other.
  const char* h = crypt_rn(p.c_str(), o.c_str(), cd.get(), sizeof *cd);
  std::memset(p.data(), 0, p.size());
  if (!h || h[0] == '*' || parola.find('\0') != std::string_view::npos) return "";
  return h;
}

}  // namespace ozet
