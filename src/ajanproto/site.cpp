/*
 * Checks a site's settings, application, resource limits and cron jobs, and converts those records
 * to and from JSON. The checks stop at the first broken rule, so their order decides which message
 * the user sees. SiteAyar::Validate runs the checks of its nested records before it compares their
 * values with its own. The JSON readers do not call Validate, so a caller that needs a checked
 * record has to run it after reading. Two fixed tables hold the one-off application commands, and
 * AppKomutMetni turns a key into its text.
 */
#include "ajanproto/site.h"

#include <fmt/format.h>

#include "ajanproto/kurallar.h"
#include "metin/metin.h"

namespace ajanproto {

using metin::Koy;

namespace {

bool Aralikta(int64_t v, int64_t en_az, int64_t en_cok) { return v >= en_az && v <= en_cok; }

// One line of valid UTF-8 that is not blank: no CR, LF or NUL, at most n bytes.
bool TekSatir(std::string_view s, size_t n) {
  // The size limit counts bytes of the untrimmed text, so surrounding blanks use it up too. The
  // explicit length 3 keeps the NUL in the search set; without it the view would end after the
  // line feed.
  return !metin::Kirp(s).empty() && s.size() <= n &&
         s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
         metin::GecerliUTF8(s);
}

// Splits at runs of Unicode white space.
std::vector<std::string_view> Alanlar(std::string_view s) {
  std::vector<std::string_view> out;
  // A bas of npos means the scan is between fields; otherwise it is the start of the current one.
  // The returned views point into s, which must outlive them.
  size_t i = 0, bas = std::string_view::npos;
  while (i < s.size()) {
    size_t once = i;
    char32_t c = metin::UTF8Cozum(s, i);
    // U+FFFD after a step of one byte marks a broken byte, since the real character takes three.
    // Such a byte stays part of the field.
    bool beyaz = !(c == 0xFFFD && i == once + 1) && metin::BeyazMi(c);
    if (beyaz) {
      if (bas != std::string_view::npos) out.push_back(s.substr(bas, once - bas));
      bas = std::string_view::npos;
    } else if (bas == std::string_view::npos) {
      bas = once;
    }
  }
  if (bas != std::string_view::npos) out.push_back(s.substr(bas));
  return out;
}

}  // namespace

// A default record fails here, as a Bellek of 0 is below 128. The range checks come first, so 2 *
// PHPIslem is at most 200 and cannot overflow. With PHPIslem 20, an Islem of 39 is refused and 40
// passes.
Sonuc KaynakSinir::Validate() const {
  if (!Aralikta(Bellek, 128, 8192))
    return fmt::format("site bellek sınırı {}-{} MB arasında olmalı", 128, 8192);
  if (!Aralikta(CPU, 10, 400)) return fmt::format("işlemci sınırı %{}-%{} arasında olmalı", 10, 400);
  if (!Aralikta(Islem, 32, 4096)) return fmt::format("işlem sınırı {}-{} arasında olmalı", 32, 4096);
  if (!Aralikta(PHPIslem, 1, 100)) return fmt::format("PHP işlem sayısı {}-{} arasında olmalı", 1, 100);
  if (Islem < 2 * PHPIslem) return "işlem sınırı, PHP işlem sayısının en az iki katı olmalı";
  return std::nullopt;
}

// At most one runtime may be set. When both are empty, the Node.js rule judges the empty version.
Sonuc Uygulama::Validate() const {
  if (!Python.empty() && !Node.empty()) return "uygulama ya Node.js ya Python olmalı";
  if (!Python.empty()) {
    if (!PythonRe(Python)) return "geçersiz Python sürümü";
  } else if (!NodeRe(Node)) {
    return "geçersiz Node.js sürümü";
  }
  if (!TekSatir(Komut, 500))
    return "başlatma komutu boş olamaz, tek satır ve en fazla 500 karakter olmalı";
  // The search refuses two dots in a row anywhere, so public/a..b fails as well as public/../x.
  if (!AppKlasorRe(Klasor) || Klasor.find("..") != std::string::npos)
    return "uygulama klasörü public veya public altında bir klasör olmalı (ör. public/app)";
  if (Env.size() > 100) return fmt::format("en fazla {} ortam değişkeni girilebilir", 100);
  for (const auto& [ad, deger] : Env) {
    if (!EnvAdRe(ad)) return fmt::format("geçersiz değişken adı: {}", metin::Q(ad));
    // Unlike Komut, a value may be empty or blank. The error text gives the variable's name but
    // not its value.
    if (deger.size() > 4096 ||
        deger.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
        !metin::GecerliUTF8(deger))
      return fmt::format("{} değeri tek satır ve en fazla 4096 karakter olmalı", ad);
  }
  return std::nullopt;
}

std::string Uygulama::Dil() const { return Python.empty() ? "node" : "python"; }
std::string Uygulama::Ad() const { return Python.empty() ? "Node.js " + Node : "Python " + Python; }

Sonuc SiteAyar::Validate() const {
  if (!PHPRe(PHP)) return "geçersiz PHP sürümü";
  if (!Aralikta(Bellek, 64, 2048)) return fmt::format("bellek sınırı {}-{} MB arasında olmalı", 64, 2048);
  if (!Aralikta(Yukleme, 2, 1024)) return fmt::format("yükleme sınırı {}-{} MB arasında olmalı", 2, 1024);
  if (!Aralikta(Sure, 10, 600)) return fmt::format("çalışma süresi {}-{} saniye arasında olmalı", 10, 600);
  if (!Aralikta(InputVars, 1000, 100000))
    return fmt::format("max_input_vars {}-{} arasında olmalı", 1000, 100000);
  if (AltAlanlar.size() > 100) return fmt::format("en fazla {} alt alan adı eklenebilir", 100);
  // The limits are checked before the application, so with faults in both the message is about the
  // limits.
  if (auto h = Kaynak.Validate()) return h;
  if (Uygulama)
    if (auto h = Uygulama->Validate()) return h;
  // Both figures are within their own ranges by now, yet may still clash: Bellek 256 with
  // Kaynak.Bellek 128 is refused, while equal values pass.
  if (Kaynak.Bellek < Bellek)
    return fmt::format("site bellek sınırı ({} MB) PHP bellek sınırından ({} MB) küçük olamaz",
                       Kaynak.Bellek, Bellek);
  // Each name is compared with the earlier ones only, so in blog, shop, blog the third entry is
  // the one reported. The cap of 100 names above keeps this quadratic search small.
  for (size_t i = 0; i < AltAlanlar.size(); ++i) {
    const auto& a = AltAlanlar[i];
    bool tekrar = false;
    for (size_t k = 0; k < i && !tekrar; ++k) tekrar = AltAlanlar[k] == a;
    if (!ValidAltAlan(a) || tekrar) return fmt::format("geçersiz alt alan adı: {}", metin::Q(a));
  }
  // A type may only belong to a listed subdomain. Code that removes a name from AltAlanlar must
  // drop its AltAlanTur entry too, or the record stops validating.
  for (const auto& [etiket, tur] : AltAlanTur) {
    bool var = false;
    for (const auto& a : AltAlanlar) var = var || a == etiket;
    if (!var || !(tur.empty() || tur == "laravel" || tur == "spa"))
      return fmt::format("geçersiz uygulama türü: {} → {}", metin::Q(etiket), metin::Q(tur));
  }
  return std::nullopt;
}

// The four accepted shorthands skip the field checks; another one, such as @reboot, splits into a
// single field and is refused.
Sonuc Cron::Validate() const {
  if (Zaman != "@hourly" && Zaman != "@daily" && Zaman != "@weekly" && Zaman != "@monthly") {
    auto alanlar = Alanlar(Zaman);
    std::string birlesik;
    for (size_t i = 0; i < alanlar.size(); ++i) {
      if (i) birlesik += ' ';
      birlesik += alanlar[i];
    }
    if (alanlar.size() != 5 || birlesik != Zaman)
      return "zaman 5 alandan oluşmalı (dakika saat gün ay haftanın-günü), ör. */5 * * * *";
    // The index tells CronAlanHatasi which field it judges, from 0 for the minute to 4 for the
    // weekday.
    for (size_t i = 0; i < alanlar.size(); ++i)
      if (auto h = CronAlanHatasi(alanlar[i], int(i))) return h;
  }
  if (!TekSatir(Komut, 1000)) return "komut boş olamaz, tek satır ve en fazla 1000 karakter olmalı";
  return std::nullopt;
}

const std::map<std::string, std::vector<std::string>>& NodeKomutlari() {
  // Built once on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::map<std::string, std::vector<std::string>> t{
      {"install", {"npm", "install"}},
      {"ci", {"npm", "ci"}},
      {"build", {"npm", "run", "build"}},
  };
  return t;
}

