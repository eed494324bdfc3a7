/*
 * Checks mail settings and converts them to and from JSON. Each Validate stops at the first broken
 * rule and returns its Turkish message, or nullopt when the value passes; the check of the whole
 * settings calls down into the automatic reply of each mailbox. The from_json functions only fill
 * fields and never call Validate, so a caller has to decode first and then validate before relying
 * on limits, unique names or dates.
 */
#include "ajanproto/posta.h"

#include <fmt/format.h>

#include <algorithm>

#include "ajanproto/kurallar.h"
#include "metin/metin.h"

namespace ajanproto {

using metin::Koy;

namespace {

// A calendar day written as YYYY-MM-DD.
bool GunGecerli(std::string_view s) {
  // The length test comes first because the fixed positions read here and below exist only in a
  // ten-byte text.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  // Reads n digits starting at i as a decimal number; it depends on the digit check above, since
  // it subtracts '0' without looking.
  auto sayi = [&](size_t i, size_t n) {
    int v = 0;
    for (size_t k = i; k < i + n; ++k) v = v * 10 + (s[k] - '0');
    return v;
  };
  int yil = sayi(0, 4), ay = sayi(5, 2), gun = sayi(8, 2);
  if (ay < 1 || ay > 12 || gun < 1) return false;
  static const int gunler[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int en_cok = gunler[ay - 1];
  // February gets 29 days in a leap year: 2024 and 2000 qualify, 1900 does not because it divides
  // by 100 but not by 400.
  if (ay == 2 && ((yil % 4 == 0 && yil % 100 != 0) || yil % 400 == 0)) en_cok = 29;
  return gun <= en_cok;
}

// Looks for x among the first `once` elements only, so a list can be tested against its own
// earlier entries. `once` must not exceed the size of v.
template <class T>
bool Icinde(const std::vector<T>& v, size_t once, const T& x) {
  return std::find(v.begin(), v.begin() + once, x) != v.begin() + once;
}

}  // namespace

Sonuc OtomatikYanit::Validate() const {
  // Trimming only decides whether the subject is blank; the limit counts the bytes of the
  // untrimmed text, so a two-byte letter such as "ş" uses two of the 200. Line breaks need their
  // own test because MetinUygun lets CR and LF through.
  if (metin::Kirp(Konu).empty() || Konu.size() > 200 ||
      Konu.find_first_of("\r\n") != std::string::npos || !MetinUygun(Konu))
    return fmt::format("otomatik yanıt konusu tek satır ve en fazla {} karakter olmalı", 200);
  if (metin::Kirp(Metin).empty() || Metin.size() > 4000 || !MetinUygun(Metin))
    return fmt::format("otomatik yanıt metni boş olamaz, en fazla {} karakter", 4000);
  // Either date may be empty, and the order of the two is compared only when both are given.
  if (!Baslangic.empty() && !GunGecerli(Baslangic)) return "başlangıç tarihi geçersiz";
  if (!Bitis.empty() && !GunGecerli(Bitis)) return "bitiş tarihi geçersiz";
  // Both days have the same fixed-width layout, so text order is day order.
  if (!Baslangic.empty() && !Bitis.empty() && Bitis < Baslangic)
    return "bitiş tarihi başlangıçtan önce olamaz";
  return std::nullopt;
}

Sonuc PostaAyar::Validate() const {
  size_t toplam = 0;
  // Without a domain list this whole block is skipped, yet the deleted addresses further down are
  // still checked.
  if (Alanlar) {
    std::vector<std::string> domainler;
    for (const auto& alan : *Alanlar) {
      if (!ValidDomain(alan.Domain) || Icinde(domainler, domainler.size(), alan.Domain))
        return fmt::format("geçersiz alan adı: {}", metin::Q(alan.Domain));
      domainler.push_back(alan.Domain);

      std::vector<std::string> adlar;
      if (alan.Kutular) {
        for (const auto& k : *alan.Kutular) {
          if (!ValidPostaAd(k.Ad) || Icinde(adlar, adlar.size(), k.Ad))
            return fmt::format("geçersiz posta adresi: {}", metin::Q(k.Ad + "@" + alan.Domain));
          adlar.push_back(k.Ad);
          if (k.Kota < KotaEnAz || k.Kota > KotaEnCok)
            return fmt::format("kota {}-{} MB arasında olmalı", KotaEnAz, KotaEnCok);
          // An empty password is accepted and passes over the length rule; to_json likewise leaves
          // it out.
          if (!k.Parola.empty() && !ValidParola(k.Parola))
            return fmt::format("parola {}-{} karakter olmalı", ParolaEnAz, ParolaEnCok);
          if (k.Otomatik)
            if (auto h = k.Otomatik->Validate()) return h;
        }
        toplam += alan.Kutular->size();
      }

      // Forwardings have their own list of seen names, so one may share its name with a mailbox of
      // the same domain, but not with another forwarding.
      std::vector<std::string> yonler;
      for (const auto& y : alan.Yonlendirmeler) {
        std::string adres = y.Ad + "@" + alan.Domain;
        if (!ValidPostaAd(y.Ad) || Icinde(yonler, yonler.size(), y.Ad))
          return fmt::format("geçersiz yönlendirme: {}", metin::Q(adres));
        yonler.push_back(y.Ad);
        // A missing target list counts as zero targets and is refused by the range check, which
        // also keeps the loop below from dereferencing it.
        size_t n = y.Hedefler ? y.Hedefler->size() : 0;
        if (n < 1 || n > static_cast<size_t>(HedefEnCok))
          return fmt::format("{}: 1-{} hedef adres olmalı", adres, HedefEnCok);
        for (size_t i = 0; i < n; ++i) {
          const auto& h = (*y.Hedefler)[i];
          // Compares with the i targets before this one; searching the full list would find the
          // target itself.
          if (!ValidAdres(h) || Icinde(*y.Hedefler, i, h))
            return fmt::format("geçersiz hedef adres: {}", metin::Q(h));
        }
      }
      toplam += alan.Yonlendirmeler.size();
    }
  }
  // The total runs over every domain and adds forwardings to mailboxes: 3 mailboxes and 2
  // forwardings count as 5.
  if (toplam > static_cast<size_t>(PostaKayitEnCok))
    return fmt::format("en fazla {} posta kutusu olabilir", PostaKayitEnCok);
  for (const auto& s : Silinen) {
    size_t at = s.find('@');
    // The npos test must stay first: npos + 1 wraps to 0, so a text without "@" would otherwise be
    // tested whole, both as a name and as a domain.
    if (at == std::string::npos || !ValidPostaAd(std::string_view(s).substr(0, at)) ||
        !ValidDomain(std::string_view(s).substr(at + 1)))
      return fmt::format("geçersiz adres: {}", metin::Q(s));
  }
  return std::nullopt;
}

Sonuc PostaKaynak::Validate() const {
  if (!ValidDomain(Sunucu) && !IPAdresi(Sunucu)) return "eski sunucu adı geçersiz";
  if (Port < 1 || Port > 65535) return "port geçersiz";
  if (Kullanici.empty() || Kullanici.size() > 200 || !Yazilabilir(Kullanici))
    return "eski kullanıcı adı geçersiz";
  if (Parola.empty() || Parola.size() > 256 || !Yazilabilir(Parola)) return "eski parola geçersiz";
  return std::nullopt;
}

Sonuc GonderimSinir::Validate() const {
  auto aralik = [](int64_t v) { return v >= GonderimEnAz && v <= GonderimEnCok; };
  if (!aralik(Site) || !aralik(Kutu))
    return fmt::format("gönderim sınırı saatte {}-{} alıcı arasında olmalı", GonderimEnAz,
                       GonderimEnCok);
  // Equal limits pass; a mailbox limit is refused only when it is above the site's.
  if (Kutu > Site) return "posta kutusu sınırı site sınırından büyük olamaz";
  return std::nullopt;
}

void to_json(json& j, const OtomatikYanit& v) {
  j = json::object();
  Koy(j, "konu", v.Konu, false);
  Koy(j, "metin", v.Metin, false);
  // The dates are omitted when empty, a state Validate accepts, while subject and text are always
  // written because it requires both.
  Koy(j, "baslangic", v.Baslangic, true);
  Koy(j, "bitis", v.Bitis, true);
}
void from_json(const json& j, OtomatikYanit& v) {
  NesneOlmali(j);
  JAl(j, "konu", v.Konu);
  JAl(j, "metin", v.Metin);
  JAl(j, "baslangic", v.Baslangic);
  JAl(j, "bitis", v.Bitis);
}

void to_json(json& j, const PostaKutu& v) {
  j = json::object();
  Koy(j, "ad", v.Ad, false);
  Koy(j, "kota", v.Kota, false);
  Koy(j, "parola", v.Parola, true);
  Koy(j, "otomatik", v.Otomatik, true);
}
void from_json(const json& j, PostaKutu& v) {
  NesneOlmali(j);
  JAl(j, "ad", v.Ad);
  JAl(j, "kota", v.Kota);
  JAl(j, "parola", v.Parola);
  JAl(j, "otomatik", v.Otomatik);
}

void to_json(json& j, const PostaYonlendirme& v) {
  j = json::object();
  Koy(j, "ad", v.Ad, false);
  Koy(j, "hedefler", v.Hedefler, false);
}
void from_json(const json& j, PostaYonlendirme& v) {
  NesneOlmali(j);
  JAl(j, "ad", v.Ad);
  JAl(j, "hedefler", v.Hedefler);
}

void to_json(json& j, const PostaAlan& v) {
  j = json::object();
  Koy(j, "domain", v.Domain, false);
  Koy(j, "kutular", v.Kutular, false);
  Koy(j, "yonlendirmeler", v.Yonlendirmeler, true);
}
void from_json(const json& j, PostaAlan& v) {
  NesneOlmali(j);
  JAl(j, "domain", v.Domain);
  JAl(j, "kutular", v.Kutular);
  JAl(j, "yonlendirmeler", v.Yonlendirmeler);
}

void to_json(json& j, const PostaAyar& v) {
  j = json::object();
  Koy(j, "alanlar", v.Alanlar, false);
  Koy(j, "silinen", v.Silinen, true);
}
void from_json(const json& j, PostaAyar& v) {
  NesneOlmali(j);
  JAl(j, "alanlar", v.Alanlar);
  JAl(j, "silinen", v.Silinen);
}

void to_json(json& j, const PostaKaynak& v) {
  j = json::object();
  Koy(j, "sunucu", v.Sunucu, false);
  Koy(j, "port", v.Port, false);
  Koy(j, "kullanici", v.Kullanici, false);
  Koy(j, "parola", v.Parola, false);
}
void from_json(const json& j, PostaKaynak& v) {
  NesneOlmali(j);
  JAl(j, "sunucu", v.Sunucu);
  JAl(j, "port", v.Port);
  JAl(j, "kullanici", v.Kullanici);
  JAl(j, "parola", v.Parola);
}

void to_json(json& j, const GonderimSinir& v) {
  j = json::object();
  Koy(j, "site", v.Site, false);
  Koy(j, "kutu", v.Kutu, false);
}
void from_json(const json& j, GonderimSinir& v) {
  NesneOlmali(j);
  JAl(j, "site", v.Site);
  JAl(j, "kutu", v.Kutu);
}

}  // namespace ajanproto
