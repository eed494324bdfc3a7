#pragma once
// The request and the response of one agent command. Each travels as one JSON
// object; keys marked "omitted when empty" are left out when false, zero,
// empty or absent, and a reader ignores keys it does not know.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ajanproto/jsonyardim.h"
#include "ajanproto/posta.h"
#include "ajanproto/site.h"
#include "ajanproto/sonuc.h"
#include "metin/fd.h"

namespace ajanproto {

// Every field but Komut is omitted when empty.
struct Request {
  std::string Komut;
  std::string Kimlik;
  std::optional<GonderimSinir> Gonderim;
  int64_t SiteID = 0;
  std::string Domain;
  std::string PHP;
  std::string DBEk;
  std::string Yol;
  std::string Ad;
  std::vector<std::string> Adlar;
  std::string Gecici;
  std::string Icerik;
  std::string Mod;
  bool Yeni = false;
  bool Uzerine = false;
  std::string YedekID;
  std::string Kapsam;
  bool OnceYedek = false;
  std::string Gunluk;
  std::optional<SiteAyar> Ayar;
  std::optional<PostaAyar> Posta;
  std::optional<PostaKaynak> Kaynak;
  int64_t Gun = 0;
  std::vector<Cron> Cronlar;
  bool operator==(const Request&) const = default;
};

// Every field but OK is omitted when empty. Dosya is an open file that rides
// beside the JSON as a passed descriptor and is never written; it makes the
// response move-only.
struct Response {
  bool OK = false;
  std::string Hata;
  std::vector<std::string> PHPSurumleri;
  int64_t HTTPPort = 0;
  int64_t HTTPSPort = 0;
  std::string DBAdi;
  std::string Parola;
  std::map<std::string, int64_t> SiteDisk;
  std::map<std::string, int64_t> DBBoyut;
  std::optional<ajanproto::Istatistik> Istatistik;
  std::vector<ajanproto::Dosya> Dosyalar;
  std::string Icerik;
  std::string Gecici;
  std::string Mesaj;
  std::optional<YedekInfo> Yedek;
  std::map<std::string, SSLBilgi> SSL;
  std::optional<ajanproto::PostaDurum> PostaDurum;
  std::optional<KaynakDurum> Kaynak;
  std::optional<ajanproto::GonderimDurum> GonderimDurum;
  std::optional<WPBilgi> WP;
  std::optional<ZamanDurum> Zaman;
  std::optional<AppDurum> App;
  std::vector<std::string> NodeSurumleri;
  std::vector<std::string> PySurumleri;
  std::optional<GuncellemeDurum> Guncelleme;
  metin::Fd Dosya;
};

void to_json(json& j, const Request& v);
void from_json(const json& j, Request& v);
// Dosya is not written and not read.
void to_json(json& j, const Response& v);
void from_json(const json& j, Response& v);

// Compact JSON without a trailing line feed; invalid UTF-8 in texts becomes
// U+FFFD, so these never fail.
std::string Kodla(const Request& r);
std::string Kodla(const Response& r);

// Decodes one JSON object. Throws metin::Hata for anything else (bad JSON, a
// value that is not an object, a field of the wrong kind). IstekCoz ignores
// whatever follows the first value, as the agent reads a request up to the
// peer's half-close; CevapCoz refuses trailing data other than white space.
Request IstekCoz(std::string_view s);
Response CevapCoz(std::string_view s);
// CevapCoz through a tree of the whole text: the same answers and errors,
// slower on a long file list. The reference CevapCoz is checked against.
Response CevapCozAgac(std::string_view s);

}  // namespace ajanproto
