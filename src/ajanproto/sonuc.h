#pragma once
// Records the agent returns inside a Response; several are also the contents
// of the agent's job status files.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ajanproto/jsonyardim.h"
#include "ajanproto/posta.h"
#include "ajanproto/yayin.h"

namespace ajanproto {

struct SSLBilgi {
  std::optional<std::vector<std::string>> Adlar;  // always written
  int64_t Bitis = 0;
  std::string Veren;
  // True when one of Adlar equals the name byte for byte; wildcards are not expanded.
  bool Kapsar(std::string_view ad) const;
  bool operator==(const SSLBilgi&) const = default;
};
// Kapsar on a record that may be absent.
bool Kapsar(const SSLBilgi* s, std::string_view ad);
bool Kapsar(const std::optional<SSLBilgi>& s, std::string_view ad);

struct KaynakDurum {
  bool Etkin = false;
  int64_t Bellek = 0;
  int64_t BellekTepe = 0;
  double CPU = 0;
  int64_t Islem = 0;
  int64_t OOM = 0;
  int64_t Yavaslama = 0;
  int64_t Cekirdek = 0;
  bool PHPAktif = false;
  bool operator==(const KaynakDurum&) const = default;
};

struct AppDurum {
  std::string Durum;
  int64_t PID = 0;          // omitted when 0
  int64_t Baslangic = 0;    // omitted when 0
  int64_t Yeniden = 0;      // omitted when 0
  std::string Komut;        // omitted when empty
  std::string KomutDurum;   // omitted when empty
  bool operator==(const AppDurum&) const = default;
};

// One file-manager entry (not the passed file of Response::Dosya).
struct Dosya {
  std::string Ad;
  bool Klasor = false;  // omitted when false
  bool Link = false;    // omitted when false
  int64_t Boyut = 0;
  int64_t Degisme = 0;
  std::string Mod;
  bool Sahip = false;
  bool operator==(const Dosya&) const = default;
};

struct GunIstatistik {
  std::string Gun;
  int64_t Istek = 0;
  int64_t Ziyaretci = 0;
  int64_t Bayt = 0;
  int64_t Hata = 0;
  bool operator==(const GunIstatistik&) const = default;
};

struct Sayac {
  std::string Ad;
  int64_t Sayi = 0;
  bool operator==(const Sayac&) const = default;
};

struct Istatistik {
  std::optional<std::vector<GunIstatistik>> Gunler;        // always written
  std::optional<std::vector<Sayac>> Sayfalar;              // always written
  std::optional<std::vector<Sayac>> Kaynaklar;             // always written
  std::optional<std::map<std::string, int64_t>> Durumlar;  // always written
  int64_t Botlar = 0;
  bool operator==(const Istatistik&) const = default;
};

struct WPEklenti {
  std::string Dosya;
  std::string Ad;
  std::string Surum;
  bool operator==(const WPEklenti&) const = default;
};

struct WPBilgi {
  std::string Surum;
  std::vector<WPEklenti> Eklentiler;  // omitted when empty
  bool operator==(const WPBilgi&) const = default;
};

struct PostaTasima {
  std::string Sunucu;
  int64_t Baslangic = 0;
  int64_t Bitis = 0;        // omitted when 0
  bool OK = false;
  std::string Mesaj;        // omitted when empty
  std::string Hata;         // omitted when empty
  int64_t SonBasarili = 0;  // omitted when 0
  bool operator==(const PostaTasima&) const = default;
};

struct PostaDurum {
  bool Kurulu = false;
  std::map<std::string, int64_t> Kullanim;       // omitted when empty
  std::map<std::string, std::string> DKIM;       // omitted when empty
  std::map<std::string, PostaTasima> Tasima;     // omitted when empty
  bool operator==(const PostaDurum&) const = default;
};

struct GonderimDurum {
  bool Kurulu = false;
  std::optional<std::map<std::string, int64_t>> Saat;        // always written
  std::optional<std::map<std::string, int64_t>> Gun;         // always written
  std::optional<std::map<std::string, int64_t>> Durdurulan;  // always written
  GonderimSinir Sinir;
  bool operator==(const GonderimDurum&) const = default;
};

struct SiteSonucu {
  std::string Domain;
  bool OK = false;
  std::string Hata;  // omitted when empty
  int64_t Boyut = 0;
  int64_t Eklenen = 0;
  int64_t DBSayisi = 0;
  bool operator==(const SiteSonucu&) const = default;
};

struct YedekCalisma {
  int64_t Baslangic = 0;
  int64_t Bitis = 0;
  bool OK = false;
  std::string Hata;                 // omitted when empty
  std::vector<SiteSonucu> Siteler;  // omitted when empty
  bool operator==(const YedekCalisma&) const = default;
};

struct Anlik {
  std::string ID;
  std::string Kisa;
  int64_t Zaman = 0;
  std::string Site;  // omitted when empty (a system snapshot)
  bool operator==(const Anlik&) const = default;
};

struct GeriYukleme {
  int64_t Baslangic = 0;
  int64_t Bitis = 0;  // omitted when 0
  std::string Domain;
  std::string YedekID;
  std::string Kapsam;
  bool OK = false;
  std::string Hata;   // omitted when empty
  std::string Mesaj;  // omitted when empty
  bool operator==(const GeriYukleme&) const = default;
};

struct YedekInfo {
  bool Kurulu = false;
  std::string Depo;                      // the rest omitted when empty
  bool Yerel = false;
  bool Calisiyor = false;
  bool GeriYukleniyor = false;
  int64_t Sonraki = 0;
  std::optional<YedekCalisma> Son;
  std::optional<GeriYukleme> SonGeri;
  std::vector<Anlik> Anliklar;
  std::string Hata;
  bool operator==(const YedekInfo&) const = default;
};

struct ZamanDurum {
  bool Aktif = false;
  bool Hazir = false;
  int64_t SiteID = 0;  // the rest omitted when empty
  std::string Domain;
  std::string YedekID;
  int64_t YedekZaman = 0;
  std::string Adres;
  int64_t Bitis = 0;
  std::string Asama;
  std::string Hata;
  bool operator==(const ZamanDurum&) const = default;
};

struct GuncellemeIs {
  int64_t Baslangic = 0;
  int64_t Bitis = 0;  // omitted when 0
  std::string Onceki;
  std::string Hedef;
  std::string Asama;
  bool OK = false;
  std::string Hata;         // omitted when empty
  bool GeriAlindi = false;  // omitted when false
  bool operator==(const GuncellemeIs&) const = default;
};

struct GuncellemeDurum {
  std::string Kurulu;
  std::optional<Yayin> Son;         // omitted when absent
  std::string DenetimHata;          // omitted when empty
  bool Suruyor = false;             // omitted when false
  std::optional<GuncellemeIs> Is;   // omitted when absent
  bool operator==(const GuncellemeDurum&) const = default;
};

#define AJANPROTO_JSON(T)          \
  void to_json(json& j, const T& v); \
  void from_json(const json& j, T& v);
AJANPROTO_JSON(SSLBilgi)
AJANPROTO_JSON(KaynakDurum)
AJANPROTO_JSON(AppDurum)
AJANPROTO_JSON(Dosya)
AJANPROTO_JSON(GunIstatistik)
AJANPROTO_JSON(Sayac)
AJANPROTO_JSON(Istatistik)
AJANPROTO_JSON(WPEklenti)
AJANPROTO_JSON(WPBilgi)
AJANPROTO_JSON(PostaTasima)
AJANPROTO_JSON(PostaDurum)
AJANPROTO_JSON(GonderimDurum)
AJANPROTO_JSON(SiteSonucu)
AJANPROTO_JSON(YedekCalisma)
AJANPROTO_JSON(Anlik)
AJANPROTO_JSON(GeriYukleme)
AJANPROTO_JSON(YedekInfo)
AJANPROTO_JSON(ZamanDurum)
AJANPROTO_JSON(GuncellemeIs)
AJANPROTO_JSON(GuncellemeDurum)
#undef AJANPROTO_JSON

}  // namespace ajanproto
