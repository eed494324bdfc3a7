#pragma once
// A site's whole settings record, its resource limits, its application and its
// cron jobs. Validate returns the first failing rule's Turkish message, or
// nullopt when the record is acceptable; the same code runs on both sides.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ajanproto/jsonyardim.h"

namespace ajanproto {

using Sonuc = std::optional<std::string>;

struct KaynakSinir {
  int64_t Bellek = 0;    // MB, all the site's processes together
  int64_t CPU = 0;       // percent of one core
  int64_t Islem = 0;     // processes and threads
  int64_t PHPIslem = 0;  // pm.max_children
  Sonuc Validate() const;
  bool operator==(const KaynakSinir&) const = default;
};

struct Uygulama {
  std::string Node;    // omitted when empty
  std::string Python;  // omitted when empty
  std::string Komut;
  std::string Klasor;
  std::map<std::string, std::string> Env;  // omitted when empty
  Sonuc Validate() const;
  // "python" when Python is set, otherwise "node".
  std::string Dil() const;
  // "Python 3.12" or "Node.js 20".
  std::string Ad() const;
  bool operator==(const Uygulama&) const = default;
};

struct SiteAyar {
  std::string PHP;
  int64_t Bellek = 0;
  int64_t Yukleme = 0;
  int64_t Sure = 0;
  int64_t InputVars = 0;
  bool HataGoster = false;
  std::vector<std::string> AltAlanlar;               // omitted when empty
  std::map<std::string, std::string> AltAlanTur;     // omitted when empty
  bool Askida = false;                               // omitted when false
  std::optional<ajanproto::Uygulama> Uygulama;       // omitted when absent
  bool Basliklar = false;                            // omitted when false
  KaynakSinir Kaynak;
  Sonuc Validate() const;
  bool operator==(const SiteAyar&) const = default;
};

struct Cron {
  std::string Zaman;
  std::string Komut;
  Sonuc Validate() const;
  bool operator==(const Cron&) const = default;
};

inline Sonuc Validate(const KaynakSinir& k) { return k.Validate(); }
inline Sonuc Validate(const Uygulama& u) { return u.Validate(); }
inline Sonuc Validate(const SiteAyar& a) { return a.Validate(); }
inline Sonuc Validate(const Cron& c) { return c.Validate(); }

// The one-off application commands. Node.js entries are argument vectors.
const std::map<std::string, std::vector<std::string>>& NodeKomutlari();
const std::map<std::string, std::string>& PythonKomutlari();
// The text of a one-off command: the Python table for "python", the Node.js
// table (words joined by blanks) for any other runtime; nullopt for an
// unknown key.
std::optional<std::string> AppKomutMetni(std::string_view dil, std::string_view anahtar);

void to_json(json& j, const KaynakSinir& v);
void from_json(const json& j, KaynakSinir& v);
void to_json(json& j, const Uygulama& v);
void from_json(const json& j, Uygulama& v);
void to_json(json& j, const SiteAyar& v);
void from_json(const json& j, SiteAyar& v);
void to_json(json& j, const Cron& v);
void from_json(const json& j, Cron& v);

}  // namespace ajanproto
