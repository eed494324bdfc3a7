#pragma once
// The release manifest record. Its check (signature, patterns) belongs to the
// update code; the record itself travels inside GuncellemeDurum, so it lives
// here with the other wire records.
#include <cstdint>
#include <string>
#include <vector>

#include "ajanproto/jsonyardim.h"

namespace ajanproto {

struct Yayin {
  std::string Surum;
  std::string Dosya;
  std::string SHA256;
  int64_t Boyut = 0;
  std::string Tarih;
  std::vector<std::string> Notlar;  // omitted when empty
  bool operator==(const Yayin&) const = default;
};

void to_json(json& j, const Yayin& v);
void from_json(const json& j, Yayin& v);

}  // namespace ajanproto