const std::map<std::string, std::string>& PythonKomutlari() {
  // The venv text describes resetting the virtual environment and is not a command line, so these
  // values cannot all be run as they stand.
  static const std::map<std::string, std::string> t{
      {"pip", "pip install -r requirements.txt"},
      {"migrate", "python manage.py migrate"},
      {"collectstatic", "python manage.py collectstatic"},
      {"venv", "sanal ortamı sıfırla"},
  };
  return t;
}

std::optional<std::string> AppKomutMetni(std::string_view dil, std::string_view anahtar) {
  // The maps are keyed by std::string with the default ordering, which cannot look up a
  // string_view. For node, build gives "npm run build", while pip gives nullopt because the tables
  // are not mixed.
  std::string k(anahtar);
  if (dil == "python") {
    auto it = PythonKomutlari().find(k);
    if (it == PythonKomutlari().end()) return std::nullopt;
    return it->second;
  }
  auto it = NodeKomutlari().find(k);
  if (it == NodeKomutlari().end()) return std::nullopt;
  return metin::Birlestir(it->second, " ");
}

void to_json(json& j, const KaynakSinir& v) {
  j = json::object();
  Koy(j, "bellek", v.Bellek, false);
  Koy(j, "cpu", v.CPU, false);
  Koy(j, "islem", v.Islem, false);
  Koy(j, "php_islem", v.PHPIslem, false);
}
void from_json(const json& j, KaynakSinir& v) {
  NesneOlmali(j);
  JAl(j, "bellek", v.Bellek);
  JAl(j, "cpu", v.CPU);
  JAl(j, "islem", v.Islem);
  JAl(j, "php_islem", v.PHPIslem);
}

