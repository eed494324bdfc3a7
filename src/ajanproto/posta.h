#pragma once
// The whole mail state the panel sends, the old server of a migration and the
// hourly sending limits, with their rules.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ajanproto/jsonyardim.h"
#include "ajanproto/site.h"

namespace ajanproto {

struct OtomatikYanit {
  std::string Konu;
  std::string Metin;
  std::string Baslangic;  // YYYY-MM-DD, omitted when empty
  std::string Bitis;      // YYYY-MM-DD, omitted when empty
  Sonuc Validate() const;
  bool operator==(const OtomatikYanit&) const = default;
};

struct PostaKutu {
  std::string Ad;
  int64_t Kota = 0;  // MB
  std::string Parola;                       // omitted when empty: keep the current one
  std::optional<OtomatikYanit> Otomatik;   // omitted when absent
  bool operator==(const PostaKutu&) const = default;
};

struct PostaYonlendirme {
  std::string Ad;
  std::optional<std::vector<std::string>> Hedefler;  // always written
  bool operator==(const PostaYonlendirme&) const = default;
};

struct PostaAlan {
  std::string Domain;
  std::optional<std::vector<PostaKutu>> Kutular;     // always written
  std::vector<PostaYonlendirme> Yonlendirmeler;      // omitted when empty
  bool operator==(const PostaAlan&) const = default;
};

struct PostaAyar {
  std::optional<std::vector<PostaAlan>> Alanlar;  // always written
  std::vector<std::string> Silinen;               // omitted when empty
  Sonuc Validate() const;
  bool operator==(const PostaAyar&) const = default;
};

struct PostaKaynak {
  std::string Sunucu;
  int64_t Port = 0;
  std::string Kullanici;
  std::string Parola;
  Sonuc Validate() const;
  bool operator==(const PostaKaynak&) const = default;
};

struct GonderimSinir {
  int64_t Site = 0;  // recipients per hour per site
  int64_t Kutu = 0;  // recipients per hour per mailbox
  Sonuc Validate() const;
  bool operator==(const GonderimSinir&) const = default;
};

inline Sonuc Validate(const OtomatikYanit& v) { return v.Validate(); }
inline Sonuc Validate(const PostaAyar& v) { return v.Validate(); }
inline Sonuc Validate(const PostaKaynak& v) { return v.Validate(); }
inline Sonuc Validate(const GonderimSinir& v) { return v.Validate(); }

// Bounds of the rules, shared with the pages that explain them.
inline constexpr int64_t KotaEnAz = 50, KotaEnCok = 51200;
inline constexpr int64_t ParolaEnAz = 10, ParolaEnCok = 128;
inline constexpr int64_t HedefEnCok = 20, PostaKayitEnCok = 1000;
inline constexpr int64_t GonderimEnAz = 10, GonderimEnCok = 20000;

void to_json(json& j, const OtomatikYanit& v);
void from_json(const json& j, OtomatikYanit& v);
void to_json(json& j, const PostaKutu& v);
void from_json(const json& j, PostaKutu& v);
void to_json(json& j, const PostaYonlendirme& v);
void from_json(const json& j, PostaYonlendirme& v);
void to_json(json& j, const PostaAlan& v);
void from_json(const json& j, PostaAlan& v);
void to_json(json& j, const PostaAyar& v);
void from_json(const json& j, PostaAyar& v);
void to_json(json& j, const PostaKaynak& v);
void from_json(const json& j, PostaKaynak& v);
void to_json(json& j, const GonderimSinir& v);
void from_json(const json& j, GonderimSinir& v);

}  // namespace ajanproto
