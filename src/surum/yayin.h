#pragma once
// The release record of the update manifest, the check that turns signed
// manifest bytes into a trusted record, and the comparison of versions.
//
// The record and its JSON live in this header alone, so the protocol records
// that carry a release can include it without linking this module.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "metin/json.h"

namespace surum {

struct Yayin {
  std::string Surum;                // three dot-separated numbers
  std::string Dosya;                // the package's file name
  std::string SHA256;               // 64 lower-case hexadecimal digits
  int64_t Boyut = 0;                // package size in bytes
  std::string Tarih;                // release day, year-month-day
  std::vector<std::string> Notlar;  // release notes, one line each

  bool operator==(const Yayin&) const = default;
};

inline void to_json(metin::json& j, const Yayin& y) {
  j = metin::json::object();
  metin::Koy(j, "surum", y.Surum, false);
  metin::Koy(j, "dosya", y.Dosya, false);
  metin::Koy(j, "sha256", y.SHA256, false);
  metin::Koy(j, "boyut", y.Boyut, false);
  metin::Koy(j, "tarih", y.Tarih, false);
  metin::Koy(j, "notlar", y.Notlar, true);
}

// Unknown keys are ignored; a value of the wrong type refuses the record.
inline void from_json(const metin::json& j, Yayin& y) {
  if (!j.is_object()) throw metin::json::type_error::create(302, "Yayin bir nesne değil", &j);
  y = Yayin{};
  metin::Al(j, "surum", y.Surum);
  metin::Al(j, "dosya", y.Dosya);
  metin::Al(j, "sha256", y.SHA256);
  // A fraction or a number beyond 64 bits is refused, never cut.
  if (auto it = j.find("boyut"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)))
      throw metin::json::type_error::create(302, "boyut bir tamsayı değil", &*it);
    y.Boyut = it->get<int64_t>();
  }
  metin::Al(j, "tarih", y.Tarih);
  metin::Al(j, "notlar", y.Notlar);
}

// The release-signing public key built into the program (44 characters of
// standard base64 for the 32 bytes of an Ed25519 key).
const char* YayinAnahtari();

// Verifies the detached signature of the manifest bytes with the public key
// (base64 text) and only then decodes and checks the record. Throws
// metin::Hata with the user's message on the first failure.
Yayin coz(std::string_view manifest, std::string_view imza, std::string_view anahtar);

// Whether version a is newer than version b; false when either is not three
// numbers of one to four digits.
bool Yeni(std::string_view a, std::string_view b);

}  // namespace surum