void to_json(json& j, const Uygulama& v) {
  j = json::object();
  Koy(j, "node", v.Node, true);
  Koy(j, "python", v.Python, true);
  Koy(j, "komut", v.Komut, false);
  Koy(j, "klasor", v.Klasor, false);
  Koy(j, "env", v.Env, true);
}
void from_json(const json& j, Uygulama& v) {
  NesneOlmali(j);
  JAl(j, "node", v.Node);
  JAl(j, "python", v.Python);
  JAl(j, "komut", v.Komut);
  JAl(j, "klasor", v.Klasor);
  JAl(j, "env", v.Env);
}

void to_json(json& j, const SiteAyar& v) {
  j = json::object();
  Koy(j, "php", v.PHP, false);
  Koy(j, "bellek", v.Bellek, false);
  Koy(j, "yukleme", v.Yukleme, false);
  Koy(j, "sure", v.Sure, false);
  Koy(j, "input_vars", v.InputVars, false);
  Koy(j, "hata_goster", v.HataGoster, false);
  Koy(j, "alt_alanlar", v.AltAlanlar, true);
  Koy(j, "alt_alan_tur", v.AltAlanTur, true);
  Koy(j, "askida", v.Askida, true);
  Koy(j, "uygulama", v.Uygulama, true);
  Koy(j, "basliklar", v.Basliklar, true);
  // The limits are always written, through the KaynakSinir conversion above.
  j["kaynak"] = v.Kaynak;
}
void from_json(const json& j, SiteAyar& v) {
  NesneOlmali(j);
  JAl(j, "php", v.PHP);
  JAl(j, "bellek", v.Bellek);
  JAl(j, "yukleme", v.Yukleme);
  JAl(j, "sure", v.Sure);
  JAl(j, "input_vars", v.InputVars);
  JAl(j, "hata_goster", v.HataGoster);
  JAl(j, "alt_alanlar", v.AltAlanlar);
  JAl(j, "alt_alan_tur", v.AltAlanTur);
  JAl(j, "askida", v.Askida);
  JAl(j, "uygulama", v.Uygulama);
  JAl(j, "basliklar", v.Basliklar);
  JAl(j, "kaynak", v.Kaynak);
}

void to_json(json& j, const Cron& v) {
  j = json::object();
  Koy(j, "zaman", v.Zaman, false);
  Koy(j, "komut", v.Komut, false);
}
void from_json(const json& j, Cron& v) {
  NesneOlmali(j);
  JAl(j, "zaman", v.Zaman);
  JAl(j, "komut", v.Komut);
}

}  // namespace ajanproto
