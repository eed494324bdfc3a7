// Feeds arbitrary bytes to the protocol's decoders and rules. Whatever decodes
// is validated, written again and read back; the second reading must equal the
// first. Any crash, sanitizer report or mismatch stops the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "ajanproto/kayitlar.h"
#include "metin/hata.h"

using namespace ajanproto;

namespace {

void Dur(const char* neden) {
  std::fprintf(stderr, "tutarsızlık: %s\n", neden);
  std::abort();
}

void Kurallar(std::string_view s) {
  (void)ValidDomain(s);
  (void)ValidAltAlan(s);
  (void)ValidName(s);
  (void)ValidPanelURL(s);
  (void)ValidPostaAd(s);
  (void)ValidAdres(s);
  (void)ValidParola(s);
  (void)ValidGonderimKimlik(s);
  (void)MetinUygun(s);
  (void)IPAdresi(s);
  std::string n = NormalizeDomain(s);
  (void)ValidDomain(n);
  if (auto p = CleanPath(s)) {
    if (p->empty() || CleanPath(*p) != p) Dur("CleanPath sabit değil");
  }
  (void)AppKomutMetni(s, s);
  (void)Cron{std::string(s), std::string(s)}.Validate();
  Uygulama u{std::string(s), "", std::string(s), std::string(s), {{std::string(s), std::string(s)}}};
  (void)u.Validate();
  (void)OtomatikYanit{std::string(s), std::string(s), std::string(s), std::string(s)}.Validate();
  (void)PostaKaynak{std::string(s), 1, std::string(s), std::string(s)}.Validate();
  SSLBilgi b;
  b.Adlar = std::vector<std::string>{std::string(s)};
  if (!b.Kapsar(s)) Dur("Kapsar");

  // The hand-made matchers against the pattern texts, on short inputs where
  // std::regex stays cheap.
  if (s.size() <= 80) {
    static const Desen desenler[] = {PHPRe,      NodeRe,      PythonRe,     DBEkRe,
                                     YedekIDRe,  ModRe,       CronAlanRe,   EtiketRe,
                                     EnvAdRe,    AppKlasorRe, PanelURLRe,   KutuKimlikRe,
                                     SiteKimlikRe, YerelParcaRe, PostaAdRe, DomainRe};
    static const std::vector<std::regex> ifadeler = [] {
      std::vector<std::regex> v;
      for (const auto& d : desenler) v.emplace_back(d.Kalip);
      return v;
    }();
    std::string t(s);
    for (size_t i = 0; i < std::size(desenler); ++i)
      if (desenler[i](t) != std::regex_match(t, ifadeler[i])) Dur(desenler[i].Kalip);
  }
}

void Dogrula(const Request& r) {
  (void)ValidDomain(r.Domain);
  (void)CleanPath(r.Yol);
  (void)ValidName(r.Ad);
  (void)ValidGonderimKimlik(r.Kimlik);
  if (r.Gonderim) (void)r.Gonderim->Validate();
  if (r.Ayar) (void)r.Ayar->Validate();
  if (r.Posta) (void)r.Posta->Validate();
  if (r.Kaynak) (void)r.Kaynak->Validate();
  for (const auto& c : r.Cronlar) (void)c.Validate();
  if (r.Ayar) (void)SiteAdlari(r.Domain, r.Ayar->AltAlanlar);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* veri, size_t boy) {
  std::string_view s(reinterpret_cast<const char*>(veri), boy);
  Kurallar(s);

  try {
    Request r = IstekCoz(s);
    Dogrula(r);
    std::string k = Kodla(r);
    Request r2 = IstekCoz(k);
    if (!(r2 == r)) Dur("istek gidiş-dönüş");
    if (Kodla(r2) != k) Dur("istek yazımı sabit değil");
  } catch (const metin::Hata&) {
  }

  // The answer read without a tree for its file list, and its list written
  // without one, against the tree's reading and writing.
  auto oku = [&](Response (*coz)(std::string_view), bool agacla) {
    try {
      Response c = coz(s);
      if (!agacla) return "kabul " + Kodla(c);
      json j;
      to_json(j, c);
      return "kabul " + metin::JSONYaz(j);
    } catch (const metin::Hata& e) {
      return std::string("ret ") + e.what();
    }
  };
  if (oku(CevapCoz, false) != oku(CevapCozAgac, true)) Dur("cevabın iki okunuşu ayrışıyor");

  try {
    Response c = CevapCoz(s);
    std::string k = Kodla(c);
    Response c2 = CevapCoz(k);
    if (Kodla(c2) != k) Dur("cevap gidiş-dönüş");
  } catch (const metin::Hata&) {
  }
  return 0;
}
