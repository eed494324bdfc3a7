#include "ajanproto/mesaj.h"

#include <sstream>

#include "metin/hata.h"

namespace ajanproto {

using metin::Koy;

void to_json(json& j, const Request& v) {
  j = json::object();
  Koy(j, "komut", v.Komut, false);
  Koy(j, "kimlik", v.Kimlik, true);
  Koy(j, "gonderim", v.Gonderim, true);
  Koy(j, "site_id", v.SiteID, true);
  Koy(j, "domain", v.Domain, true);
  Koy(j, "php", v.PHP, true);
  Koy(j, "db_ek", v.DBEk, true);
  Koy(j, "yol", v.Yol, true);
  Koy(j, "ad", v.Ad, true);
  Koy(j, "adlar", v.Adlar, true);
  Koy(j, "gecici", v.Gecici, true);
  Koy(j, "icerik", v.Icerik, true);
  Koy(j, "mod", v.Mod, true);
  Koy(j, "yeni", v.Yeni, true);
  Koy(j, "uzerine", v.Uzerine, true);
  Koy(j, "yedek_id", v.YedekID, true);
  Koy(j, "kapsam", v.Kapsam, true);
  Koy(j, "once_yedek", v.OnceYedek, true);
  Koy(j, "gunluk", v.Gunluk, true);
  Koy(j, "ayar", v.Ayar, true);
  Koy(j, "posta", v.Posta, true);
  Koy(j, "kaynak", v.Kaynak, true);
  Koy(j, "gun", v.Gun, true);
  Koy(j, "cronlar", v.Cronlar, true);
}

void from_json(const json& j, Request& v) {
  NesneOlmali(j);
  JAl(j, "komut", v.Komut);
  JAl(j, "kimlik", v.Kimlik);
  JAl(j, "gonderim", v.Gonderim);
  JAl(j, "site_id", v.SiteID);
  JAl(j, "domain", v.Domain);
  JAl(j, "php", v.PHP);
  JAl(j, "db_ek", v.DBEk);
  JAl(j, "yol", v.Yol);
  JAl(j, "ad", v.Ad);
  JAl(j, "adlar", v.Adlar);
  JAl(j, "gecici", v.Gecici);
  JAl(j, "icerik", v.Icerik);
  JAl(j, "mod", v.Mod);
  JAl(j, "yeni", v.Yeni);
  JAl(j, "uzerine", v.Uzerine);
  JAl(j, "yedek_id", v.YedekID);
  JAl(j, "kapsam", v.Kapsam);
  JAl(j, "once_yedek", v.OnceYedek);
  JAl(j, "gunluk", v.Gunluk);
  JAl(j, "ayar", v.Ayar);
  JAl(j, "posta", v.Posta);
  JAl(j, "kaynak", v.Kaynak);
  JAl(j, "gun", v.Gun);
  JAl(j, "cronlar", v.Cronlar);
}

void to_json(json& j, const Response& v) {
  j = json::object();
  Koy(j, "ok", v.OK, false);
  Koy(j, "hata", v.Hata, true);
  Koy(j, "php_surumleri", v.PHPSurumleri, true);
  Koy(j, "http_port", v.HTTPPort, true);
  Koy(j, "https_port", v.HTTPSPort, true);
  Koy(j, "db_adi", v.DBAdi, true);
  Koy(j, "parola", v.Parola, true);
  Koy(j, "site_disk", v.SiteDisk, true);
  Koy(j, "db_boyut", v.DBBoyut, true);
  Koy(j, "istatistik", v.Istatistik, true);
  Koy(j, "dosyalar", v.Dosyalar, true);
  Koy(j, "icerik", v.Icerik, true);
  Koy(j, "gecici", v.Gecici, true);
  Koy(j, "mesaj", v.Mesaj, true);
  Koy(j, "yedek", v.Yedek, true);
  Koy(j, "ssl", v.SSL, true);
  Koy(j, "posta_durum", v.PostaDurum, true);
  Koy(j, "kaynak", v.Kaynak, true);
  Koy(j, "gonderim_durum", v.GonderimDurum, true);
  Koy(j, "wp", v.WP, true);
  Koy(j, "zaman", v.Zaman, true);
  Koy(j, "app", v.App, true);
  Koy(j, "node_surumleri", v.NodeSurumleri, true);
  Koy(j, "py_surumleri", v.PySurumleri, true);
  Koy(j, "guncelleme", v.Guncelleme, true);
}

void from_json(const json& j, Response& v) {
  NesneOlmali(j);
  JAl(j, "ok", v.OK);
  JAl(j, "hata", v.Hata);
  JAl(j, "php_surumleri", v.PHPSurumleri);
  JAl(j, "http_port", v.HTTPPort);
  JAl(j, "https_port", v.HTTPSPort);
  JAl(j, "db_adi", v.DBAdi);
  JAl(j, "parola", v.Parola);
  JAl(j, "site_disk", v.SiteDisk);
  JAl(j, "db_boyut", v.DBBoyut);
  JAl(j, "istatistik", v.Istatistik);
  JAl(j, "dosyalar", v.Dosyalar);
  JAl(j, "icerik", v.Icerik);
  JAl(j, "gecici", v.Gecici);
  JAl(j, "mesaj", v.Mesaj);
  JAl(j, "yedek", v.Yedek);
  JAl(j, "ssl", v.SSL);
  JAl(j, "posta_durum", v.PostaDurum);
  JAl(j, "kaynak", v.Kaynak);
  JAl(j, "gonderim_durum", v.GonderimDurum);
  JAl(j, "wp", v.WP);
  JAl(j, "zaman", v.Zaman);
  JAl(j, "app", v.App);
  JAl(j, "node_surumleri", v.NodeSurumleri);
  JAl(j, "py_surumleri", v.PySurumleri);
  JAl(j, "guncelleme", v.Guncelleme);
}

std::string Kodla(const Request& r) {
  json j;
  to_json(j, r);
  return metin::JSONYaz(j);
}

std::string Kodla(const Response& r) {
  json j;
  to_json(j, r);
  return metin::JSONYaz(j);
}

namespace {

// Parses one JSON value; with ilk, whatever follows the first value is left
// unread.
json Ayristir(std::string_view s, bool ilk) {
  try {
    if (!ilk) return json::parse(s.begin(), s.end());
    std::istringstream in{std::string(s)};
    json j;
    in >> j;
    return j;
  } catch (const json::exception& e) {
    throw metin::Hata(e.what());
  }
}

template <class T>
void Doldur(const json& j, T& v) {
  if (!j.is_object()) throw metin::Hata("JSON nesnesi bekleniyordu");
  try {
    from_json(j, v);
  } catch (const json::exception& e) {
    throw metin::Hata(e.what());
  }
}

}  // namespace

Request IstekCoz(std::string_view s) {
  json j = Ayristir(s, true);
  Request r;
  Doldur(j, r);
  return r;
}

Response CevapCoz(std::string_view s) {
  json j = Ayristir(s, false);
  Response r;
  Doldur(j, r);
  return r;
}

}  // namespace ajanproto
