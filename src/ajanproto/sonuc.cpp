/*
 * Converts the agent's result records to and from JSON and answers whether a certificate record
 * lists a given name. Each writer starts from a fresh object, so nothing from an earlier value of
 * j survives, and nested records go through their own conversions. The last argument of Koy
 * decides whether an empty value is left out, which makes it part of the format. Keys are spelled
 * out separately in writer and reader, so a renamed key must change in both. The conversions copy
 * fields as they are and do not check them against each other.
 */
#include "ajanproto/sonuc.h"

#include <cmath>

namespace ajanproto {

using metin::Koy;

// An absent list and an empty one both give false. The comparison is case-sensitive, so callers
// must pass the name in the same letter case as the list.
bool SSLBilgi::Kapsar(std::string_view ad) const {
  if (!Adlar) return false;
  for (const auto& a : *Adlar)
    if (a == ad) return true;
  return false;
}
// The presence test comes first, so a null pointer gives false and is not dereferenced.
bool Kapsar(const SSLBilgi* s, std::string_view ad) { return s && s->Kapsar(ad); }
bool Kapsar(const std::optional<SSLBilgi>& s, std::string_view ad) { return s && s->Kapsar(ad); }


// Adlar is optional because an absent list and an empty one are different values: the defaulted
// operator== treats them as unequal.
void to_json(json& j, const SSLBilgi& v) {
  j = json::object();
  Koy(j, "adlar", v.Adlar, false);
  Koy(j, "bitis", v.Bitis, false);
  Koy(j, "veren", v.Veren, false);
}
void from_json(const json& j, SSLBilgi& v) {
  NesneOlmali(j);
  JAl(j, "adlar", v.Adlar);
  JAl(j, "bitis", v.Bitis);
  JAl(j, "veren", v.Veren);
}

void to_json(json& j, const KaynakDurum& v) {
  j = json::object();
  Koy(j, "etkin", v.Etkin, false);
  Koy(j, "bellek", v.Bellek, false);
  Koy(j, "bellek_tepe", v.BellekTepe, false);
  // A whole percentage is written without a fraction (0, not 0.0).
  if (std::isfinite(v.CPU) && v.CPU == std::trunc(v.CPU) && std::fabs(v.CPU) < 9007199254740992.0)
    j["cpu"] = static_cast<int64_t>(v.CPU);
  else
    j["cpu"] = v.CPU;
  Koy(j, "islem", v.Islem, false);
  Koy(j, "oom", v.OOM, false);
  Koy(j, "yavaslama", v.Yavaslama, false);
  Koy(j, "cekirdek", v.Cekirdek, false);
  Koy(j, "php_aktif", v.PHPAktif, false);
}
void from_json(const json& j, KaynakDurum& v) {
  NesneOlmali(j);
  JAl(j, "etkin", v.Etkin);
  JAl(j, "bellek", v.Bellek);
  JAl(j, "bellek_tepe", v.BellekTepe);
  // The writer above sends whole values as integers, so this key can hold either number kind and
  // both have to end up in the double.
  JAl(j, "cpu", v.CPU);
  JAl(j, "islem", v.Islem);
  JAl(j, "oom", v.OOM);
  JAl(j, "yavaslama", v.Yavaslama);
  JAl(j, "cekirdek", v.Cekirdek);
  JAl(j, "php_aktif", v.PHPAktif);
}

// Only durum is certain to be present. A pid of 0 and no pid at all look the same in the JSON, so
// 0 cannot carry a meaning of its own here.
void to_json(json& j, const AppDurum& v) {
  j = json::object();
  Koy(j, "durum", v.Durum, false);
  Koy(j, "pid", v.PID, true);
  Koy(j, "baslangic", v.Baslangic, true);
  Koy(j, "yeniden", v.Yeniden, true);
  Koy(j, "komut", v.Komut, true);
  Koy(j, "komut_durum", v.KomutDurum, true);
}
void from_json(const json& j, AppDurum& v) {
  NesneOlmali(j);
  JAl(j, "durum", v.Durum);
  JAl(j, "pid", v.PID);
  JAl(j, "baslangic", v.Baslangic);
  JAl(j, "yeniden", v.Yeniden);
  JAl(j, "komut", v.Komut);
  JAl(j, "komut_durum", v.KomutDurum);
}

// The three flags are not treated alike: klasor and link disappear when false, whereas sahip is
// written either way. A consumer has to read a missing klasor or link as false.
void to_json(json& j, const Dosya& v) {
  j = json::object();
  Koy(j, "ad", v.Ad, false);
  Koy(j, "klasor", v.Klasor, true);
  Koy(j, "link", v.Link, true);
  Koy(j, "boyut", v.Boyut, false);
  Koy(j, "degisme", v.Degisme, false);
  Koy(j, "mod", v.Mod, false);
  Koy(j, "sahip", v.Sahip, false);
}
void from_json(const json& j, Dosya& v) {
  NesneOlmali(j);
  JAl(j, "ad", v.Ad);
  JAl(j, "klasor", v.Klasor);
  JAl(j, "link", v.Link);
  JAl(j, "boyut", v.Boyut);
  JAl(j, "degisme", v.Degisme);
  JAl(j, "mod", v.Mod);
  JAl(j, "sahip", v.Sahip);
}

// Zero counters are written too, so a day without requests still carries all its keys.
void to_json(json& j, const GunIstatistik& v) {
  j = json::object();
  Koy(j, "gun", v.Gun, false);
  Koy(j, "istek", v.Istek, false);
  Koy(j, "ziyaretci", v.Ziyaretci, false);
  Koy(j, "bayt", v.Bayt, false);
  Koy(j, "hata", v.Hata, false);
}
void from_json(const json& j, GunIstatistik& v) {
  NesneOlmali(j);
  JAl(j, "gun", v.Gun);
  JAl(j, "istek", v.Istek);
  JAl(j, "ziyaretci", v.Ziyaretci);
  JAl(j, "bayt", v.Bayt);
  JAl(j, "hata", v.Hata);
}

// Serves as the element of both Sayfalar and Kaynaklar in Istatistik, so a change of these keys
// alters both lists.
void to_json(json& j, const Sayac& v) {
  j = json::object();
  Koy(j, "ad", v.Ad, false);
  Koy(j, "sayi", v.Sayi, false);
}
void from_json(const json& j, Sayac& v) {
  NesneOlmali(j);
  JAl(j, "ad", v.Ad);
  JAl(j, "sayi", v.Sayi);
}

// Sayfalar and Kaynaklar are lists and keep the order they were filled in. Durumlar is a map from
// text to count, so it is ordered by key and cannot hold a key twice.
void to_json(json& j, const Istatistik& v) {
  j = json::object();
  Koy(j, "gunler", v.Gunler, false);
  Koy(j, "sayfalar", v.Sayfalar, false);
  Koy(j, "kaynaklar", v.Kaynaklar, false);
  Koy(j, "durumlar", v.Durumlar, false);
  Koy(j, "botlar", v.Botlar, false);
}
void from_json(const json& j, Istatistik& v) {
  NesneOlmali(j);
  JAl(j, "gunler", v.Gunler);
  JAl(j, "sayfalar", v.Sayfalar);
  JAl(j, "kaynaklar", v.Kaynaklar);
  JAl(j, "durumlar", v.Durumlar);
  JAl(j, "botlar", v.Botlar);
}

// Dosya is a plain string member here and has nothing to do with the Dosya record above.
void to_json(json& j, const WPEklenti& v) {
  j = json::object();
  Koy(j, "dosya", v.Dosya, false);
  Koy(j, "ad", v.Ad, false);
  Koy(j, "surum", v.Surum, false);
}
void from_json(const json& j, WPEklenti& v) {
  NesneOlmali(j);
  JAl(j, "dosya", v.Dosya);
  JAl(j, "ad", v.Ad);
  JAl(j, "surum", v.Surum);
}

// Eklentiler is a plain vector left out when empty, so the JSON cannot tell an empty list from one
// that was not filled in.
void to_json(json& j, const WPBilgi& v) {
  j = json::object();
  Koy(j, "surum", v.Surum, false);
  Koy(j, "eklentiler", v.Eklentiler, true);
}
void from_json(const json& j, WPBilgi& v) {
  NesneOlmali(j);
  JAl(j, "surum", v.Surum);
  JAl(j, "eklentiler", v.Eklentiler);
}

// A default record yields just sunucu, baslangic and ok. Since ok starts as false and is written
// even then, a false value alone does not show that an attempt has ended; bitis has to be looked
// at as well.
void to_json(json& j, const PostaTasima& v) {
  j = json::object();
  Koy(j, "sunucu", v.Sunucu, false);
  Koy(j, "baslangic", v.Baslangic, false);
  Koy(j, "bitis", v.Bitis, true);
  Koy(j, "ok", v.OK, false);
  Koy(j, "mesaj", v.Mesaj, true);
  Koy(j, "hata", v.Hata, true);
  Koy(j, "son_basarili", v.SonBasarili, true);
}
void from_json(const json& j, PostaTasima& v) {
  NesneOlmali(j);
  JAl(j, "sunucu", v.Sunucu);
  JAl(j, "baslangic", v.Baslangic);
  JAl(j, "bitis", v.Bitis);
  JAl(j, "ok", v.OK);
  JAl(j, "mesaj", v.Mesaj);
  JAl(j, "hata", v.Hata);
  JAl(j, "son_basarili", v.SonBasarili);
}

// The maps are left out when empty, so a default record becomes an object with kurulu as its only
// key. The values of Tasima use the PostaTasima conversion above.
void to_json(json& j, const PostaDurum& v) {
  j = json::object();
  Koy(j, "kurulu", v.Kurulu, false);
  Koy(j, "kullanim", v.Kullanim, true);
  Koy(j, "dkim", v.DKIM, true);
  Koy(j, "tasima", v.Tasima, true);
}
void from_json(const json& j, PostaDurum& v) {
  NesneOlmali(j);
  JAl(j, "kurulu", v.Kurulu);
  JAl(j, "kullanim", v.Kullanim);
  JAl(j, "dkim", v.DKIM);
  JAl(j, "tasima", v.Tasima);
}

// Unlike the maps of PostaDurum, these three are optional and their keys are written in every
// case.
void to_json(json& j, const GonderimDurum& v) {
  j = json::object();
  Koy(j, "kurulu", v.Kurulu, false);
  Koy(j, "saat", v.Saat, false);
  Koy(j, "gun", v.Gun, false);
  Koy(j, "durdurulan", v.Durdurulan, false);
  j["sinir"] = v.Sinir;
}
void from_json(const json& j, GonderimDurum& v) {
  NesneOlmali(j);
  JAl(j, "kurulu", v.Kurulu);
  JAl(j, "saat", v.Saat);
  JAl(j, "gun", v.Gun);
  JAl(j, "durdurulan", v.Durdurulan);
  // Reading the limits here does not run GonderimSinir::Validate, so they may lie outside the
  // permitted range.
  JAl(j, "sinir", v.Sinir);
}

// The figures are written whatever ok says, so a failed site still reports boyut, eklenen and
// db_sayisi, with 0 where nothing was set.
void to_json(json& j, const SiteSonucu& v) {
  j = json::object();
  Koy(j, "domain", v.Domain, false);
  Koy(j, "ok", v.OK, false);
  Koy(j, "hata", v.Hata, true);
  Koy(j, "boyut", v.Boyut, false);
  Koy(j, "eklenen", v.Eklenen, false);
  Koy(j, "db_sayisi", v.DBSayisi, false);
}
void from_json(const json& j, SiteSonucu& v) {
  NesneOlmali(j);
  JAl(j, "domain", v.Domain);
  JAl(j, "ok", v.OK);
  JAl(j, "hata", v.Hata);
  JAl(j, "boyut", v.Boyut);
  JAl(j, "eklenen", v.Eklenen);
  JAl(j, "db_sayisi", v.DBSayisi);
}

// Here bitis is written even when 0, unlike in PostaTasima and GeriYukleme. The overall ok is
// copied and not worked out from Siteler, so whoever fills the record must keep the two
// consistent.
void to_json(json& j, const YedekCalisma& v) {
  j = json::object();
  Koy(j, "baslangic", v.Baslangic, false);
  Koy(j, "bitis", v.Bitis, false);
  Koy(j, "ok", v.OK, false);
  Koy(j, "hata", v.Hata, true);
  Koy(j, "siteler", v.Siteler, true);
}
void from_json(const json& j, YedekCalisma& v) {
  NesneOlmali(j);
  JAl(j, "baslangic", v.Baslangic);
  JAl(j, "bitis", v.Bitis);
  JAl(j, "ok", v.OK);
  JAl(j, "hata", v.Hata);
  JAl(j, "siteler", v.Siteler);
}

// kisa is written from its own field and not derived from id, so both must be filled in.
void to_json(json& j, const Anlik& v) {
  j = json::object();
  Koy(j, "id", v.ID, false);
  Koy(j, "kisa", v.Kisa, false);
  Koy(j, "zaman", v.Zaman, false);
  Koy(j, "site", v.Site, true);
}
void from_json(const json& j, Anlik& v) {
  NesneOlmali(j);
  JAl(j, "id", v.ID);
  JAl(j, "kisa", v.Kisa);
  JAl(j, "zaman", v.Zaman);
  JAl(j, "site", v.Site);
}

// A default record still writes domain, yedek_id and kapsam as empty text; bitis, hata and mesaj
// are the ones that vanish.
void to_json(json& j, const GeriYukleme& v) {
  j = json::object();
  Koy(j, "baslangic", v.Baslangic, false);
  Koy(j, "bitis", v.Bitis, true);
  Koy(j, "domain", v.Domain, false);
  Koy(j, "yedek_id", v.YedekID, false);
  Koy(j, "kapsam", v.Kapsam, false);
  Koy(j, "ok", v.OK, false);
  Koy(j, "hata", v.Hata, true);
  Koy(j, "mesaj", v.Mesaj, true);
}
void from_json(const json& j, GeriYukleme& v) {
  NesneOlmali(j);
  JAl(j, "baslangic", v.Baslangic);
  JAl(j, "bitis", v.Bitis);
  JAl(j, "domain", v.Domain);
  JAl(j, "yedek_id", v.YedekID);
  JAl(j, "kapsam", v.Kapsam);
  JAl(j, "ok", v.OK);
  JAl(j, "hata", v.Hata);
  JAl(j, "mesaj", v.Mesaj);
}

// Only kurulu is certain to appear. Son and SonGeri are optional, so the absence of a run is
// distinct from a run whose fields are all zero.
void to_json(json& j, const YedekInfo& v) {
  j = json::object();
  Koy(j, "kurulu", v.Kurulu, false);
  Koy(j, "depo", v.Depo, true);
  Koy(j, "yerel", v.Yerel, true);
  Koy(j, "calisiyor", v.Calisiyor, true);
  Koy(j, "geri_yukleniyor", v.GeriYukleniyor, true);
  Koy(j, "sonraki", v.Sonraki, true);
  Koy(j, "son", v.Son, true);
  Koy(j, "son_geri", v.SonGeri, true);
  Koy(j, "anliklar", v.Anliklar, true);
  Koy(j, "hata", v.Hata, true);
}
void from_json(const json& j, YedekInfo& v) {
  NesneOlmali(j);
  JAl(j, "kurulu", v.Kurulu);
  JAl(j, "depo", v.Depo);
  JAl(j, "yerel", v.Yerel);
  JAl(j, "calisiyor", v.Calisiyor);
  JAl(j, "geri_yukleniyor", v.GeriYukleniyor);
  JAl(j, "sonraki", v.Sonraki);
  JAl(j, "son", v.Son);
  JAl(j, "son_geri", v.SonGeri);
  JAl(j, "anliklar", v.Anliklar);
  JAl(j, "hata", v.Hata);
}

// A default record gives aktif and hazir, both false, and nothing else. The other fields do not
// depend on aktif: a domain or hata left in the record is still written when aktif is false, so
// the code that resets the state must clear them.
void to_json(json& j, const ZamanDurum& v) {
  j = json::object();
  Koy(j, "aktif", v.Aktif, false);
  Koy(j, "hazir", v.Hazir, false);
  Koy(j, "site_id", v.SiteID, true);
  Koy(j, "domain", v.Domain, true);
  Koy(j, "yedek_id", v.YedekID, true);
  Koy(j, "yedek_zaman", v.YedekZaman, true);
  Koy(j, "adres", v.Adres, true);
  Koy(j, "bitis", v.Bitis, true);
  Koy(j, "asama", v.Asama, true);
  Koy(j, "hata", v.Hata, true);
}
void from_json(const json& j, ZamanDurum& v) {
  NesneOlmali(j);
  JAl(j, "aktif", v.Aktif);
  JAl(j, "hazir", v.Hazir);
  JAl(j, "site_id", v.SiteID);
  JAl(j, "domain", v.Domain);
  JAl(j, "yedek_id", v.YedekID);
  JAl(j, "yedek_zaman", v.YedekZaman);
  JAl(j, "adres", v.Adres);
  JAl(j, "bitis", v.Bitis);
  JAl(j, "asama", v.Asama);
  JAl(j, "hata", v.Hata);
}

// ok is written when false but geri_alindi is not, so a missing geri_alindi has to be read as
// false.
void to_json(json& j, const GuncellemeIs& v) {
  j = json::object();
  Koy(j, "baslangic", v.Baslangic, false);
  Koy(j, "bitis", v.Bitis, true);
  Koy(j, "onceki", v.Onceki, false);
  Koy(j, "hedef", v.Hedef, false);
  Koy(j, "asama", v.Asama, false);
  Koy(j, "ok", v.OK, false);
  Koy(j, "hata", v.Hata, true);
  Koy(j, "geri_alindi", v.GeriAlindi, true);
}
void from_json(const json& j, GuncellemeIs& v) {
  NesneOlmali(j);
  JAl(j, "baslangic", v.Baslangic);
  JAl(j, "bitis", v.Bitis);
  JAl(j, "onceki", v.Onceki);
  JAl(j, "hedef", v.Hedef);
  JAl(j, "asama", v.Asama);
  JAl(j, "ok", v.OK);
  JAl(j, "hata", v.Hata);
  JAl(j, "geri_alindi", v.GeriAlindi);
}

// kurulu is text here, while PostaDurum, GonderimDurum and YedekInfo use the same key for a flag.
// Likewise son holds a Yayin here but a YedekCalisma in YedekInfo, so code that handles these keys
// must know which record it has.
void to_json(json& j, const GuncellemeDurum& v) {
  j = json::object();
  Koy(j, "kurulu", v.Kurulu, false);
  Koy(j, "son", v.Son, true);
  Koy(j, "denetim_hata", v.DenetimHata, true);
  Koy(j, "suruyor", v.Suruyor, true);
  Koy(j, "is", v.Is, true);
}
void from_json(const json& j, GuncellemeDurum& v) {
  NesneOlmali(j);
  JAl(j, "kurulu", v.Kurulu);
  JAl(j, "son", v.Son);
  JAl(j, "denetim_hata", v.DenetimHata);
  JAl(j, "suruyor", v.Suruyor);
  JAl(j, "is", v.Is);
}

}  // namespace ajanproto
